// The PulseAudio backend's device: a sink (the server's default at the
// time of open(), or one by name) whose volume and mute state are the
// endpoint volume and whose monitor source feeds the meter; or, for
// recording, a source (the default or one by name) read itself, with its
// own volume and mute state. The name is the device's ID, its description
// its friendly name.
//
// A pa_threaded_mainloop runs the connection on its own thread. A sink
// subscription keeps the measured sink's volume and mute state current, and
// a record stream on the sink's monitor source feeds the meter; it exists
// only while a stream plays into the sink (a source's, while it is metered).
// Everything the callers read is kept
// in atomics by that thread, so no call waits for the server: only open()
// and startMeter() talk to it, with a bounded wait.
//
// open() waits on a clock and a condition of its own, not on the mainloop:
// libpulse can report a started loop whose thread could not be created, and
// a timer on that thread would then never fire. Every callback is
// registered through guarded, which wakes open() after it, and keeps an
// exception from leaving it into libpulse (C code, which cannot unwind):
// one that throws ends the device.
#pragma once

#include <pulse/channelmap.h>
#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/mainloop-api.h>
#include <pulse/sample.h>
#include <pulse/stream.h>
#include <pulse/subscribe.h>
#include <pulse/thread-mainloop.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/standin/backend.h"
#include "platform/standin/peak_snapshot.h"
#include "platform/standin/period_peaks.h"
#include "platform/standin/pulse_connection.h"

namespace pulse_backend {

class PulseDevice final : public StandinDevice {
public:
    // Connects with libpulse's own server lookup (no server name of ours,
    // no autospawn) and fixes the sink (capture: the source) of that name,
    // or the server's default one for a null or empty name, as the measured
    // device. Null when no server answers within the budget or it has no
    // such device. The caller holds the one reference.
    static PulseDevice* open(std::chrono::milliseconds budget, bool capture, const char* name);
    // The server's sinks, or its sources that are no monitors, into names
    // (see StandinBackend::listDevices).
    static unsigned list(std::chrono::milliseconds budget, bool capture, StandinDeviceName* names, unsigned room);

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
    bool muted() const override { return muted_.load(std::memory_order_relaxed); }

    // Starts the meter once; later calls find it running. The monitor record
    // stream runs while a stream plays into the sink.
    HRESULT startMeter() override;
    HRESULT meterState() const override;
    // The pre-volume peaks of the latest metering period.
    void peaks(float* values) const override;
    DWORD meterHardwareMask() const override { return 0; }  // a software meter

private:
    PulseDevice() = default;
    ~PulseDevice();

    // The connection is up and the measured sink still exists.
    bool usable() const { return usable_.load(std::memory_order_acquire); }

    bool connectContext(std::chrono::milliseconds budget);
    bool connect(std::chrono::milliseconds budget, const char* name);
    bool waitForCallback();
    bool waitFor(pa_operation* operation);
    void callbackDone();
    void callbackFailed() noexcept;
    void shutdown();
    void takeLevels(const pa_cvolume& volume, int mute);
    void takeFirstDevice(std::uint32_t index, const pa_sample_spec& spec, const pa_channel_map& map, const char* name,
                         const char* description);
    void countPlayingInputs();
    // For the watchers: the server's defaults (see pulse_watcher.h).
    void askDefaults();
    void meterWhileInputsPlay();
    bool connectMeterStream();
    void disconnectMeterStream();
    void takeMonitorData(pa_stream* stream);
    void watchSilence(const float* monitorPeaks, bool muted);
    unsigned holdAfterVolumeChange() const;

    template <auto callback, class Owner>
    friend struct Guarded;
    static void onContextState(pa_context* context, void* self);
    static void onServerInfo(pa_context*, const pa_server_info* info, void* self);
    static void onDefaultsInfo(pa_context*, const pa_server_info* info, void* self);
    static void onFirstSinkInfo(pa_context*, const pa_sink_info* info, int eol, void* self);
    static void onSinkInfo(pa_context*, const pa_sink_info* info, int eol, void* self);
    static void onFirstSourceInfo(pa_context*, const pa_source_info* info, int eol, void* self);
    static void onSourceInfo(pa_context*, const pa_source_info* info, int eol, void* self);
    static void onListedSink(pa_context*, const pa_sink_info* info, int eol, void* self);
    static void onListedSource(pa_context*, const pa_source_info* info, int eol, void* self);
    static void onSinkInputInfo(pa_context*, const pa_sink_input_info* info, int eol, void* self);
    static void onSinkEvent(pa_context* context, pa_subscription_event_type_t type, std::uint32_t index,
                            void* self);
    static void onStreamState(pa_stream* stream, void* self);
    static void onStreamRead(pa_stream* stream, std::size_t bytes, void* self);
    static void onReconnectMeter(pa_mainloop_api*, void* self);

    std::atomic<int> references_{1};

    // How open() waits for the callbacks: a count of their wake-ups, and the
    // time by which open() gives up, on the opening thread's own clock.
    std::mutex wakeMutex_;
    std::condition_variable woken_;
    std::uint64_t wakeups_ = 0;
    std::chrono::steady_clock::time_point deadline_;

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;

    // Touched only under the mainloop lock while open() runs.
    bool failed_ = false;  // a callback could not do its work
    bool sinkFound_ = false;
    std::string wantedName_;  // the sink or source to open
    // A listing's room, and how much of it is written.
    StandinDeviceName* listed_ = nullptr;
    unsigned listRoom_ = 0;
    unsigned listCount_ = 0;

    // Fixed once open() has found the sink or source.
    bool capture_ = false;
    std::string deviceName_;
    std::string description_;
    std::uint32_t sinkIndex_ = PA_INVALID_INDEX;
    unsigned channels_ = 0;
    pa_sample_spec sampleSpec_{};
    pa_channel_map channelMap_{};
    std::string monitorName_;
    // Whether the monitor carries the signal after the sink volume.
    bool volumeInMonitor_ = true;
    // From what peak on the monitor has clipped; 0 when it does not clip.
    float monitorClipLevel_ = 0.0f;

    // Kept current by the server thread, read by any caller.
    std::atomic<bool> usable_{false};
    std::atomic<bool> meterFailed_{false};
    std::atomic<std::uint32_t> volumes_[PA_CHANNELS_MAX];
    std::atomic<bool> muted_{false};
    standin::PeakSnapshot<PA_CHANNELS_MAX> snapshot_;

    // The server thread's own.
    bool meterWanted_ = false;  // startMeter() has run
    bool inputsPlaying_ = false;
    unsigned playingCount_ = 0;
    static constexpr unsigned kMaxHoldPeriods = 50;
    standin::PeriodPeaks<PA_CHANNELS_MAX> periods_;
    float lastPeaks_[PA_CHANNELS_MAX] = {};
    unsigned holdPeriods_ = 0;
    // Watching for a monitor stream left silent by a change of the sink.
    unsigned silenceReconnectsLeft_ = 0;
    unsigned silentPeriods_ = 0;
    bool reconnectPending_ = false;
    // Counted as a host by the watchers (see pulse_watcher.h).
    bool hosting_ = false;
};

}  // namespace pulse_backend
