// Writing of answers into a text buffer of kTextRoom bytes, as the "C"
// locale's printf writes them, without the C library's locale.
#pragma once

#include <cstddef>
#include <cstdint>

// The room of every buffer these writers fill, the NUL included.
constexpr std::size_t kTextRoom = 1024;

// "%d"
void writeInt(char* buffer, std::int32_t value);
// "%.<decimals>f"; non-finite values as "inf", "-inf", "nan"
void writeFixed(char* buffer, double value, int decimals);
// Appends a word at out and returns the end, not NUL-terminated.
char* appendWord(char* out, const char* word);
// Appends "%g" at out (at most 13 characters) and returns the end, not
// NUL-terminated; non-finite values as above.
char* appendGeneral(char* out, double value);
// Copies a NUL-terminated text.
void writeText(char* buffer, const char* text);
