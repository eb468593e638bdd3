/*
 * Turns the raw bytes of a settings file into one NUL-terminated UTF-8 buffer. settingsTextAsUtf8
 * chooses the decoding from the first bytes: a UTF-16 mark sends the rest through utf16ToUtf8, a
 * UTF-8 mark or a pass from isUtf8 leads to a plain copy, and what remains goes to codePageToUtf8.
 * The buffer is sized once for the worst case before any decoding, so utf16ToUtf8 and putUtf8
 * write without checking for room.
 */
#include "platform/settings_encoding.h"

#include <cstdlib>
#include <cstring>

namespace {

// UTF-16 units (after the mark) as UTF-8; a lone surrogate becomes U+FFFD.
// Each unit gives at most 3 bytes, a surrogate pair 4 for 2 units.
std::size_t utf16ToUtf8(const unsigned char* bytes, std::size_t size, bool bigEndian, char* out) {
    // An odd last byte is dropped by the division.
    const std::size_t units = size / 2;
    auto unit = [&](std::size_t i) -> unsigned {
        const unsigned a = bytes[2 * i];
        const unsigned b = bytes[2 * i + 1];
        return bigEndian ? (a << 8 | b) : (b << 8 | a);
    };
    char* end = out;
    for (std::size_t i = 0; i < units; ++i) {
        unsigned c = unit(i);
        // The bound on i + 1 is tested before unit(i + 1) is read; a high surrogate in the last
        // unit therefore falls to the branch below.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < units && unit(i + 1) >= 0xDC00 && unit(i + 1) < 0xE000) {
            // Each half carries 10 bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (unit(i + 1) - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c < 0xE000) {
            c = 0xFFFD;
        }
        end = putUtf8(end, c);
    }
    return static_cast<std::size_t>(end - out);
}

}  // namespace

char* putUtf8(char* out, unsigned c) {
    if (c < 0x80) {
        *out++ = static_cast<char>(c);
    } else if (c < 0x800) {
        *out++ = static_cast<char>(0xC0 | (c >> 6));
        *out++ = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        *out++ = static_cast<char>(0xE0 | (c >> 12));
        *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (c & 0x3F));
    } else {
        *out++ = static_cast<char>(0xF0 | (c >> 18));
        *out++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

bool isUtf8(const unsigned char* bytes, std::size_t size) {
    std::size_t i = 0;
    while (i < size) {
        const unsigned char lead = bytes[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t more = 0;
        unsigned c = 0;
        unsigned least = 0;
        // C0 and C1 could only begin overlong forms, and F5 upwards only values past U+10FFFF, so
        // they fail here like a stray continuation byte.
        if (lead >= 0xC2 && lead <= 0xDF) more = 1, c = lead & 0x1Fu, least = 0x80;
        else if (lead >= 0xE0 && lead <= 0xEF) more = 2, c = lead & 0x0Fu, least = 0x800;
        else if (lead >= 0xF0 && lead <= 0xF4) more = 3, c = lead & 0x07u, least = 0x10000;
        else return false;
        std::size_t k = 1;
        for (; k <= more && i + k < size; ++k) {
            if ((bytes[i + k] & 0xC0) != 0x80) return false;
            c = (c << 6) | (bytes[i + k] & 0x3Fu);
        }
        if (k <= more) return true;  // cut by the end
        // E0 80 80 decodes to 0, below its least of 0x800, and is refused as overlong.
        if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
        i += more + 1;
    }
    return true;
}

char* settingsTextAsUtf8(const unsigned char* bytes, std::size_t size, std::size_t& length) {
    length = 0;
    // At most 3 bytes of UTF-8 for each byte (or UTF-16 unit) read.
    char* text = static_cast<char*>(std::malloc(size * 3 + 1));
    if (!text) return nullptr;
    if (size >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
        length = utf16ToUtf8(bytes + 2, size - 2, false, text);
    } else if (size >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) {
        length = utf16ToUtf8(bytes + 2, size - 2, true, text);
    } else {
        const bool marked = size >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF;
        if (marked) {
            bytes += 3;
            size -= 3;
        }
        // After a mark isUtf8 is not asked, so malformed sequences are copied unchanged.
        if (marked || isUtf8(bytes, size)) {
            if (size) std::memcpy(text, bytes, size);
            length = size;
        } else {
            length = codePageToUtf8(bytes, size, text);
        }
    }
    // Uses the one byte allocated beyond size * 3; length leaves it out.
    text[length] = '\0';
    return text;
}
