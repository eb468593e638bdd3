// The PulseAudio device's sample stream (StandinSampleStream): a record
// stream of the meter's source (a sink's monitor, or the source itself) in
// 32-bit float at the source's rate and channels, on the device's
// connection. The server thread puts what arrives into a ring of 2 s; the
// reader takes it from there without waiting for the server. As the meter
// stream, the record stream exists only while a stream plays into the sink
// (the device connects and disconnects it): silence needs no stream, and a
// sink's monitor lets the sink suspend.
#pragma once

#include <pulse/stream.h>

#include <atomic>
#include <cstddef>
#include <mutex>

#include "platform/standin/backend.h"
#include "platform/standin/pulse_connection.h"
#include "platform/standin/pulse_meter_stream.h"

namespace pulse_backend {

class PulseDevice;

class PulseSampleStream final : public StandinSampleStream {
public:
    // A stream of source on the connection, delivering from start() on,
    // holding a reference to device (which keeps the connection); null when
    // its room cannot be had.
    static PulseSampleStream* open(PulseDevice& device, PulseConnection& connection, const MeterSource& source);

    // On the server thread or with the mainloop lock held: the record
    // stream made (false when it cannot be asked for) or ended.
    bool connect();
    void disconnect();
    bool connected() const { return stream_ != nullptr; }
    void fail() noexcept { failed_.store(true, std::memory_order_release); }

    void release() override;
    unsigned rate() const override { return rate_; }
    unsigned channels() const override { return channels_; }
    HRESULT start() override;
    HRESULT state() const override;
    unsigned take(float* out, unsigned most, bool* gap) override;

private:
    PulseSampleStream(PulseDevice& device, PulseConnection& connection, const MeterSource& source);
    ~PulseSampleStream();
    void put(const float* samples, std::size_t frames);

    template <auto callback, class Owner>
    friend struct Guarded;
    void callbackDone() {}
    void callbackFailed() noexcept { fail(); }
    static void onState(pa_stream* stream, void* self);
    static void onRead(pa_stream* stream, std::size_t bytes, void* self);

    PulseDevice& device_;
    PulseConnection& connection_;
    const MeterSource& source_;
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
