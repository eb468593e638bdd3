// Writing of answers into a text buffer of kTextRoom bytes, as the "C"
// locale's printf writes them, without the C library's locale.
#pragma once

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

// The room of every buffer these writers fill, the NUL included.
constexpr std::size_t kTextRoom = 1024;

// "%d"
void writeIntDigits(char* buffer, std::int32_t value);
inline void writeInt(char* buffer, std::int32_t value) {
    // One digit, as flags and counts mostly are, without the general loop.
    if (static_cast<std::uint32_t>(value) < 10) {
        buffer[0] = static_cast<char>('0' + value);
        buffer[1] = '\0';
        return;
    }
    writeIntDigits(buffer, value);
}
// "%.<decimals>f"; non-finite values as "inf", "-inf", "nan"
void writeFixedAny(char* buffer, double value, int decimals);

namespace number_text {

// "00" to "99".
inline constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";
inline constexpr std::uint32_t kPowersOf10[] = {1, 10, 100, 1000, 10000, 100000, 1000000};
// Bits that 5^d takes: 10^d = 5^d * 2^d.
inline constexpr int kBitsOfPowersOf5[] = {1, 3, 5, 7, 10, 12, 14};

inline char* appendUnsigned(char* out, std::uint32_t n) {
    if (n < 10) {
        *out = static_cast<char>('0' + n);
        return out + 1;
    }
    if (n < 100) {
        std::memcpy(out, kDigitPairs + 2 * n, 2);
        return out + 2;
    }
    int length = 3;
    for (std::uint32_t m = n / 1000; m != 0; m /= 10) ++length;
    char* p = out + length;
    do {
        *--p = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n != 0);
    return out + length;
}

// The Decimals digits of rest (below 10^Decimals) at out, two at a time;
// returns out + Decimals.
template <int Decimals>
inline char* appendDecimals(char* out, std::uint32_t rest) {
    int i = Decimals;
    for (; i >= 2; i -= 2) {
        std::memcpy(out + i - 2, kDigitPairs + 2 * (rest % 100), 2);
        rest /= 100;
    }
    if (i == 1) out[0] = static_cast<char>('0' + rest);
    return out + Decimals;
}

// "%.<Decimals>f" of a value whose scaled magnitude is below 2^31 and exact
// in a double (the low bits of its significand zero, leaving room for the
// 5^Decimals of the scaling), as every float and every float times 100 is
// in the queries' usual range; rounded to nearest, ties to even. False,
// and the buffer's content undefined, for any other value.
template <int Decimals>
inline bool writeFixedShort(char* out, double value) {
    if (std::signbit(value)) {
        *out++ = '-';
        value = -value;
    }
    constexpr std::uint32_t roomMask = (1u << kBitsOfPowersOf5[Decimals]) - 1;
    if ((static_cast<std::uint32_t>(std::bit_cast<std::uint64_t>(value)) & roomMask) != 0) return false;
    const double scaled = value * kPowersOf10[Decimals];  // exact
    if (!(scaled < 0x1p31)) return false;                // also infinity and NaN
    const auto truncated = static_cast<std::int32_t>(scaled);
    const double fraction = scaled - truncated;  // exact
    auto whole = static_cast<std::uint32_t>(truncated);
    if (fraction > 0.5 || (fraction == 0.5 && (whole & 1u))) ++whole;
    constexpr std::uint32_t unit = kPowersOf10[Decimals];
    out = appendUnsigned(out, whole / unit);
    *out++ = '.';
    *appendDecimals<Decimals>(out, whole % unit) = '\0';
    return true;
}

}  // namespace number_text

inline void writeFixed(char* buffer, double value, int decimals) {
    const bool written = decimals == 6   ? number_text::writeFixedShort<6>(buffer, value)
                         : decimals == 1 ? number_text::writeFixedShort<1>(buffer, value)
                                         : false;
    if (!written) writeFixedAny(buffer, value, decimals);
}
// Appends a word at out and returns the end, not NUL-terminated.
char* appendWord(char* out, const char* word);
// Appends "%g" at out (at most 13 characters) and returns the end, not
// NUL-terminated; non-finite values as above.
char* appendGeneral(char* out, double value);
// Copies a NUL-terminated text.
void writeText(char* buffer, const char* text);
