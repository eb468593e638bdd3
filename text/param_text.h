// Reading of parameter texts, as atoi and atof read them in the "C" locale,
// without the C library's locale and without allocating.
#pragma once

#include <cstdint>

// An empty or null text gives the default; otherwise leading white space, an
// optional sign and decimal digits; no digits give 0; beyond 32 bits saturates.
std::int32_t readIntParam(const char* text, std::int32_t defaultValue);

// An empty or null text gives the default; otherwise leading white space, an
// optional sign, digits with at most one point, an optional exponent (e, E, d
// or D, optional sign, digits); the nearest double, then the nearest float.
// No number gives 0. Exact for texts of any length.
float readRealParam(const char* text, float defaultValue);
