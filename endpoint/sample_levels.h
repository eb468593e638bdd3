// Levels of a capture stream's samples: each channel's largest absolute
// sample since that channel was last read, and its RMS over a moving window.
// The room is taken once, when the stream's format is known; adding samples
// and reading levels allocate nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

// The channels a capture stream may have.
constexpr unsigned kMaxStreamChannels = 32;

enum class SampleKind : std::uint8_t { Float32, Int16, Int24, Int32 };

struct SampleFormat {
    SampleKind kind = SampleKind::Float32;
    unsigned channels = 0;
    unsigned frameBytes = 0;  // nBlockAlign: a frame of every channel's sample
    unsigned rate = 0;        // frames per second
    // Of a 32-bit integer sample, the valid bits (left-justified); the rest
    // are masked off.
    std::uint32_t validMask = 0xFFFFFFFFu;
};

// The format of a mix format the meter can read: 32-bit float, or 16-, 24-
// or 32-bit integer PCM, plain or WAVE_FORMAT_EXTENSIBLE (with its valid
// bits), 1 to kMaxStreamChannels channels. False for any other.
bool readSampleFormat(const WAVEFORMATEX* format, SampleFormat& out);

class SampleLevels {
public:
    SampleLevels() = default;
    SampleLevels(const SampleLevels&) = delete;
    SampleLevels& operator=(const SampleLevels&) = delete;
    ~SampleLevels() { release(); }

    // Takes the room for the format and a window of windowMs; false when the
    // room cannot be had (the levels then stay empty).
    bool prepare(const SampleFormat& format, unsigned windowMs);
    void release();
    bool prepared() const { return sums_ != nullptr; }
    const SampleFormat& format() const { return format_; }

    // frames frames of the format's samples.
    void add(const BYTE* data, std::uint32_t frames);
    // frames frames of silence (a silent packet, a quiet stream).
    void addSilence(std::uint64_t frames);

    // The channel's largest absolute sample since it was last taken; when no
    // sample came since, the value taken last.
    float takePeak(unsigned channel);
    // Forgets the peaks: a stream that delivers nothing is silent.
    void quiet();
    // The channel's RMS over the latest window (over what came, before a
    // whole window has).
    float rms(unsigned channel) const;
    // The window in frames, as rounded to whole periods.
    std::uint64_t windowFrames() const { return static_cast<std::uint64_t>(periods_) * periodFrames_; }

private:
    // frames frames within one period.
    void addRun(const BYTE* data, std::uint32_t frames);
    // count 32-bit float samples of whole frames into the peaks and the
    // period's sums.
    void accumulate(const void* samples, std::size_t count);
    void endPeriod();

    SampleFormat format_;
    // Per channel: the peak since the last take, whether a sample came
    // since, and the value taken last.
    float peaks_[kMaxStreamChannels] = {};
    bool fresh_[kMaxStreamChannels] = {};
    float taken_[kMaxStreamChannels] = {};
    // Squares summed per period: periods_ complete periods per channel in a
    // ring, then the period being filled.
    double* sums_ = nullptr;
    double partial_[kMaxStreamChannels] = {};
    unsigned periods_ = 0;
    std::uint32_t periodFrames_ = 0;
    std::uint32_t partialFrames_ = 0;
    unsigned next_ = 0;    // the ring's oldest period, overwritten next
    unsigned filled_ = 0;  // complete periods in the ring
    // Nothing but silence since the peaks were forgotten, and for how many
    // frames (counted up to a window).
    bool quiet_ = false;
    std::uint64_t silentFrames_ = 0;
};
