/*
 * Converts NUL-terminated text between UTF-8 and wide text in a single pass. Each public function
 * takes one decoded character at a time from a helper that moves the source pointer on, and writes
 * it only while the whole character and the closing NUL still fit. Malformed input does not end a
 * conversion: it becomes U+FFFD and decoding goes on.
 */
#include "text/wide_text.h"

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// One character from s, advancing s; a malformed sequence gives U+FFFD and
// advances by one byte.
char32_t nextCharacter(const unsigned char*& s) {
    const unsigned char lead = *s++;
    if (lead < 0x80) return lead;
    int more = 0;
    char32_t c = 0;
    char32_t least = 0;
    if (lead >= 0xC2 && lead <= 0xDF) { more = 1; c = lead & 0x1F; least = 0x80; }
    else if (lead >= 0xE0 && lead <= 0xEF) { more = 2; c = lead & 0x0F; least = 0x800; }
    else if (lead >= 0xF0 && lead <= 0xF4) { more = 3; c = lead & 0x07; least = 0x10000; }
    else return kReplacement;
    // The look-ahead uses a copy, so a failed sequence leaves s just after the lead byte. A NUL
    // fails the continuation test, which keeps the scan inside the text.
    const unsigned char* p = s;
    for (int i = 0; i < more; ++i, ++p) {
        if ((*p & 0xC0) != 0x80) return kReplacement;
        c = (c << 6) | (*p & 0x3F);
    }
    // E0 80 80 decodes to 0, below the least value 0x800 for three bytes, so this overlong form is
    // refused.
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return kReplacement;
    s = p;
    return c;
}

// The next character of wide, advancing it; a surrogate pair is one.
char32_t nextWide(const wchar_t*& wide) {
    const auto unit = static_cast<char32_t>(*wide++);
    if constexpr (sizeof(wchar_t) == 2) {
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            const auto low = static_cast<char32_t>(*wide);
            // The unit after a lone high surrogate is not consumed; it may be a character of its
            // own or the closing NUL.
            if (low < 0xDC00 || low > 0xDFFF) return kReplacement;
            ++wide;
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            return 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        }
    }
    if ((unit >= 0xD800 && unit <= 0xDFFF) || unit > 0x10FFFF) return kReplacement;
    return unit;
}

}  // namespace

void widenUtf8(const char* utf8, wchar_t* out, std::size_t room) {
    if (room == 0) return;
    std::size_t n = 0;
    const auto* s = reinterpret_cast<const unsigned char*>(utf8);
    while (*s) {
        const char32_t c = nextCharacter(s);
        if constexpr (sizeof(wchar_t) == 2) {
            if (c >= 0x10000) {
                // Both surrogates and the NUL must fit, so an empty buffer needs a room of at
                // least 3.
                if (n + 2 >= room) break;
                out[n++] = static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10));
                out[n++] = static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
                continue;
            }
        }
        if (n + 1 >= room) break;
        out[n++] = static_cast<wchar_t>(c);
    }
    out[n] = L'\0';
}

void narrowToUtf8(const wchar_t* wide, char* out, std::size_t room) {
    if (room == 0) return;
    std::size_t n = 0;
    while (*wide) {
        const char32_t c = nextWide(wide);
        const std::size_t length = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
        if (n + length >= room) break;
        if (length == 1) {
            out[n++] = static_cast<char>(c);
            continue;
        }
        static constexpr unsigned char kLead[] = {0, 0, 0xC0, 0xE0, 0xF0};
        // U+20AC has length 3: the lead is E0 | 2 = E2, then the loop adds 82 and AC.
        out[n++] = static_cast<char>(kLead[length] | (c >> (6 * (length - 1))));
        for (std::size_t i = length - 1; i > 0; --i)
            out[n++] = static_cast<char>(0x80 | ((c >> (6 * (i - 1))) & 0x3F));
    }
    out[n] = '\0';
}
