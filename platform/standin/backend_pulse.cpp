// The backend over a PulseAudio server, and over PipeWire through
// pipewire-pulse: the default sink at the time of GetDefaultAudioEndpoint is
// the device, its volume and mute state are the endpoint volume, and its
// monitor source feeds the meter.
//
// While a notification client is registered, a watcher with a connection of
// its own reports changes of the server's default sink and the loss and
// return of the server (see PulseWatcher).
//
// A pa_threaded_mainloop runs the connection on its own thread. A sink
// subscription keeps the measured sink's volume and mute state current, and
// a record stream on the sink's monitor source feeds the meter; it is corked
// while no stream plays into the sink. Everything the callers read is kept
// in atomics by that thread, so no call waits for the server: only open()
// and startMeter() talk to it, with a bounded wait.
#include <pulse/channelmap.h>
#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/proplist.h>
#include <pulse/rtclock.h>
#include <pulse/sample.h>
#include <pulse/stream.h>
#include <pulse/subscribe.h>
#include <pulse/thread-mainloop.h>
#include <pulse/timeval.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>

#include "platform/standin/backend.h"
#include "platform/standin/pulse_levels.h"

namespace {

class PulseDevice final : public StandinDevice {
public:
    // Connects with libpulse's own server lookup (no server name of ours,
    // no autospawn) and fixes the server's default sink as the measured
    // device. Null when no server answers within the budget or it has no
    // default sink. The caller holds the one reference.
    static PulseDevice* open(std::chrono::milliseconds budget);

    PulseDevice(const PulseDevice&) = delete;
    PulseDevice& operator=(const PulseDevice&) = delete;

    void addRef() override { references_.fetch_add(1, std::memory_order_relaxed); }
    // The last release stops the server thread and disconnects.
    void release() override;

    HRESULT state() const override { return usable() ? S_OK : AUDCLNT_E_DEVICE_INVALIDATED; }
    unsigned channelCount() const override { return channels_; }
    StandinVolumeRange volumeRange() const override {
        return {pulse_levels::kMinDb, pulse_levels::kMaxDb, pulse_levels::kIncrementDb};
    }
    float channelLevelDb(unsigned channel) const override;
    bool muted() const override { return muted_.load(std::memory_order_relaxed); }

    // Starts the monitor record stream once; later calls find it running.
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

    bool connect(std::chrono::milliseconds budget);
    bool waitFor(pa_operation* operation);
    void shutdown();
    void takeSinkInfo(const pa_sink_info& info);
    void countPlayingInputs();
    void corkWhileNothingPlays();
    void takeMonitorData(pa_stream* stream);
    unsigned holdAfterVolumeChange() const;

    static void onContextState(pa_context* context, void* self);
    static void onDeadline(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self);
    static void onServerInfo(pa_context*, const pa_server_info* info, void* self);
    static void onFirstSinkInfo(pa_context*, const pa_sink_info* info, int eol, void* self);
    static void onSinkInfo(pa_context*, const pa_sink_info* info, int eol, void* self);
    static void onSinkInputInfo(pa_context*, const pa_sink_input_info* info, int eol, void* self);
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

    // The meter stream is corked while no stream plays into the sink, so
    // that an idle sink can suspend (PipeWire keeps a sink with a listening
    // monitor running, whatever the stream's flags say).
    std::atomic<bool> corked_{false};

    // The server thread's own.
    bool inputsPlaying_ = false;
    unsigned playingCount_ = 0;
    static constexpr unsigned kMaxHoldPeriods = 50;
    pulse_levels::PeriodPeaks periods_;
    float lastPeaks_[PA_CHANNELS_MAX] = {};
    unsigned holdPeriods_ = 0;
};

// Holds the mainloop lock for one scope of the calling thread.
class LoopLock {
public:
    explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
    ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

private:
    pa_threaded_mainloop* loop_;
};

// Ends a connection run on its own mainloop thread: callbacks off, the
// stream and the context disconnected, the thread stopped (nothing of ours
// runs on it afterwards), everything freed. Each part may be null.
void endConnection(pa_threaded_mainloop*& loop, pa_context*& context, pa_stream*& stream) {
    if (!loop) return;
    {
        LoopLock lock(loop);
        if (stream) {
            pa_stream_set_state_callback(stream, nullptr, nullptr);
            pa_stream_set_read_callback(stream, nullptr, nullptr);
            if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) pa_stream_disconnect(stream);
        }
        if (context) {
            pa_context_set_state_callback(context, nullptr, nullptr);
            pa_context_set_subscribe_callback(context, nullptr, nullptr);
            if (PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) pa_context_disconnect(context);
        }
    }
    pa_threaded_mainloop_stop(loop);
    if (stream) pa_stream_unref(stream);
    if (context) pa_context_unref(context);
    pa_threaded_mainloop_free(loop);
    stream = nullptr;
    context = nullptr;
    loop = nullptr;
}

std::int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A meter that has seen no period for this long reads silence: the sink is
// suspended (nothing plays) or the server has stopped sending.
constexpr std::int64_t kStaleNs = 250'000'000;

PulseDevice* self(void* userdata) { return static_cast<PulseDevice*>(userdata); }

PulseDevice* PulseDevice::open(std::chrono::milliseconds budget) {
    auto* device = new (std::nothrow) PulseDevice();
    if (!device) return nullptr;
    if (!device->connect(budget)) {
        device->release();
        return nullptr;
    }
    return device;
}

void PulseDevice::release() {
    if (references_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

PulseDevice::~PulseDevice() { shutdown(); }

bool PulseDevice::connect(std::chrono::milliseconds budget) {
    for (auto& volume : volumes_) volume.store(PA_VOLUME_NORM, std::memory_order_relaxed);

    loop_ = pa_threaded_mainloop_new();
    if (!loop_) return false;
    pa_threaded_mainloop_set_name(loop_, "sondrel-pulse");

    pa_proplist* properties = pa_proplist_new();
    if (!properties) return false;
    pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, "Sondrel");
    pa_proplist_sets(properties, PA_PROP_APPLICATION_ID, "sondrel.meter");
    context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop_), "Sondrel", properties);
    pa_proplist_free(properties);
    if (!context_) return false;
    pa_context_set_state_callback(context_, &PulseDevice::onContextState, this);

    if (pa_threaded_mainloop_start(loop_) < 0) return false;

    LoopLock lock(loop_);
    // No server name: libpulse looks for the server as every client does.
    // No autospawn: measuring must not start a server.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;

    const auto budgetUs = std::chrono::duration_cast<std::chrono::microseconds>(budget).count();
    pa_time_event* deadline =
        pa_context_rttime_new(context_, pa_rtclock_now() + static_cast<pa_usec_t>(budgetUs),
                              &PulseDevice::onDeadline, this);
    if (!deadline) return false;
    struct DeadlineGuard {
        pa_mainloop_api* api;
        pa_time_event* event;
        ~DeadlineGuard() { api->time_free(event); }
    } deadlineGuard{pa_threaded_mainloop_get_api(loop_), deadline};

    for (;;) {
        const pa_context_state_t state = pa_context_get_state(context_);
        if (state == PA_CONTEXT_READY) break;
        if (!PA_CONTEXT_IS_GOOD(state) || timedOut_) return false;
        pa_threaded_mainloop_wait(loop_);
    }

    // Subscribing before the first sink read means no change between the
    // two goes unseen: the server answers requests in order.
    pa_operation* subscribed = pa_context_subscribe(
        context_, static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SINK_INPUT),
        nullptr, nullptr);
    if (!subscribed) return false;
    pa_operation_unref(subscribed);
    pa_context_set_subscribe_callback(context_, &PulseDevice::onSinkEvent, this);

    if (!waitFor(pa_context_get_server_info(context_, &PulseDevice::onServerInfo, this))) return false;
    if (defaultSinkName_.empty()) return false;
    if (!waitFor(pa_context_get_sink_info_by_name(context_, defaultSinkName_.c_str(),
                                                  &PulseDevice::onFirstSinkInfo, this)))
        return false;
    if (!sinkFound_) return false;
    if (!waitFor(pa_context_get_sink_input_info_list(context_, &PulseDevice::onSinkInputInfo, this))) return false;

    usable_.store(true, std::memory_order_release);
    return true;
}

bool PulseDevice::waitFor(pa_operation* operation) {
    if (!operation) return false;
    while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING && !timedOut_ &&
           PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)))
        pa_threaded_mainloop_wait(loop_);
    const bool done = pa_operation_get_state(operation) == PA_OPERATION_DONE;
    if (!done) pa_operation_cancel(operation);
    pa_operation_unref(operation);
    return done;
}

void PulseDevice::shutdown() {
    usable_.store(false, std::memory_order_release);
    endConnection(loop_, context_, stream_);
}

float PulseDevice::channelLevelDb(unsigned channel) const {
    if (channel >= PA_CHANNELS_MAX) return pulse_levels::kMinDb;
    return pulse_levels::levelDb(volumes_[channel].load(std::memory_order_relaxed));
}

HRESULT PulseDevice::startMeter() {
    LoopLock lock(loop_);
    if (!usable()) return AUDCLNT_E_DEVICE_INVALIDATED;
    if (stream_) return meterState();

    pa_sample_spec recordSpec = sampleSpec_;
    recordSpec.format = PA_SAMPLE_FLOAT32NE;
    pa_proplist* properties = pa_proplist_new();
    if (!properties) return E_OUTOFMEMORY;
    pa_proplist_sets(properties, PA_PROP_MEDIA_NAME, "Sondrel peak meter");
    stream_ = pa_stream_new_with_proplist(context_, "Sondrel peak meter", &recordSpec, &channelMap_, properties);
    pa_proplist_free(properties);
    if (!stream_) return E_FAIL;
    periods_.reset(channels_, recordSpec.rate / pulse_levels::kPeriodsPerSecond);
    pa_stream_set_state_callback(stream_, &PulseDevice::onStreamState, this);
    pa_stream_set_read_callback(stream_, &PulseDevice::onStreamRead, this);

    pa_buffer_attr attributes;
    std::memset(&attributes, 0xff, sizeof attributes);  // (uint32_t)-1: the server's choice
    attributes.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(1'000'000 / pulse_levels::kPeriodsPerSecond, &recordSpec));
    // Stay on this sink's monitor (the device fixed at load), ask for 10 ms
    // fragments of the samples themselves (the server's peak detection,
    // measured, costs as much and gives no better numbers), and let an idle
    // sink suspend as if we were not listening; PipeWire ignores that flag,
    // hence the cork while nothing plays. Timing updates keep the latency
    // known for holdAfterVolumeChange.
    auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE |
                                                PA_STREAM_DONT_INHIBIT_AUTO_SUSPEND | PA_STREAM_INTERPOLATE_TIMING |
                                                PA_STREAM_AUTO_TIMING_UPDATE);
    if (!inputsPlaying_) flags = static_cast<pa_stream_flags_t>(flags | PA_STREAM_START_CORKED);
    corked_.store(!inputsPlaying_, std::memory_order_relaxed);
    if (pa_stream_connect_record(stream_, monitorName_.c_str(), &attributes, flags) < 0) {
        meterFailed_.store(true, std::memory_order_release);
        return E_FAIL;
    }
    return S_OK;
}

HRESULT PulseDevice::meterState() const {
    if (!usable() || meterFailed_.load(std::memory_order_acquire)) return AUDCLNT_E_DEVICE_INVALIDATED;
    return S_OK;
}

void PulseDevice::peaks(float* values) const {
    const std::int64_t stamp = snapshot_.read(values, channels_);
    if (stamp == 0 || nowNs() - stamp > kStaleNs || corked_.load(std::memory_order_relaxed))
        for (unsigned i = 0; i < channels_; ++i) values[i] = 0.0f;
}

void PulseDevice::takeSinkInfo(const pa_sink_info& info) {
    bool volumeChanged = false;
    for (unsigned i = 0; i < info.volume.channels && i < PA_CHANNELS_MAX; ++i) {
        const pa_volume_t volume = info.volume.values[i];
        if (volumes_[i].exchange(volume, std::memory_order_relaxed) != volume) volumeChanged = true;
    }
    muted_.store(info.mute != 0, std::memory_order_relaxed);
    if (volumeChanged && stream_) holdPeriods_ = holdAfterVolumeChange();  // counted from now
}

// The monitor data that arrives just after a volume change was rendered
// before it, at the old volume. Divided by the new one it would show a jump
// (a 0.5 tone read as 1.0 for a period after a step down by 6 dB) that the
// meter's fall-off would then stretch out. The signal before the volume has
// not changed, so the meter keeps showing the last periods' peaks for as long
// as the data in transit is old: the stream's latency and two periods more.
unsigned PulseDevice::holdAfterVolumeChange() const {
    constexpr pa_usec_t kPeriodUs = 1'000'000 / pulse_levels::kPeriodsPerSecond;
    pa_usec_t latency = 0;
    int negative = 0;
    if (pa_stream_get_latency(stream_, &latency, &negative) < 0 || negative) latency = 0;
    const pa_usec_t periods = (latency + kPeriodUs - 1) / kPeriodUs + 2;
    return static_cast<unsigned>(periods > kMaxHoldPeriods ? kMaxHoldPeriods : periods);
}

void PulseDevice::takeMonitorData(pa_stream* stream) {
    const unsigned channels = periods_.channels();
    auto publish = [&](const float* monitorPeaks) {
        const bool muted = muted_.load(std::memory_order_relaxed);
        // Silence needs no holding: a signal that begins is shown at once.
        const bool showing = std::any_of(lastPeaks_, lastPeaks_ + channels, [](float peak) { return peak > 0.0f; });
        if (holdPeriods_ > 0 && !muted && showing) {
            --holdPeriods_;
        } else {
            if (!showing) holdPeriods_ = 0;
            for (unsigned i = 0; i < channels; ++i)
                lastPeaks_[i] = pulse_levels::preVolumePeak(
                    monitorPeaks[i], volumes_[i].load(std::memory_order_relaxed), muted, volumeInMonitor_);
        }
        snapshot_.publish(lastPeaks_, channels, nowNs());
    };
    while (pa_stream_readable_size(stream) > 0) {
        const void* data = nullptr;
        std::size_t bytes = 0;
        if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
        const std::size_t samples = bytes / sizeof(float);
        if (data)
            periods_.feed(static_cast<const float*>(data), samples, publish);
        else
            periods_.feedSilence(samples, publish);  // a hole in the stream
        pa_stream_drop(stream);
    }
}

// Callbacks: on the server thread, with the mainloop lock held.

void PulseDevice::onContextState(pa_context* context, void* userdata) {
    PulseDevice* device = self(userdata);
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) device->usable_.store(false, std::memory_order_release);
    pa_threaded_mainloop_signal(device->loop_, 0);
}

void PulseDevice::onDeadline(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
    PulseDevice* device = self(userdata);
    device->timedOut_ = true;
    pa_threaded_mainloop_signal(device->loop_, 0);
}

void PulseDevice::onServerInfo(pa_context*, const pa_server_info* info, void* userdata) {
    PulseDevice* device = self(userdata);
    if (info) {
        device->defaultSinkName_ = info->default_sink_name ? info->default_sink_name : "";
    }
    pa_threaded_mainloop_signal(device->loop_, 0);
}

void PulseDevice::onFirstSinkInfo(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
    PulseDevice* device = self(userdata);
    if (eol == 0 && info && !device->sinkFound_ && info->sample_spec.channels > 0 && info->monitor_source_name) {
        device->sinkFound_ = true;
        device->sinkIndex_ = info->index;
        device->channels_ = info->sample_spec.channels;
        device->sampleSpec_ = info->sample_spec;
        device->channelMap_ = info->channel_map;
        device->monitorName_ = info->monitor_source_name;
        device->volumeInMonitor_ = pulse_levels::monitorAfterVolume(
            pa_proplist_gets(info->proplist, pulse_levels::kMonitorChannelVolumes),
            pa_proplist_contains(info->proplist, "node.name") == 1, (info->flags & PA_SINK_HW_VOLUME_CTRL) != 0);
        device->takeSinkInfo(*info);
    }
    pa_threaded_mainloop_signal(device->loop_, 0);
}

void PulseDevice::onSinkInfo(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
    PulseDevice* device = self(userdata);
    if (eol == 0 && info && info->index == device->sinkIndex_) device->takeSinkInfo(*info);
}

// Counts the uncorked streams that play into the measured sink; the last
// answer of the list decides the meter stream's cork. Lists are answered
// in order, one after the other, so one counter serves them all.
void PulseDevice::countPlayingInputs() {
    if (pa_operation* list = pa_context_get_sink_input_info_list(context_, &PulseDevice::onSinkInputInfo, this))
        pa_operation_unref(list);
}

void PulseDevice::onSinkInputInfo(pa_context*, const pa_sink_input_info* info, int eol, void* userdata) {
    PulseDevice* device = self(userdata);
    if (eol == 0) {
        if (info && info->sink == device->sinkIndex_ && !info->corked) ++device->playingCount_;
        return;
    }
    device->inputsPlaying_ = device->playingCount_ > 0;
    device->playingCount_ = 0;
    device->corkWhileNothingPlays();
    pa_threaded_mainloop_signal(device->loop_, 0);
}

void PulseDevice::corkWhileNothingPlays() {
    if (!stream_ || pa_stream_get_state(stream_) != PA_STREAM_READY) return;
    const bool cork = !inputsPlaying_;
    if (cork == corked_.load(std::memory_order_relaxed)) return;
    if (pa_operation* corking = pa_stream_cork(stream_, cork ? 1 : 0, nullptr, nullptr)) pa_operation_unref(corking);
    corked_.store(cork, std::memory_order_relaxed);
    // A period begun before the cork ends with it, and the meter starts
    // again from silence.
    periods_.reset(channels_, periods_.framesPerPeriod());
    std::fill(std::begin(lastPeaks_), std::end(lastPeaks_), 0.0f);
    holdPeriods_ = 0;
}

void PulseDevice::onSinkEvent(pa_context* context, pa_subscription_event_type_t type, std::uint32_t index,
                            void* userdata) {
    PulseDevice* device = self(userdata);
    const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    if (facility == PA_SUBSCRIPTION_EVENT_SINK_INPUT) {
        device->countPlayingInputs();
        return;
    }
    if (facility != PA_SUBSCRIPTION_EVENT_SINK) return;
    if (device->sinkIndex_ == PA_INVALID_INDEX || index != device->sinkIndex_) return;
    switch (type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) {
    case PA_SUBSCRIPTION_EVENT_REMOVE:
        device->usable_.store(false, std::memory_order_release);
        break;
    case PA_SUBSCRIPTION_EVENT_CHANGE:
        // The volume may have changed: hold the meter already, since the
        // first data at the new volume can come before the sink's new state.
        if (device->stream_) device->holdPeriods_ = std::max(device->holdPeriods_, device->holdAfterVolumeChange());
        if (pa_operation* read = pa_context_get_sink_info_by_index(context, index, &PulseDevice::onSinkInfo, device))
            pa_operation_unref(read);
        break;
    default:
        break;
    }
}

void PulseDevice::onStreamState(pa_stream* stream, void* userdata) {
    PulseDevice* device = self(userdata);
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (!PA_STREAM_IS_GOOD(state)) device->meterFailed_.store(true, std::memory_order_release);
    // A stream that began playing while this one connected.
    if (state == PA_STREAM_READY) device->corkWhileNothingPlays();
}

void PulseDevice::onStreamRead(pa_stream* stream, std::size_t, void* userdata) {
    self(userdata)->takeMonitorData(stream);
}

// Watches the server for the enumerator's notification clients: reports a
// change of the default sink's name, the loss of the server, and its return.
// A lost or absent server is tried again every kRetryDelay on the watcher's
// own thread, so no caller ever waits for it.
class PulseWatcher final : public StandinWatcher {
public:
    static PulseWatcher* start(StandinWatchSink& sink);
    void stop() override;

private:
    static constexpr pa_usec_t kRetryDelayUs = 200'000;

    explicit PulseWatcher(StandinWatchSink& sink) : sink_(sink) {}
    ~PulseWatcher() = default;

    // On the watcher's thread with the mainloop lock held, as are all below.
    void connect();
    void retryLater();
    void askDefaultSink();

    static void onState(pa_context* context, void* self);
    static void onEvent(pa_context*, pa_subscription_event_type_t type, std::uint32_t, void* self);
    static void onServerInfo(pa_context*, const pa_server_info* info, void* self);
    static void onRetry(pa_mainloop_api* api, pa_time_event* event, const struct timeval*, void* self);

    StandinWatchSink& sink_;
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_time_event* retry_ = nullptr;
    bool stopping_ = false;
    bool ready_ = false;
    // The server was absent or lost since the last report: its (re)appearance
    // is a change too.
    bool missed_ = false;
    bool sinkKnown_ = false;
    std::string defaultSink_;
};

PulseWatcher* PulseWatcher::start(StandinWatchSink& sink) {
    auto* watcher = new (std::nothrow) PulseWatcher(sink);
    if (!watcher) return nullptr;
    watcher->loop_ = pa_threaded_mainloop_new();
    if (!watcher->loop_) {
        delete watcher;
        return nullptr;
    }
    pa_threaded_mainloop_set_name(watcher->loop_, "sondrel-watch");
    if (pa_threaded_mainloop_start(watcher->loop_) < 0) {
        pa_threaded_mainloop_free(watcher->loop_);
        delete watcher;
        return nullptr;
    }
    LoopLock lock(watcher->loop_);
    watcher->connect();
    return watcher;
}

void PulseWatcher::stop() {
    {
        LoopLock lock(loop_);
        stopping_ = true;
        if (retry_) pa_threaded_mainloop_get_api(loop_)->time_free(retry_);
        retry_ = nullptr;
    }
    pa_stream* noStream = nullptr;
    endConnection(loop_, context_, noStream);  // no report runs afterwards
    delete this;
}

void PulseWatcher::connect() {
    if (context_) {
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_set_subscribe_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
    }
    ready_ = false;
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Sondrel watch");
    if (!context_) return retryLater();
    pa_context_set_state_callback(context_, &PulseWatcher::onState, this);
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) retryLater();
}

void PulseWatcher::retryLater() {
    if (stopping_ || retry_) return;
    missed_ = true;
    struct timeval when;
    pa_gettimeofday(&when);
    pa_timeval_add(&when, kRetryDelayUs);
    retry_ = pa_threaded_mainloop_get_api(loop_)->time_new(pa_threaded_mainloop_get_api(loop_), &when,
                                                            &PulseWatcher::onRetry, this);
}

void PulseWatcher::askDefaultSink() {
    if (pa_operation* ask = pa_context_get_server_info(context_, &PulseWatcher::onServerInfo, this))
        pa_operation_unref(ask);
}

void PulseWatcher::onState(pa_context* context, void* userdata) {
    auto* watcher = static_cast<PulseWatcher*>(userdata);
    switch (pa_context_get_state(context)) {
    case PA_CONTEXT_READY: {
        watcher->ready_ = true;
        pa_context_set_subscribe_callback(context, &PulseWatcher::onEvent, watcher);
        const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SINK);
        if (pa_operation* subscribed = pa_context_subscribe(context, mask, nullptr, nullptr))
            pa_operation_unref(subscribed);
        watcher->askDefaultSink();
        break;
    }
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
        if (watcher->stopping_) break;
        if (watcher->ready_) {
            // The server has gone: the device goes with it.
            watcher->ready_ = false;
            watcher->sink_.defaultDeviceChanged();
        }
        watcher->retryLater();  // the context is replaced there, outside its own callback
        break;
    default:
        break;
    }
}

void PulseWatcher::onEvent(pa_context*, pa_subscription_event_type_t type, std::uint32_t, void* userdata) {
    // A new default, or a sink that came or went (which may move the default).
    const unsigned facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    if (facility == PA_SUBSCRIPTION_EVENT_SERVER || facility == PA_SUBSCRIPTION_EVENT_SINK)
        static_cast<PulseWatcher*>(userdata)->askDefaultSink();
}

void PulseWatcher::onServerInfo(pa_context*, const pa_server_info* info, void* userdata) {
    auto* watcher = static_cast<PulseWatcher*>(userdata);
    if (!info || watcher->stopping_) return;
    const std::string sink = info->default_sink_name ? info->default_sink_name : "";
    const bool changed = watcher->missed_ || (watcher->sinkKnown_ && sink != watcher->defaultSink_);
    watcher->missed_ = false;
    watcher->sinkKnown_ = true;
    watcher->defaultSink_ = sink;
    if (changed) watcher->sink_.defaultDeviceChanged();
}

void PulseWatcher::onRetry(pa_mainloop_api* api, pa_time_event* event, const struct timeval*, void* userdata) {
    auto* watcher = static_cast<PulseWatcher*>(userdata);
    api->time_free(event);
    watcher->retry_ = nullptr;
    if (!watcher->stopping_) watcher->connect();
}

// Connecting and finding the default sink may take this long at most.
constexpr std::chrono::milliseconds kConnectBudget{750};

}  // namespace

extern const StandinBackend pulseBackend = {
    "pulse", []() -> StandinDevice* { return PulseDevice::open(kConnectBudget); },
    [](StandinWatchSink& sink) -> StandinWatcher* { return PulseWatcher::start(sink); }};
