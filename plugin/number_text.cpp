#include "plugin/number_text.h"

#include <charconv>
#include <cmath>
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
        DecimalDigits d;
        exactDigits(std::fabs(value), d);
        roundDigits(d, d.pointPosition + decimals);
        out = appendPositional(out, d, decimals);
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
