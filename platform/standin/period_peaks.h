// Cuts an interleaved float stream into periods of framesPerPeriod frames and
// keeps each channel's largest absolute sample. The stream may arrive in
// pieces of any length, even ones that end inside a frame.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iterator>

namespace standin {

template <unsigned MaxChannels>
class PeriodPeaks {
public:
    static constexpr unsigned kMaxChannels = MaxChannels;

    void reset(unsigned channels, std::size_t framesPerPeriod) {
        channels_ = std::clamp(channels, 1u, kMaxChannels);
        framesPerPeriod_ = std::max<std::size_t>(framesPerPeriod, 1);
        channel_ = 0;
        frames_ = 0;
        std::fill(std::begin(peaks_), std::end(peaks_), 0.0f);
    }

    // Calls done(peaks) with channels() values for every period completed.
    template <class Done>
    void feed(const float* samples, std::size_t count, Done&& done) {
        for (std::size_t i = 0; i < count; ++i) take(std::fabs(samples[i]), done);
    }

    // A gap in the stream, counted as silence.
    template <class Done>
    void feedSilence(std::size_t count, Done&& done) {
        for (std::size_t i = 0; i < count; ++i) take(0.0f, done);
    }

    unsigned channels() const { return channels_; }
    std::size_t framesPerPeriod() const { return framesPerPeriod_; }

private:
    template <class Done>
    void take(float magnitude, Done& done) {
        // A NaN compares false and leaves the peak alone.
        if (magnitude > peaks_[channel_]) peaks_[channel_] = magnitude;
        if (++channel_ < channels_) return;
        channel_ = 0;
        if (++frames_ < framesPerPeriod_) return;
        frames_ = 0;
        done(static_cast<const float*>(peaks_));
        std::fill(peaks_, peaks_ + channels_, 0.0f);
    }

    unsigned channels_ = 1;
    std::size_t framesPerPeriod_ = 1;
    unsigned channel_ = 0;
    std::size_t frames_ = 0;
    float peaks_[kMaxChannels] = {};
};

}  // namespace standin
