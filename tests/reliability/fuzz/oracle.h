// What the C library reads from a parameter text in the "C" locale, for the
// forms the module accepts: strtoll clamped to 32 bits for integers, and for
// reals strtod on the text cut at the end of the accepted form, with the
// exponent letters d and D written as e (strtod knows neither, and would
// read hexadecimal numbers, infinity and NaN, which the module does not).
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace oracle {

inline bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
inline bool isDigit(char c) { return c >= '0' && c <= '9'; }

inline std::int32_t readInt(const char* text, std::int32_t defaultValue) {
    if (text[0] == '\0') return defaultValue;
    errno = 0;
    const long long value = std::strtoll(text, nullptr, 10);
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<std::int32_t>(value);
}

// The accepted form at the start of text, ready for strtod; empty if none.
inline std::string acceptedForm(const char* text) {
    const char* p = text;
    while (isSpace(*p)) ++p;
    const char* start = p;
    if (*p == '+' || *p == '-') ++p;
    bool digits = false;
    bool point = false;
    for (;; ++p) {
        if (isDigit(*p))
            digits = true;
        else if (*p == '.' && !point)
            point = true;
        else
            break;
    }
    if (!digits) return std::string();
    std::string form(start, p);
    if (*p == 'e' || *p == 'E' || *p == 'd' || *p == 'D') {
        const char* q = p + 1;
        if (*q == '+' || *q == '-') ++q;
        if (isDigit(*q)) {
            while (isDigit(*q)) ++q;
            form += 'e';
            form.append(p + 1, q);
        }
    }
    return form;
}

// The same float, or both zero.
inline bool sameReal(float a, float b) {
    return std::memcmp(&a, &b, sizeof a) == 0 || (a == 0.0f && b == 0.0f);
}

inline float readReal(const char* text, float defaultValue) {
    if (text[0] == '\0') return defaultValue;
    const std::string form = acceptedForm(text);
    if (form.empty()) return 0.0f;
    return static_cast<float>(std::strtod(form.c_str(), nullptr));
}

}  // namespace oracle
