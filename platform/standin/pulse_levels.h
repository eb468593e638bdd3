// The numbers behind the PulseAudio stand-in's volume and meter: the volume
// range it reports, how a sink volume becomes a level in dB, how the monitor
// stream is cut into metering periods, and the snapshot through which the
// server thread hands the latest period to the caller.
#pragma once

#include <pulse/volume.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace pulse_levels {

// The range the volume interface reports. PulseAudio's volume reaches
// -inf dB (0) and goes above 0 dB (beyond PA_VOLUME_NORM, "100%"); we report
// -100 dB to 0 dB in 1 dB steps, the same range the Windows build reads
// through Wine from the same server. Levels below the minimum, the muted
// volume 0 among them, read as the minimum; levels above 0 dB read as they
// are, since the server really amplifies there.
constexpr float kMinDb = -100.0f;
constexpr float kMaxDb = 0.0f;
constexpr float kIncrementDb = 1.0f;

// One metering period: 10 ms of the monitor stream.
constexpr unsigned kPeriodsPerSecond = 100;

// The level in dB of one channel volume, clamped at the range minimum.
inline float levelDb(pa_volume_t volume) {
    const double db = pa_sw_volume_to_dB(volume);
    if (!(db > kMinDb)) return kMinDb;  // also -inf for volume 0
    return static_cast<float>(db);
}

// The sink property by which PipeWire says where a sink's monitor taps the
// signal: "true" after the channel volumes, else before them.
constexpr const char* kMonitorChannelVolumes = "monitor.channel-volumes";

// Whether a sink's monitor carries the signal after the sink volume, from
// the sink itself: its monitor.channel-volumes property when it has one; a
// PipeWire node without it (an ALSA or Bluetooth sink, or an adapter node)
// taps before the volume; PulseAudio's own sinks tap after the software
// volume, and one with hardware volume applies most of it after the
// monitor, in the device.
inline bool monitorAfterVolume(const char* channelVolumes, bool pipewireNode, bool hardwareVolume) {
    if (channelVolumes) {
        const std::string_view value = channelVolumes;
        return value == "true" || value == "1";
    }
    if (pipewireNode) return false;
    return !hardwareVolume;
}

// The meter reads the signal before the endpoint volume. When the monitor
// carries it after the volume, divide the volume out again; a muted sink, or
// one at or below the range minimum, reads 0. The result stays within 0..1.
inline float preVolumePeak(float monitorPeak, pa_volume_t volume, bool muted, bool volumeInMonitor) {
    if (muted || volume == PA_VOLUME_MUTED || levelDb(volume) <= kMinDb) return 0.0f;
    double peak = monitorPeak;
    if (volumeInMonitor) peak /= pa_sw_volume_to_linear(volume);
    if (!(peak > 0.0)) return 0.0f;
    return peak >= 1.0 ? 1.0f : static_cast<float>(peak);
}

// Cuts an interleaved float stream into periods of framesPerPeriod frames and
// keeps each channel's largest absolute sample. The stream may arrive in
// pieces of any length, even ones that end inside a frame.
class PeriodPeaks {
public:
    static constexpr unsigned kMaxChannels = PA_CHANNELS_MAX;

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

// The latest period's peaks, written by one thread (the server thread) and
// read by any other without a lock: a sequence counter that is odd while a
// write is under way tells the reader to read again. Writes are a few dozen
// stores every 10 ms, so a read retries rarely, and never more than a fixed
// number of times.
class PeakSnapshot {
public:
    static constexpr unsigned kMaxChannels = PA_CHANNELS_MAX;

    void publish(const float* peaks, unsigned channels, std::int64_t stamp) {
        const std::uint32_t sequence = sequence_.load(std::memory_order_relaxed);
        sequence_.store(sequence + 1, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_release);
        for (unsigned i = 0; i < channels && i < kMaxChannels; ++i)
            peaks_[i].store(peaks[i], std::memory_order_relaxed);
        stamp_.store(stamp, std::memory_order_relaxed);
        sequence_.store(sequence + 2, std::memory_order_release);
    }

    // Copies the peaks of the first channels into out and answers the stamp
    // of their period, 0 before the first period.
    std::int64_t read(float* out, unsigned channels) const {
        std::int64_t stamp = 0;
        for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
            const std::uint32_t before = sequence_.load(std::memory_order_acquire);
            if (before & 1u) continue;
            copy(out, channels, stamp);
            std::atomic_thread_fence(std::memory_order_acquire);
            if (sequence_.load(std::memory_order_relaxed) == before) return stamp;
        }
        // A writer that never pauses: take what is there, values of
        // neighbouring periods at worst.
        copy(out, channels, stamp);
        return stamp;
    }

private:
    static constexpr int kReadAttempts = 64;

    void copy(float* out, unsigned channels, std::int64_t& stamp) const {
        for (unsigned i = 0; i < channels && i < kMaxChannels; ++i)
            out[i] = peaks_[i].load(std::memory_order_relaxed);
        stamp = stamp_.load(std::memory_order_relaxed);
    }

    std::atomic<std::uint32_t> sequence_{0};
    std::atomic<float> peaks_[kMaxChannels];  // zero from C++20 on
    std::atomic<std::int64_t> stamp_{0};
};

}  // namespace pulse_levels
