#include "endpoint/device_choice.h"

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
    const unsigned char* p = s;
    for (int i = 0; i < more; ++i, ++p) {
        if ((*p & 0xC0) != 0x80) return kReplacement;
        c = (c << 6) | (*p & 0x3F);
    }
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return kReplacement;
    s = p;
    return c;
}

wchar_t folded(wchar_t c) {
    const auto u = static_cast<char32_t>(c);
    if (u >= U'A' && u <= U'Z') return static_cast<wchar_t>(u + 0x20);
    if (u >= 0xC0 && u <= 0xDE && u != 0xD7) return static_cast<wchar_t>(u + 0x20);  // Latin-1
    if (u >= 0x391 && u <= 0x3AB && u != 0x3A2) return static_cast<wchar_t>(u + 0x20);  // Greek
    if (u >= 0x410 && u <= 0x42F) return static_cast<wchar_t>(u + 0x20);  // Cyrillic А-Я
    if (u >= 0x400 && u <= 0x40F) return static_cast<wchar_t>(u + 0x50);  // Cyrillic Ѐ-Џ
    return c;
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

bool nameContains(const wchar_t* name, const wchar_t* part) {
    for (;; ++name) {
        const wchar_t* a = name;
        const wchar_t* b = part;
        while (*b && folded(*a) == folded(*b)) ++a, ++b;
        if (!*b) return true;
        if (!*name) return false;
    }
}
