// A level in dB as a linear amplitude factor, 10^(level/20), rounded to a
// float at each step as the answers need it.
#pragma once

#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>

inline float amplitudeOfDecibels(float levelDb) {
    const float quotient = static_cast<float>(levelDb / 20.0);
    return static_cast<float>(std::pow(10.0, static_cast<double>(quotient)));
}

// A level rarely changes from one call to the next, and pow is dear: the
// factor of each channel's latest level, on the level's bits. The bits and
// the factor share one word, so that a caller on another thread reads a
// pair that belongs together.
class LevelFactors {
public:
    static constexpr std::uint32_t kChannels = 8;

    float of(std::uint32_t channel, float levelDb) {
        if (channel >= kChannels) return amplitudeOfDecibels(levelDb);
        const auto bits = std::bit_cast<std::uint32_t>(levelDb);
        const std::uint64_t pair = pairs_[channel].load(std::memory_order_relaxed);
        if (static_cast<std::uint32_t>(pair >> 32) == bits) return std::bit_cast<float>(static_cast<std::uint32_t>(pair));
        const float factor = amplitudeOfDecibels(levelDb);
        pairs_[channel].store(std::uint64_t{bits} << 32 | std::bit_cast<std::uint32_t>(factor),
                              std::memory_order_relaxed);
        return factor;
    }

private:
    // 0 dB, a factor of 1, to begin with.
    static constexpr std::uint64_t kZeroDb = 0x3f800000;
    std::atomic<std::uint64_t> pairs_[kChannels] = {kZeroDb, kZeroDb, kZeroDb, kZeroDb,
                                                    kZeroDb, kZeroDb, kZeroDb, kZeroDb};
};
