// Writing of answers into a result buffer of kResultTextSize bytes, as the
// "C" locale's printf writes them, without the C library's locale.
#pragma once

#include <cstdint>

// "%d"
void writeInt(char* buffer, std::int32_t value);
// "%.<decimals>f"; non-finite values as "inf", "-inf", "nan"
void writeFixed(char* buffer, double value, int decimals);
// Appends "%g" at out (at most 13 characters) and returns the end, not
// NUL-terminated; non-finite values as above.
char* appendGeneral(char* out, double value);
// Copies a NUL-terminated text.
void writeText(char* buffer, const char* text);
