#include "plugin/param_text.h"

#include <charconv>
#include <cstddef>
#include <limits>
#include <system_error>

#include "plugin/exact_decimal.h"

namespace {

bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

const char* skipSpace(const char* p) {
    while (isSpace(*p)) ++p;
    return p;
}

// Significant digits kept: enough for the nearest double of any decimal; the
// digits beyond are summed up by one sticky digit.
constexpr std::size_t kKeptDigits = 780;
// An exponent beyond this gives infinity or zero whatever the digits.
constexpr long long kExponentLimit = 100000;

}  // namespace

std::int32_t readIntParam(const char* text, std::int32_t defaultValue) {
    if (text[0] == '\0') return defaultValue;
    const char* p = skipSpace(text);
    const bool negative = *p == '-';
    if (*p == '+' || *p == '-') ++p;
    const char* digits = p;
    while (isDigit(*p)) ++p;
    if (p == digits) return 0;
    std::uint32_t magnitude = 0;
    const std::errc ec = std::from_chars(digits, p, magnitude).ec;
    constexpr std::uint32_t kMaxPositive = std::numeric_limits<std::int32_t>::max();
    if (negative) {
        if (ec == std::errc::result_out_of_range || magnitude > kMaxPositive + 1u)
            return std::numeric_limits<std::int32_t>::min();
        return static_cast<std::int32_t>(0u - magnitude);
    }
    if (ec == std::errc::result_out_of_range || magnitude > kMaxPositive)
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(magnitude);
}

float readRealParam(const char* text, float defaultValue) {
    if (text[0] == '\0') return defaultValue;
    const char* p = skipSpace(text);
    const bool negative = *p == '-';
    if (*p == '+' || *p == '-') ++p;

    // The significant digits, without leading and trailing zeros, and where
    // the point stands: value = 0.DIGITS * 10^pointExponent.
    char digits[kKeptDigits + 1];
    std::size_t kept = 0;
    std::size_t significant = 0;  // kept digits up to the last non-zero one
    bool sticky = false;
    bool anyDigit = false;
    long long pointExponent = 0;
    bool seenPoint = false;
    for (;; ++p) {
        if (*p == '.' && !seenPoint) {
            seenPoint = true;
            continue;
        }
        if (!isDigit(*p)) break;
        anyDigit = true;
        if (kept == 0 && *p == '0') {
            if (seenPoint) --pointExponent;  // a leading zero after the point
            continue;
        }
        if (!seenPoint) ++pointExponent;
        if (kept < kKeptDigits) {
            digits[kept++] = *p;
            if (*p != '0') significant = kept;
        } else if (*p != '0') {
            sticky = true;
        }
    }
    if (!anyDigit) return 0.0f;
    if (kept == 0) return negative ? -0.0f : 0.0f;
    // Trailing zeros say nothing; a sticky digit goes after all kept digits.
    std::size_t count = significant;
    if (sticky) {
        count = kept;
        digits[count++] = '1';
    }

    long long exponent = 0;
    if (*p == 'e' || *p == 'E' || *p == 'd' || *p == 'D') {
        const char* q = p + 1;
        const bool negativeExponent = *q == '-';
        if (*q == '+' || *q == '-') ++q;
        if (isDigit(*q)) {
            for (; isDigit(*q); ++q)
                if (exponent < kExponentLimit) exponent = exponent * 10 + (*q - '0');
            if (negativeExponent) exponent = -exponent;
        }
    }
    const long long scale = pointExponent + exponent - static_cast<long long>(count);
    const double value = decimalToDouble(digits, count, scale);
    return static_cast<float>(negative ? -value : value);
}
