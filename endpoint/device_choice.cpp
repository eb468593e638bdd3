/*
 * Finds a substring by trying each start in turn, folding both sides one character at a time.
 */
#include "endpoint/device_choice.h"

wchar_t foldedLetter(wchar_t c) {
    const auto u = static_cast<char32_t>(c);
    if (u >= U'A' && u <= U'Z') return static_cast<wchar_t>(u + 0x20);
    // 0xD7 is the multiplication sign, not a letter.
    if (u >= 0xC0 && u <= 0xDE && u != 0xD7) return static_cast<wchar_t>(u + 0x20);  // Latin-1
    if (u >= 0x391 && u <= 0x3AB && u != 0x3A2) return static_cast<wchar_t>(u + 0x20);  // Greek
    if (u >= 0x410 && u <= 0x42F) return static_cast<wchar_t>(u + 0x20);  // Cyrillic А-Я
    // These lie 0x50 below their small letters: 0x401 becomes 0x451.
    if (u >= 0x400 && u <= 0x40F) return static_cast<wchar_t>(u + 0x50);  // Cyrillic Ѐ-Џ
    return c;
}

bool nameContains(const wchar_t* name, const wchar_t* part) {
    for (;; ++name) {
        const wchar_t* a = name;
        const wchar_t* b = part;
        while (*b && foldedLetter(*a) == foldedLetter(*b)) ++a, ++b;
        // Tested before name's end, so an empty part matches an empty name.
        if (!*b) return true;
        if (!*name) return false;
    }
}
