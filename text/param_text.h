// Reading of parameter texts, as atoi and atof read them in the "C" locale,
// without the C library's locale and without allocating.
#pragma once

#include <cstdint>

namespace param_text {
inline constexpr int kShortDigits = 15;
inline constexpr double kPowersOf10[kShortDigits + 1] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                         1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

// Up to 15 digits with at most one point at p ("1", "0.05"), as most
// parameter texts are: the digits and the power of ten are exact doubles,
// and one division rounds their quotient to the nearest double. Their value
// and the end of them; null for no digit or more than 15.
inline const char* readShortDecimal(const char* p, double& value) {
    std::uint64_t digits = 0;
    int count = 0;
    int decimals = 0;
    bool point = false;
    for (;; ++p) {
        const auto digit = static_cast<unsigned char>(*p - '0');
        if (digit < 10) {
            if (++count > kShortDigits) return nullptr;
            digits = digits * 10 + digit;
            decimals += point;
        } else if (*p == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    if (count == 0) return nullptr;
    value = static_cast<double>(digits) / kPowersOf10[decimals];
    return p;
}
}  // namespace param_text

// The readings below of a text that is neither null nor empty.
std::int32_t readIntText(const char* text);
float readRealText(const char* text);

// An empty or null text gives the default; otherwise leading white space, an
// optional sign and decimal digits; no digits give 0; beyond 32 bits saturates.
inline std::int32_t readIntParam(const char* text, std::int32_t defaultValue) {
    if (text == nullptr || text[0] == '\0') return defaultValue;
    // One digit alone, as channel numbers and switches mostly are.
    const auto digit = static_cast<unsigned char>(text[0] - '0');
    if (digit < 10 && text[1] == '\0') return digit;
    return readIntText(text);
}

// An empty or null text gives the default; otherwise leading white space, an
// optional sign, digits with at most one point, an optional exponent (e, E, d
// or D, optional sign, digits); the nearest double, then the nearest float.
// No number gives 0. Exact for texts of any length.
inline float readRealParam(const char* text, float defaultValue) {
    if (text == nullptr || text[0] == '\0') return defaultValue;
    // A short decimal and nothing more, read here; anything else the long way.
    double value = 0.0;
    const char* end = param_text::readShortDecimal(text, value);
    if (end && *end == '\0') return static_cast<float>(value);
    return readRealText(text);
}
