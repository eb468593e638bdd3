#include "text/param_text.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include <fast_float/fast_float.h>

#include "text/exact_decimal.h"

namespace {

bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

const char* skipSpace(const char* p) {
    while (isSpace(*p)) ++p;
    return p;
}

// Significant digits kept: more than the 767 that can decide the nearest
// double; the digits beyond are summed up by one sticky digit.
constexpr std::size_t kKeptDigits = 780;
static_assert(kKeptDigits + 1 <= kMaxDecimalDigits);
// An exponent stops accumulating here: beyond the digit count of any text
// that fits in memory, so that it still decides infinity or zero, and far
// from the overflow of its sum with that digit count.
constexpr long long kExponentLimit = 100000000000000000;  // 10^17
// From this length on a text may be past what fast_float's own exponent
// arithmetic keeps exact.
constexpr std::ptrdiff_t kLongestForFastFloat = std::ptrdiff_t{1} << 27;

bool isExponentLetter(char c) { return c == 'e' || c == 'E' || c == 'd' || c == 'D'; }

// The value of the digits, point and exponent at p (any exponent letter, any
// length): the significant digits without leading and trailing zeros, at
// most kKeptDigits of them and a sticky digit for the rest, and the exponent
// that goes with them.
double readDecimal(const char* p) {
    // value = 0.DIGITS * 10^pointExponent.
    char digits[kKeptDigits + 1];
    std::size_t kept = 0;
    std::size_t significant = 0;  // kept digits up to the last non-zero one
    bool sticky = false;
    long long pointExponent = 0;
    bool seenPoint = false;
    for (;; ++p) {
        if (*p == '.' && !seenPoint) {
            seenPoint = true;
            continue;
        }
        if (!isDigit(*p)) break;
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
    if (kept == 0) return 0.0;
    // Trailing zeros say nothing; a sticky digit goes after all kept digits.
    std::size_t count = significant;
    if (sticky) {
        count = kept;
        digits[count++] = '1';
    }

    long long exponent = 0;
    if (isExponentLetter(*p)) {
        const char* q = p + 1;
        const bool negativeExponent = *q == '-';
        if (*q == '+' || *q == '-') ++q;
        for (; isDigit(*q); ++q)
            if (exponent < kExponentLimit) exponent = exponent * 10 + (*q - '0');
        if (negativeExponent) exponent = -exponent;
    }
    return decimalToDouble(digits, count, pointExponent + exponent - static_cast<long long>(count));
}

}  // namespace

std::int32_t readIntText(const char* text) {
    // Up to nine digits alone, as channel numbers and switches are, cannot
    // saturate.
    if (isDigit(text[0])) {
        std::uint32_t n = 0;
        const char* p = text;
        for (int i = 0; i < 9 && isDigit(*p); ++i, ++p) n = n * 10 + static_cast<unsigned>(*p - '0');
        if (!isDigit(*p)) return static_cast<std::int32_t>(n);
    }
    const char* p = skipSpace(text);
    const bool negative = *p == '-';
    if (*p == '+' || *p == '-') ++p;
    // Held at 2^31 once it gets there: every larger magnitude saturates alike.
    constexpr std::uint64_t kLimit = std::uint64_t{1} << 31;
    std::uint64_t magnitude = 0;
    for (; isDigit(*p) && magnitude < kLimit; ++p) magnitude = magnitude * 10 + static_cast<unsigned>(*p - '0');
    if (negative) {
        if (magnitude >= kLimit) return std::numeric_limits<std::int32_t>::min();
        return -static_cast<std::int32_t>(magnitude);
    }
    if (magnitude >= kLimit) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(magnitude);
}

float readRealText(const char* text) {
    const char* p = skipSpace(text);
    const bool negative = *p == '-';
    if (*p == '+' || *p == '-') ++p;
    // No digit, no number: this also keeps a second sign and the words for
    // infinity and NaN, which fast_float would read, away from it.
    if (!isDigit(*p) && !(*p == '.' && isDigit(p[1]))) return 0.0f;

    // fast_float reads digits, one point and an exponent with e or E, exactly
    // rounded. The exponent letters d and D it does not know, and its exponent
    // stops accumulating past 2^28, which only a text of about that many
    // digits can tell: those texts take the long way.
    double value = 0.0;
    // A short decimal without an exponent, as most texts are, read directly
    // (to the double fast_float gives).
    if (const char* end = param_text::readShortDecimal(p, value); end && !isExponentLetter(*end))
        return static_cast<float>(negative ? -value : value);
    const char* end = fast_float::from_chars(p, p + std::strlen(p), value).ptr;
    const bool letterD = (*end == 'd' || *end == 'D') &&
                         (isDigit(end[1]) || ((end[1] == '+' || end[1] == '-') && isDigit(end[2])));
    if (letterD || end - p >= kLongestForFastFloat) value = readDecimal(p);
    return static_cast<float>(negative ? -value : value);
}
