// One connection to the PulseAudio (or PipeWire) server, shared by the
// enumerator, the device and the volume and meter interfaces of the stand-in.
//
// A pa_threaded_mainloop runs the connection on its own thread. A sink
// subscription keeps the measured sink's volume and mute state current, and
// a record stream on the sink's monitor source feeds the meter. Everything the
// callers read is kept in atomics by that thread, so no call waits for the
// server: only open() and startMeter() talk to it, with a bounded wait.
#pragma once

#include <pulse/channelmap.h>
#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/sample.h>
#include <pulse/stream.h>
#include <pulse/subscribe.h>
#include <pulse/thread-mainloop.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "platform/platform.h"
#include "platform/standin/pulse_levels.h"

// What the stand-in answers once the server or the sink has gone: the
// device is no longer usable.
constexpr HRESULT AUDCLNT_E_DEVICE_INVALIDATED = static_cast<HRESULT>(0x88890004u);

class PulseLink {
public:
    // Connects with libpulse's own server lookup (no server name of ours,
    // no autospawn) and fixes the server's default sink as the measured
    // device. Null when no server answers within the budget or it has no
    // default sink. The caller holds the one reference.
    static PulseLink* open(std::chrono::milliseconds budget);

    PulseLink(const PulseLink&) = delete;
    PulseLink& operator=(const PulseLink&) = delete;

    void addRef() { references_.fetch_add(1, std::memory_order_relaxed); }
    // The last release stops the server thread and disconnects.
    void release();

    // The connection is up and the measured sink still exists.
    bool usable() const { return usable_.load(std::memory_order_acquire); }
    unsigned channels() const { return channels_; }

    // The volume interface's reads, from the kept state.
    HRESULT channelLevelDb(unsigned channel, float* levelDb) const;
    HRESULT mute(BOOL* muted) const;

    // Starts the monitor record stream once; later calls find it running.
    HRESULT startMeter();
    // The meter's read: the pre-volume peaks of the latest metering period,
    // one per channel, for exactly channels() channels.
    HRESULT peaks(unsigned count, float* values) const;
    HRESULT meterState() const;

private:
    PulseLink() = default;
    ~PulseLink();

    bool connect(std::chrono::milliseconds budget);
    bool waitFor(pa_operation* operation);
    void shutdown();
    void takeSinkInfo(const pa_sink_info& info);
    void takeMonitorData(pa_stream* stream);
    unsigned holdAfterVolumeChange() const;

    static void onContextState(pa_context* context, void* self);
    static void onDeadline(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self);
    static void onServerInfo(pa_context*, const pa_server_info* info, void* self);
    static void onFirstSinkInfo(pa_context*, const pa_sink_info* info, int eol, void* self);
    static void onSinkInfo(pa_context*, const pa_sink_info* info, int eol, void* self);
    static void onSinkEvent(pa_context* context, pa_subscription_event_type_t type, std::uint32_t index,
                            void* self);
    static void onStreamState(pa_stream* stream, void* self);
    static void onStreamRead(pa_stream* stream, std::size_t bytes, void* self);

    std::atomic<int> references_{1};

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;

    // Touched only under the mainloop lock while open() runs.
    bool timedOut_ = false;
    bool sinkFound_ = false;
    std::string defaultSinkName_;
    std::string serverName_;

    // Fixed once open() has found the sink.
    std::uint32_t sinkIndex_ = PA_INVALID_INDEX;
    unsigned channels_ = 0;
    pa_sample_spec sampleSpec_{};
    pa_channel_map channelMap_{};
    std::string monitorName_;
    // Whether the monitor carries the signal after the sink volume.
    bool volumeInMonitor_ = true;

    // Kept current by the server thread, read by any caller.
    std::atomic<bool> usable_{false};
    std::atomic<bool> meterFailed_{false};
    std::atomic<std::uint32_t> volumes_[PA_CHANNELS_MAX];
    std::atomic<bool> muted_{false};
    pulse_levels::PeakSnapshot snapshot_;

    // The server thread's own.
    static constexpr unsigned kMaxHoldPeriods = 50;
    pulse_levels::PeriodPeaks periods_;
    float lastPeaks_[PA_CHANNELS_MAX] = {};
    unsigned holdPeriods_ = 0;
};
