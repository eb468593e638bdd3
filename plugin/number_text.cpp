#include "plugin/number_text.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "plugin/exact_decimal.h"
#include "plugin/instance.h"

namespace {

char* appendWord(char* out, const char* word) {
    const std::size_t length = std::strlen(word);
    std::memcpy(out, word, length);
    return out + length;
}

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

// 10^d and the bits that its odd part 5^d takes, for the fast fixed path.
constexpr double kPowersOf10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6};
constexpr int kBitsOfPowersOf5[] = {1, 3, 5, 7, 10, 12, 14};

// "%.<decimals>f" of a finite non-negative value in double arithmetic alone,
// when that is exact: value * 10^decimals must be a double below 2^53, as it
// is for every float and every float times 100. Rounds to nearest, ties to
// even, as the exact path does. Null when the value needs the exact path.
char* appendFixedFast(char* out, double value, int decimals) {
    if (decimals < 0 || decimals > 6) return nullptr;
    const auto bits = std::bit_cast<std::uint64_t>(value);
    std::uint64_t mantissa = bits & ((std::uint64_t{1} << 52) - 1);
    if ((bits >> 52) != 0) mantissa |= std::uint64_t{1} << 52;
    if (mantissa != 0) {
        // value = odd * 2^k; the product odd * 5^decimals must fit 53 bits.
        const int significant = 64 - __builtin_clzll(mantissa) - __builtin_ctzll(mantissa);
        if (significant + kBitsOfPowersOf5[decimals] > 53) return nullptr;
    }
    const double scaled = value * kPowersOf10[decimals];  // exact
    if (!(scaled < 0x1p53)) return nullptr;
    auto whole = static_cast<std::uint64_t>(scaled);
    const double fraction = scaled - static_cast<double>(whole);  // exact
    if (fraction > 0.5 || (fraction == 0.5 && (whole & 1u))) ++whole;

    char digits[20];
    char* end = whole <= UINT32_MAX ? std::to_chars(digits, digits + 20, static_cast<std::uint32_t>(whole)).ptr
                                    : std::to_chars(digits, digits + 20, whole).ptr;
    const int count = static_cast<int>(end - digits);
    const int integerDigits = count - decimals;
    if (integerDigits <= 0) {
        *out++ = '0';
        *out++ = '.';
        for (int i = integerDigits; i < 0; ++i) *out++ = '0';
        std::memcpy(out, digits, static_cast<std::size_t>(count));
        return out + count;
    }
    std::memcpy(out, digits, static_cast<std::size_t>(integerDigits));
    out += integerDigits;
    if (decimals > 0) {
        *out++ = '.';
        std::memcpy(out, digits + integerDigits, static_cast<std::size_t>(decimals));
        out += decimals;
    }
    return out;
}

}  // namespace

void writeInt(char* buffer, std::int32_t value) {
    *std::to_chars(buffer, buffer + kResultTextSize - 1, value).ptr = '\0';
}

void writeFixed(char* buffer, double value, int decimals) {
    char* out = buffer;
    if (!std::isfinite(value)) {
        out = appendNonFinite(out, value);
    } else {
        if (std::signbit(value)) *out++ = '-';
        const double magnitude = std::fabs(value);
        if (char* end = appendFixedFast(out, magnitude, decimals)) {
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
    const std::size_t length = strnlen(text, kResultTextSize - 1);
    std::memcpy(buffer, text, length);
    buffer[length] = '\0';
}
