// Exact conversions between decimal digits and doubles, correctly rounded
// (to nearest, ties to even) as the C library's printf and strtod do, but
// without its locale and without allocating.
#pragma once

#include <cstddef>

// The exact decimal value of a finite non-negative double:
// 0.DIGITS * 10^pointPosition, without trailing zeros; no digits for zero.
struct DecimalDigits {
    char digits[800];
    int count;
    int pointPosition;
};

void exactDigits(double value, DecimalDigits& out);

// Rounds to the first `keep` digits (keep may be 0 or negative: the value
// then rounds to 0 or to one unit at that position).
void roundDigits(DecimalDigits& d, int keep);

// DIGITS * 10^exponent10 as the nearest double; digits are '0'-'9' with a
// non-zero first digit, 1 <= count <= kMaxDecimalDigits, any exponent10.
constexpr std::size_t kMaxDecimalDigits = 800;
double decimalToDouble(const char* digits, std::size_t count, long long exponent10);
