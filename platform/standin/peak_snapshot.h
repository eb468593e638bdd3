// The latest metering period's peaks, written by one thread (a backend's
// audio thread) and read by any other without a lock: a sequence counter
// that is odd while a write is under way tells the reader to read again.
// Writes are a few dozen stores every period (25 ms), so a read retries rarely, and
// never more than a fixed number of times.
#pragma once

#include <atomic>
#include <cstdint>

namespace standin {

template <unsigned MaxChannels>
class PeakSnapshot {
public:
    static constexpr unsigned kMaxChannels = MaxChannels;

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

}  // namespace standin
