// How a settings file's bytes become text, as Windows' profile functions read
// a file: UTF-16 after its mark (either byte order), UTF-8 after its mark,
// UTF-8 without a mark when every byte of it is valid UTF-8, and otherwise the
// system's 8-bit code page (the ANSI code page on Windows, Latin-1
// elsewhere), as older editors and Notepad's "ANSI" save it.
#pragma once

#include <cstddef>

// The file's text as UTF-8, in memory the caller frees with std::free, its
// length in length; null when the memory cannot be had.
char* settingsTextAsUtf8(const unsigned char* bytes, std::size_t size, std::size_t& length);

// Whether the bytes are UTF-8 throughout (no overlong form, no surrogate,
// nothing past U+10FFFF). A sequence cut short by the end counts as valid:
// the read may have stopped inside it.
bool isUtf8(const unsigned char* bytes, std::size_t size);

// Each target's own: the bytes in the system's 8-bit code page written into
// out as UTF-8; out has room for 3 bytes per input byte. Answers the length
// written.
std::size_t codePageToUtf8(const unsigned char* bytes, std::size_t size, char* out);

// Appends the UTF-8 form of code point c (below U+110000) at out; answers
// the end.
char* putUtf8(char* out, unsigned c);
