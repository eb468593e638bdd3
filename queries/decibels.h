// A level in dB as a linear amplitude factor, 10^(level/20), rounded to a
// float at each step as the answers need it.
#pragma once

#include <cmath>

inline float amplitudeOfDecibels(float levelDb) {
    const float quotient = static_cast<float>(levelDb / 20.0);
    return static_cast<float>(std::pow(10.0, static_cast<double>(quotient)));
}
