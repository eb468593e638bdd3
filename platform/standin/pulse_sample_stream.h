// The PulseAudio device's sample stream (StandinSampleStream): a record
// stream of the meter's source (a sink's monitor, or the source itself) in
// 32-bit float at the source's rate and channels, on the device's
// connection. The server thread puts what arrives into a ring of 2 s; the
// reader takes it from there without waiting for the server.
#pragma once

#include <pulse/stream.h>

#include <atomic>
#include <cstddef>
#include <mutex>

#include "platform/standin/backend.h"
#include "platform/standin/pulse_connection.h"
#include "platform/standin/pulse_meter_stream.h"

namespace pulse_backend {

class PulseSampleStream final : public StandinSampleStream {
public:
    // A stream of source on the connection, delivering from start() on,
    // holding a reference to device (which keeps the connection); null when
    // it cannot be made.
    static PulseSampleStream* open(StandinDevice& device, PulseConnection& connection, const MeterSource& source);

    void release() override;
    unsigned rate() const override { return rate_; }
    unsigned channels() const override { return channels_; }
    HRESULT start() override;
    HRESULT state() const override;
    unsigned take(float* out, unsigned most, bool* gap) override;

private:
    PulseSampleStream(StandinDevice& device, PulseConnection& connection, unsigned rate, unsigned channels)
        : device_(device), connection_(connection), rate_(rate), channels_(channels) {}
    ~PulseSampleStream();
    bool connect(const MeterSource& source);
    void put(const float* samples, std::size_t frames);

    template <auto callback, class Owner>
    friend struct Guarded;
    void callbackDone() {}
    void callbackFailed() noexcept { failed_.store(true, std::memory_order_release); }
    static void onState(pa_stream* stream, void* self);
    static void onRead(pa_stream* stream, std::size_t bytes, void* self);

    StandinDevice& device_;
    PulseConnection& connection_;
    const unsigned rate_;
    const unsigned channels_;
    pa_stream* stream_ = nullptr;
    std::atomic<bool> failed_{false};

    // The ring, in frames: what the server thread put and the reader has
    // not taken; lost: frames dropped because the ring was full.
    std::mutex ringMutex_;
    float* ring_ = nullptr;
    std::size_t capacity_ = 0;
    std::size_t first_ = 0;
    std::size_t count_ = 0;
    bool lost_ = false;
    bool started_ = false;
};

}  // namespace pulse_backend
