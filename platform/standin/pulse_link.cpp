#include "platform/standin/pulse_link.h"

#include <pulse/proplist.h>
#include <pulse/rtclock.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace {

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

std::int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A meter that has seen no period for this long reads silence: the sink is
// suspended (nothing plays) or the server has stopped sending.
constexpr std::int64_t kStaleNs = 250'000'000;

PulseLink* self(void* userdata) { return static_cast<PulseLink*>(userdata); }

}  // namespace

PulseLink* PulseLink::open(std::chrono::milliseconds budget) {
    auto* link = new (std::nothrow) PulseLink();
    if (!link) return nullptr;
    if (!link->connect(budget)) {
        link->release();
        return nullptr;
    }
    return link;
}

void PulseLink::release() {
    if (references_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

PulseLink::~PulseLink() { shutdown(); }

bool PulseLink::connect(std::chrono::milliseconds budget) {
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
    pa_context_set_state_callback(context_, &PulseLink::onContextState, this);

    if (pa_threaded_mainloop_start(loop_) < 0) return false;

    LoopLock lock(loop_);
    // No server name: libpulse looks for the server as every client does.
    // No autospawn: measuring must not start a server.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;

    const auto budgetUs = std::chrono::duration_cast<std::chrono::microseconds>(budget).count();
    pa_time_event* deadline =
        pa_context_rttime_new(context_, pa_rtclock_now() + static_cast<pa_usec_t>(budgetUs),
                              &PulseLink::onDeadline, this);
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
    pa_operation* subscribed = pa_context_subscribe(context_, PA_SUBSCRIPTION_MASK_SINK, nullptr, nullptr);
    if (!subscribed) return false;
    pa_operation_unref(subscribed);
    pa_context_set_subscribe_callback(context_, &PulseLink::onSinkEvent, this);

    if (!waitFor(pa_context_get_server_info(context_, &PulseLink::onServerInfo, this))) return false;
    if (defaultSinkName_.empty()) return false;
    if (!waitFor(pa_context_get_sink_info_by_name(context_, defaultSinkName_.c_str(),
                                                  &PulseLink::onFirstSinkInfo, this)))
        return false;
    if (!sinkFound_) return false;

    // PipeWire's monitor ports carry the signal before the channel volumes
    // (unless configured otherwise); PulseAudio's monitor carries it after
    // the software volume, and a sink with hardware volume applies most of it
    // after the monitor, in the device.
    const bool pipewire = serverName_.find("PipeWire") != std::string::npos;
    volumeInMonitor_ = volumeInMonitor_ && !pipewire;
    usable_.store(true, std::memory_order_release);
    return true;
}

bool PulseLink::waitFor(pa_operation* operation) {
    if (!operation) return false;
    while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING && !timedOut_ &&
           PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)))
        pa_threaded_mainloop_wait(loop_);
    const bool done = pa_operation_get_state(operation) == PA_OPERATION_DONE;
    if (!done) pa_operation_cancel(operation);
    pa_operation_unref(operation);
    return done;
}

void PulseLink::shutdown() {
    usable_.store(false, std::memory_order_release);
    if (!loop_) return;
    {
        LoopLock lock(loop_);
        if (stream_) {
            pa_stream_set_state_callback(stream_, nullptr, nullptr);
            pa_stream_set_read_callback(stream_, nullptr, nullptr);
            if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) pa_stream_disconnect(stream_);
        }
        if (context_) {
            pa_context_set_state_callback(context_, nullptr, nullptr);
            pa_context_set_subscribe_callback(context_, nullptr, nullptr);
            if (PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) pa_context_disconnect(context_);
        }
    }
    // The thread ends here; nothing of ours runs on it afterwards.
    pa_threaded_mainloop_stop(loop_);
    if (stream_) pa_stream_unref(stream_);
    if (context_) pa_context_unref(context_);
    pa_threaded_mainloop_free(loop_);
    stream_ = nullptr;
    context_ = nullptr;
    loop_ = nullptr;
}

HRESULT PulseLink::channelLevelDb(unsigned channel, float* levelDb) const {
    if (!levelDb) return E_POINTER;
    if (!usable()) return AUDCLNT_E_DEVICE_INVALIDATED;
    if (channel >= channels_) return E_INVALIDARG;
    *levelDb = pulse_levels::levelDb(volumes_[channel].load(std::memory_order_relaxed));
    return S_OK;
}

HRESULT PulseLink::mute(BOOL* muted) const {
    if (!muted) return E_POINTER;
    if (!usable()) return AUDCLNT_E_DEVICE_INVALIDATED;
    *muted = muted_.load(std::memory_order_relaxed) ? 1 : 0;
    return S_OK;
}

HRESULT PulseLink::startMeter() {
    LoopLock lock(loop_);
    if (!usable()) return AUDCLNT_E_DEVICE_INVALIDATED;
    if (stream_) return meterState();

    pa_sample_spec recordSpec = sampleSpec_;
    recordSpec.format = PA_SAMPLE_FLOAT32NE;
    stream_ = pa_stream_new(context_, "Peak meter", &recordSpec, &channelMap_);
    if (!stream_) return E_FAIL;
    periods_.reset(channels_, recordSpec.rate / pulse_levels::kPeriodsPerSecond);
    pa_stream_set_state_callback(stream_, &PulseLink::onStreamState, this);
    pa_stream_set_read_callback(stream_, &PulseLink::onStreamRead, this);

    pa_buffer_attr attributes;
    std::memset(&attributes, 0xff, sizeof attributes);  // (uint32_t)-1: the server's choice
    attributes.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(1'000'000 / pulse_levels::kPeriodsPerSecond, &recordSpec));
    // Stay on this sink's monitor (the device fixed at load), ask for 10 ms
    // fragments, and let an idle sink suspend as if we were not listening.
    // Timing updates keep the latency known for holdAfterVolumeChange.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE |
                                                      PA_STREAM_DONT_INHIBIT_AUTO_SUSPEND |
                                                      PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE);
    if (pa_stream_connect_record(stream_, monitorName_.c_str(), &attributes, flags) < 0) {
        meterFailed_.store(true, std::memory_order_release);
        return E_FAIL;
    }
    return S_OK;
}

HRESULT PulseLink::meterState() const {
    if (!usable() || meterFailed_.load(std::memory_order_acquire)) return AUDCLNT_E_DEVICE_INVALIDATED;
    return S_OK;
}

HRESULT PulseLink::peaks(unsigned count, float* values) const {
    if (!values) return E_POINTER;
    if (const HRESULT state = meterState(); FAILED(state)) return state;
    if (count != channels_) return E_INVALIDARG;
    const std::int64_t stamp = snapshot_.read(values, count);
    if (stamp == 0 || nowNs() - stamp > kStaleNs)
        for (unsigned i = 0; i < count; ++i) values[i] = 0.0f;
    return S_OK;
}

void PulseLink::takeSinkInfo(const pa_sink_info& info) {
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
unsigned PulseLink::holdAfterVolumeChange() const {
    constexpr pa_usec_t kPeriodUs = 1'000'000 / pulse_levels::kPeriodsPerSecond;
    pa_usec_t latency = 0;
    int negative = 0;
    if (pa_stream_get_latency(stream_, &latency, &negative) < 0 || negative) latency = 0;
    const pa_usec_t periods = (latency + kPeriodUs - 1) / kPeriodUs + 2;
    return static_cast<unsigned>(periods > kMaxHoldPeriods ? kMaxHoldPeriods : periods);
}

void PulseLink::takeMonitorData(pa_stream* stream) {
    const unsigned channels = periods_.channels();
    auto publish = [&](const float* monitorPeaks) {
        const bool muted = muted_.load(std::memory_order_relaxed);
        if (holdPeriods_ > 0 && !muted) {
            --holdPeriods_;
        } else {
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

void PulseLink::onContextState(pa_context* context, void* userdata) {
    PulseLink* link = self(userdata);
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) link->usable_.store(false, std::memory_order_release);
    pa_threaded_mainloop_signal(link->loop_, 0);
}

void PulseLink::onDeadline(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
    PulseLink* link = self(userdata);
    link->timedOut_ = true;
    pa_threaded_mainloop_signal(link->loop_, 0);
}

void PulseLink::onServerInfo(pa_context*, const pa_server_info* info, void* userdata) {
    PulseLink* link = self(userdata);
    if (info) {
        link->defaultSinkName_ = info->default_sink_name ? info->default_sink_name : "";
        link->serverName_ = info->server_name ? info->server_name : "";
    }
    pa_threaded_mainloop_signal(link->loop_, 0);
}

void PulseLink::onFirstSinkInfo(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
    PulseLink* link = self(userdata);
    if (eol == 0 && info && !link->sinkFound_ && info->sample_spec.channels > 0 && info->monitor_source_name) {
        link->sinkFound_ = true;
        link->sinkIndex_ = info->index;
        link->channels_ = info->sample_spec.channels;
        link->sampleSpec_ = info->sample_spec;
        link->channelMap_ = info->channel_map;
        link->monitorName_ = info->monitor_source_name;
        link->volumeInMonitor_ = (info->flags & PA_SINK_HW_VOLUME_CTRL) == 0;
        link->takeSinkInfo(*info);
    }
    pa_threaded_mainloop_signal(link->loop_, 0);
}

void PulseLink::onSinkInfo(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
    PulseLink* link = self(userdata);
    if (eol == 0 && info && info->index == link->sinkIndex_) link->takeSinkInfo(*info);
}

void PulseLink::onSinkEvent(pa_context* context, pa_subscription_event_type_t type, std::uint32_t index,
                            void* userdata) {
    PulseLink* link = self(userdata);
    if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SINK) return;
    if (link->sinkIndex_ == PA_INVALID_INDEX || index != link->sinkIndex_) return;
    switch (type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) {
    case PA_SUBSCRIPTION_EVENT_REMOVE:
        link->usable_.store(false, std::memory_order_release);
        break;
    case PA_SUBSCRIPTION_EVENT_CHANGE:
        // The volume may have changed: hold the meter already, since the
        // first data at the new volume can come before the sink's new state.
        if (link->stream_) link->holdPeriods_ = std::max(link->holdPeriods_, link->holdAfterVolumeChange());
        if (pa_operation* read = pa_context_get_sink_info_by_index(context, index, &PulseLink::onSinkInfo, link))
            pa_operation_unref(read);
        break;
    default:
        break;
    }
}

void PulseLink::onStreamState(pa_stream* stream, void* userdata) {
    PulseLink* link = self(userdata);
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) link->meterFailed_.store(true, std::memory_order_release);
}

void PulseLink::onStreamRead(pa_stream* stream, std::size_t, void* userdata) {
    self(userdata)->takeMonitorData(stream);
}
