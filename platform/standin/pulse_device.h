// The PulseAudio backend's device: a sink (the server's default at the
// time of open(), or one by name) whose volume and mute state are the
// endpoint volume and whose monitor source feeds the meter; or, for
// recording, a source (the default or one by name) read itself, with its
// own volume and mute state. The name is the device's ID, its description
// its friendly name.
//
// The device holds one connection (pulse_connection.h). A sink
// subscription keeps the measured sink's volume and mute state current, and
// the meter stream (pulse_meter_stream.h) runs only while a stream plays
// into the sink (a source's, while it is metered). Everything the callers
// read is kept in atomics by the server thread, so no call waits for the
// server: only open() and startMeter() talk to it, with a bounded wait.
// Every callback is registered through guarded, which wakes open() after
// it, and keeps an exception from leaving it into libpulse (C code, which
// cannot unwind): one that throws ends the device.
//
// While connected, a device is a host of the backend's watchers
// (pulse_watcher.h), handed to it at open: it tells them that it came and
// went, passes them the server's defaults, and asks for those when a watch
// begins.
#pragma once

#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/subscribe.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/standin/backend.h"
#include "platform/standin/pulse_connection.h"
#include "platform/standin/pulse_meter_stream.h"
#include "platform/standin/pulse_watcher.h"

namespace pulse_backend {

class PulseSampleStream;

class PulseDevice final : public StandinDevice, public PulseHost {
public:
    // Connects and fixes the sink (capture: the source) of that name, or the
    // server's default one for a null or empty name, as the measured device,
    // a host of watchers. Null when no server answers within the budget or
    // it has no such device. The caller holds the one reference.
    static PulseDevice* open(std::chrono::milliseconds budget, bool capture, const char* name,
                             PulseWatchers& watchers);

    PulseDevice(const PulseDevice&) = delete;
    PulseDevice& operator=(const PulseDevice&) = delete;

    void addRef() override { references_.fetch_add(1, std::memory_order_relaxed); }
    // The last release stops the server thread and disconnects.
    void release() override;

    HRESULT state() const override { return usable() ? S_OK : AUDCLNT_E_DEVICE_INVALIDATED; }
    const char* id() const override { return deviceName_.c_str(); }
    const char* friendlyName() const override { return description_.c_str(); }
    unsigned channelCount() const override { return channels_; }
    StandinVolumeRange volumeRange() const override;
    float channelLevelDb(unsigned channel) const override;
    bool muted() const override { return levels_.muted.load(std::memory_order_relaxed); }

    // Starts the meter once; later calls find it running. The meter stream
    // runs while a stream plays into the sink.
    HRESULT startMeter() override;
    HRESULT meterState() const override;
    void peaks(float* values) const override { meter_.peaks(values); }
    DWORD meterHardwareMask() const override { return 0; }  // a software meter
    // A record stream of the meter's source in the samples themselves.
    StandinSampleStream* openSamples() override;
    // A sample stream joins (true: it is connected while inputs play, from
    // now on) or leaves (its record stream ended); under the mainloop lock.
    bool hostSamples(PulseSampleStream* samples);
    void leaveSamples(PulseSampleStream* samples);

    // Whether the watchers know this device as the default of its flow; if
    // so it asks the server for the defaults again, so that a default read
    // before another that had already been reported (answers of two
    // connections can cross) is put right by a report of its own.
    bool isKnownDefault();

    // For the watchers: held only while references remain, and asked on
    // this connection.
    bool holdForWatchers() override;
    void releaseForWatchers() override { release(); }
    bool askDefaultsForWatchers() override;

private:
    PulseDevice(bool capture, PulseWatchers& watchers) : capture_(capture), watchers_(watchers) {}
    ~PulseDevice();

    // The connection is up and the measured device still exists.
    bool usable() const { return usable_.load(std::memory_order_acquire); }

    bool connect(std::chrono::milliseconds budget, const char* name);
    void shutdown();
    void takeLevels(const pa_cvolume& volume, int mute);
    void takeFirstDevice(std::uint32_t index, const pa_sample_spec& sampleSpec, const pa_channel_map& map, const char* name,
                         const char* description);
    void countPlayingInputs();
    // For the watchers: the server's defaults; false when it cannot ask.
    bool askDefaults();
    void meterWhileInputsPlay();
    bool connectMeter();

    template <auto callback, class Owner>
    friend struct Guarded;
    void callbackDone() { connection_.wake(); }
    void callbackFailed() noexcept;
    static void onLost(void* self) noexcept;
    static void onServerInfo(pa_context*, const pa_server_info* info, void* self);
    static void onDefaultsInfo(pa_context*, const pa_server_info* info, void* self);
    static void onFirstSinkInfo(pa_context*, const pa_sink_info* info, int eol, void* self);
    static void onSinkInfo(pa_context*, const pa_sink_info* info, int eol, void* self);
    static void onFirstSourceInfo(pa_context*, const pa_source_info* info, int eol, void* self);
    static void onSourceInfo(pa_context*, const pa_source_info* info, int eol, void* self);
    static void onSinkInputInfo(pa_context*, const pa_sink_input_info* info, int eol, void* self);
    static void onSinkEvent(pa_context* context, pa_subscription_event_type_t type, std::uint32_t index,
                            void* self);

    std::atomic<int> references_{1};
    const bool capture_;
    PulseWatchers& watchers_;
    PulseConnection connection_;

    // Touched only under the mainloop lock while open() runs.
    bool found_ = false;
    std::string wantedName_;  // the sink or source to open

    // Fixed once open() has found the sink or source.
    std::string deviceName_;
    std::string description_;
    std::uint32_t index_ = PA_INVALID_INDEX;
    unsigned channels_ = 0;
    MeterSource meterSource_;

    // Kept current by the server thread, read by any caller.
    std::atomic<bool> usable_{false};
    DeviceLevels levels_;
    PulseMeterStream meter_{meterSource_, levels_};

    // The server thread's own.
    bool meterWanted_ = false;  // startMeter() has run
    std::vector<PulseSampleStream*> sampleStreams_;
    bool inputsPlaying_ = false;
    unsigned playingCount_ = 0;
    // Counted as a host by the watchers.
    bool hosting_ = false;
};

// The server's sinks, or its sources that are no monitors, into names (see
// StandinBackend::listDevices).
unsigned listPulseDevices(std::chrono::milliseconds budget, bool capture, StandinDeviceName* names, unsigned room);

}  // namespace pulse_backend
