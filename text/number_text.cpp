#include "text/number_text.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "text/exact_decimal.h"

char* appendWord(char* out, const char* word) {
    const std::size_t length = std::strlen(word);
    std::memcpy(out, word, length);
    return out + length;
}

namespace {

// The words printf uses for values that are not finite; nan without a sign.
char* appendNonFinite(char* out, double value) {
    return appendWord(out, std::isnan(value) ? "nan" : (value < 0 ? "-inf" : "inf"));
}

char digitAt(const DecimalDigits& d, int index) {
    return index >= 0 && index < d.count ? d.digits[index] : '0';
}

// The integer part, then `decimals` digits after the point (none: no point).
char* appendPositional(char* out, const DecimalDigits& d, int decimals) {
    if (d.pointPosition <= 0) {
        *out++ = '0';
    } else {
        for (int i = 0; i < d.pointPosition; ++i) *out++ = digitAt(d, i);
    }
    if (decimals > 0) {
        *out++ = '.';
        for (int j = 0; j < decimals; ++j) *out++ = digitAt(d, d.pointPosition + j);
    }
    return out;
}

using number_text::kBitsOfPowersOf5;
using number_text::kPowersOf10;

// "%.<Decimals>f" of a finite non-negative value in double arithmetic alone,
// where that is exact: when the significand's lowest bits are zero, leaving
// room for the 5^Decimals of the scaling, and the scaled value is below 2^53.
// Every float and every float times 100 has that room; the magnitude limit
// leaves out only values far beyond the queries' usual ones. Rounds to
// nearest, ties to even, as the exact path does; null when the value needs
// that path. Scaled values below 2^31 never come here: writeFixed writes
// them (number_text::writeFixedShort) before it calls writeFixedAny.
template <int Decimals>
char* appendFixedFast(char* out, double value) {
    constexpr std::uint32_t roomMask = (1u << kBitsOfPowersOf5[Decimals]) - 1;
    if ((static_cast<std::uint32_t>(std::bit_cast<std::uint64_t>(value)) & roomMask) != 0) return nullptr;
    const double scaled = value * kPowersOf10[Decimals];  // exact
    if (!(scaled < 0x1p53)) return nullptr;
    auto whole = static_cast<std::uint64_t>(scaled);
    const double fraction = scaled - static_cast<double>(whole);  // exact
    if (fraction > 0.5 || (fraction == 0.5 && (whole & 1u))) ++whole;
    constexpr std::uint64_t unit = kPowersOf10[Decimals];
    out = std::to_chars(out, out + 20, whole / unit).ptr;
    *out++ = '.';
    return number_text::appendDecimals<Decimals>(out, static_cast<std::uint32_t>(whole % unit));
}

}  // namespace

void writeIntDigits(char* buffer, std::int32_t value) {
    *std::to_chars(buffer, buffer + kTextRoom - 1, value).ptr = '\0';
}

void writeFixedAny(char* buffer, double value, int decimals) {
    char* out = buffer;
    if (!std::isfinite(value)) {
        out = appendNonFinite(out, value);
    } else {
        if (std::signbit(value)) *out++ = '-';
        const double magnitude = std::fabs(value);
        char* end = decimals == 6 ? appendFixedFast<6>(out, magnitude)
                    : decimals == 1 ? appendFixedFast<1>(out, magnitude)
                                    : nullptr;
        if (end) {
            out = end;
        } else {
            DecimalDigits d;
            exactDigits(magnitude, d);
            roundDigits(d, d.pointPosition + decimals);
            out = appendPositional(out, d, decimals);
        }
    }
    *out = '\0';
}

char* appendGeneral(char* out, double value) {
    constexpr int kPrecision = 6;
    if (!std::isfinite(value)) return appendNonFinite(out, value);
    if (std::signbit(value)) *out++ = '-';
    if (value == 0.0) {
        *out++ = '0';
        return out;
    }
    DecimalDigits d;
    exactDigits(std::fabs(value), d);
    roundDigits(d, kPrecision);
    const int exponent = d.pointPosition - 1;
    if (exponent >= -4 && exponent < kPrecision) {
        const int decimals = d.count > d.pointPosition ? d.count - d.pointPosition : 0;
        return appendPositional(out, d, decimals);
    }
    // d.ddddde+XX, trailing zeros dropped, the exponent with two digits or more.
    *out++ = d.digits[0];
    if (d.count > 1) {
        *out++ = '.';
        for (int i = 1; i < d.count; ++i) *out++ = d.digits[i];
    }
    *out++ = 'e';
    *out++ = exponent < 0 ? '-' : '+';
    const int magnitude = exponent < 0 ? -exponent : exponent;
    if (magnitude < 10) *out++ = '0';
    return std::to_chars(out, out + 8, magnitude).ptr;
}

void writeText(char* buffer, const char* text) {
    const std::size_t length = strnlen(text, kTextRoom - 1);
    std::memcpy(buffer, text, length);
    buffer[length] = '\0';
}
