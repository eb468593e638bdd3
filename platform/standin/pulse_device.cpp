#include "platform/standin/pulse_device.h"

#include <pulse/proplist.h>
#include <pulse/timeval.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <new>

#include "platform/standin/pulse_levels.h"
#include "platform/standin/pulse_watcher.h"

namespace pulse_backend {

namespace {

std::int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A meter that has seen no period for this long reads silence: the sink is
// suspended (nothing plays) or the server has stopped sending.
constexpr std::int64_t kStaleNs = 250'000'000;
// Metering periods a fragment of the monitor stream carries: with 10 ms
// periods a reading is never older than 20 ms and the transport's delay.
constexpr unsigned kFragmentPeriods = 1;
// After a change of the sink (a suspension ends, among others) PipeWire can
// leave the monitor stream delivering exact zeros for good while a stream
// plays. Periods of such silence before the meter stream is made anew, and
// how often at most for one change of the sink, each time after twice as
// many periods as before; a period with a signal starts the count again.
constexpr unsigned kSilentPeriodsBeforeReconnect = 8;
constexpr unsigned kSilenceReconnects = 3;

PulseDevice* self(void* userdata) { return static_cast<PulseDevice*>(userdata); }

template <auto callback>
constexpr auto deviceGuarded = guarded<callback, PulseDevice>;

}  // namespace

PulseDevice* PulseDevice::open(std::chrono::milliseconds budget, bool capture, const char* name) {
    auto* device = new (std::nothrow) PulseDevice();
    if (!device) return nullptr;
    device->capture_ = capture;
    if (!device->connect(budget, name)) {
        device->release();
        return nullptr;
    }
    return device;
}

unsigned PulseDevice::list(std::chrono::milliseconds budget, bool capture, StandinDeviceName* names, unsigned room) {
    auto* device = new (std::nothrow) PulseDevice();
    if (!device) return 0;
    unsigned count = 0;
    if (device->connectContext(budget)) {
        LoopLock lock(device->loop_);
        device->listed_ = names;
        device->listRoom_ = room;
        pa_operation* listing =
            capture ? pa_context_get_source_info_list(device->context_, deviceGuarded<&PulseDevice::onListedSource>, device)
                    : pa_context_get_sink_info_list(device->context_, deviceGuarded<&PulseDevice::onListedSink>, device);
        if (device->waitFor(listing)) count = device->listCount_;
        device->listed_ = nullptr;
    }
    device->release();
    return count;
}

void PulseDevice::release() {
    if (references_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

PulseDevice::~PulseDevice() { shutdown(); }

// The connection up, with the mainloop running; the budget starts here.
bool PulseDevice::connectContext(std::chrono::milliseconds budget) {
    for (auto& volume : volumes_) volume.store(PA_VOLUME_NORM, std::memory_order_relaxed);

    FirstContextLogsAside logsAside;
    loop_ = pa_threaded_mainloop_new();
    if (!loop_) return false;
    pa_threaded_mainloop_set_name(loop_, "sondrel-pulse");

    pa_proplist* properties = pa_proplist_new();
    if (!properties) return false;
    pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, "Sondrel");
    pa_proplist_sets(properties, PA_PROP_APPLICATION_ID, "sondrel.meter");
    context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop_), "Sondrel", properties);
    logsAside.restore();
    pa_proplist_free(properties);
    if (!context_) return false;
    pa_context_set_state_callback(context_, deviceGuarded<&PulseDevice::onContextState>, this);

    // Success here does not prove that the thread exists (see waitForCallback).
    if (pa_threaded_mainloop_start(loop_) < 0) return false;

    LoopLock lock(loop_);
    // The budget is the server's: what came before is local work.
    deadline_ = std::chrono::steady_clock::now() + budget;
    // No server name: libpulse looks for the server as every client does.
    // No autospawn: measuring must not start a server.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;

    for (;;) {
        const pa_context_state_t state = pa_context_get_state(context_);
        if (state == PA_CONTEXT_READY) break;
        if (!PA_CONTEXT_IS_GOOD(state) || !waitForCallback()) return false;
    }
    return true;
}

bool PulseDevice::connect(std::chrono::milliseconds budget, const char* name) {
    if (!connectContext(budget)) return false;
    LoopLock lock(loop_);

    // Subscribing before the first device read means no change between the
    // two goes unseen: the server answers requests in order. The server's
    // events and both kinds of device are the watchers' (a new default, or a
    // device that came or went).
    const auto mask = static_cast<pa_subscription_mask_t>(
        PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE |
        (capture_ ? PA_SUBSCRIPTION_MASK_NULL : PA_SUBSCRIPTION_MASK_SINK_INPUT));
    pa_operation* subscribed = pa_context_subscribe(context_, mask, nullptr, nullptr);
    if (!subscribed) return false;
    pa_operation_unref(subscribed);
    pa_context_set_subscribe_callback(context_, deviceGuarded<&PulseDevice::onSinkEvent>, this);

    if (name && *name) {
        wantedName_ = name;
    } else {
        if (!waitFor(pa_context_get_server_info(context_, deviceGuarded<&PulseDevice::onServerInfo>, this))) return false;
        if (wantedName_.empty()) return false;
    }
    pa_operation* read =
        capture_ ? pa_context_get_source_info_by_name(context_, wantedName_.c_str(),
                                                      deviceGuarded<&PulseDevice::onFirstSourceInfo>, this)
                 : pa_context_get_sink_info_by_name(context_, wantedName_.c_str(),
                                                    deviceGuarded<&PulseDevice::onFirstSinkInfo>, this);
    if (!waitFor(read)) return false;
    if (!sinkFound_) return false;
    // A source is read whenever it is metered: nothing plays into it.
    if (capture_)
        inputsPlaying_ = true;
    else if (!waitFor(pa_context_get_sink_input_info_list(context_, deviceGuarded<&PulseDevice::onSinkInputInfo>, this)))
        return false;

    usable_.store(true, std::memory_order_release);
    hosting_ = true;
    PulseWatcher::hostCame();
    // A watcher may let go of its own connection from now on: a change since
    // this connection subscribed shows in this answer.
    if (PulseWatcher::anyWatching()) askDefaults();
    return true;
}

void PulseDevice::askDefaults() {
    if (pa_operation* ask = pa_context_get_server_info(context_, deviceGuarded<&PulseDevice::onDefaultsInfo>, this))
        pa_operation_unref(ask);
}

// Called by open() with the mainloop lock held: lets the server thread run
// until a callback has run (true) or the deadline has passed
// (false). The wait is on this thread's clock, so it ends on time also when
// the server thread never runs: libpulse's thread start can report success
// for a thread that could not be created.
bool PulseDevice::waitForCallback() {
    if (failed_ || std::chrono::steady_clock::now() >= deadline_) return false;
    std::uint64_t seen;
    {
        // Read before the loop is unlocked: a callback that runs from then
        // on counts as new.
        std::lock_guard<std::mutex> guard(wakeMutex_);
        seen = wakeups_;
    }
    pa_threaded_mainloop_unlock(loop_);
    bool woken;
    {
        std::unique_lock<std::mutex> guard(wakeMutex_);
        woken = woken_.wait_until(guard, deadline_, [&] { return wakeups_ != seen; });
    }
    pa_threaded_mainloop_lock(loop_);
    return woken && !failed_;
}

bool PulseDevice::waitFor(pa_operation* operation) {
    if (!operation) return false;
    bool inTime = true;
    while (inTime && pa_operation_get_state(operation) == PA_OPERATION_RUNNING &&
           PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)))
        inTime = waitForCallback();
    const bool done = !failed_ && pa_operation_get_state(operation) == PA_OPERATION_DONE;
    if (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) pa_operation_cancel(operation);
    pa_operation_unref(operation);
    return done;
}

// On the server thread, after each callback: tells a waiting open() to look
// again.
void PulseDevice::callbackDone() {
    {
        std::lock_guard<std::mutex> guard(wakeMutex_);
        ++wakeups_;
    }
    woken_.notify_all();
}

// A callback could not do its work: the device is gone, and a waiting
// open() fails.
void PulseDevice::callbackFailed() noexcept {
    failed_ = true;
    usable_.store(false, std::memory_order_release);
    meterFailed_.store(true, std::memory_order_release);
    try {
        callbackDone();
    } catch (...) {
        // open() then ends at its deadline.
    }
}

void PulseDevice::shutdown() {
    usable_.store(false, std::memory_order_release);
    endConnection(loop_, context_, stream_);
    if (hosting_) PulseWatcher::hostWent(false);
    hosting_ = false;
}

float PulseDevice::channelLevelDb(unsigned channel) const {
    if (channel >= PA_CHANNELS_MAX) return pulse_levels::kMinDb;
    return pulse_levels::levelDb(volumes_[channel].load(std::memory_order_relaxed));
}

HRESULT PulseDevice::startMeter() {
    LoopLock lock(loop_);
    if (!usable()) return AUDCLNT_E_DEVICE_INVALIDATED;
    if (meterWanted_) return meterState();
    meterWanted_ = true;
    if (inputsPlaying_ && !connectMeterStream()) {
        meterFailed_.store(true, std::memory_order_release);
        return E_FAIL;
    }
    return meterState();
}

// The monitor stream exists only while a stream plays into the sink: a
// connected record stream, even a corked one, keeps the server working for
// it, and PipeWire keeps a sink with a listening monitor from suspending.
// Silence needs no stream: the meter then reads 0. A source counts as
// playing for as long as it is metered.
void PulseDevice::meterWhileInputsPlay() {
    if (!meterWanted_ || meterFailed_.load(std::memory_order_relaxed)) return;
    if (inputsPlaying_ && !stream_) {
        if (!connectMeterStream()) meterFailed_.store(true, std::memory_order_release);
    } else if (!inputsPlaying_ && stream_) {
        disconnectMeterStream();
    }
}

bool PulseDevice::connectMeterStream() {
    // One frame a metering period, each sample the peak of that period's
    // samples of its channel, found by the server (peak detection).
    pa_sample_spec recordSpec = sampleSpec_;
    recordSpec.format = PA_SAMPLE_FLOAT32NE;
    recordSpec.rate = pulse_levels::kPeriodsPerSecond;
    pa_proplist* properties = pa_proplist_new();
    if (!properties) return false;
    pa_proplist_sets(properties, PA_PROP_MEDIA_NAME, "Sondrel peak meter");
    stream_ = pa_stream_new_with_proplist(context_, "Sondrel peak meter", &recordSpec, &channelMap_, properties);
    pa_proplist_free(properties);
    if (!stream_) return false;
    periods_.reset(channels_, recordSpec.rate / pulse_levels::kPeriodsPerSecond);
    std::fill(std::begin(lastPeaks_), std::end(lastPeaks_), 0.0f);
    holdPeriods_ = 0;
    pa_stream_set_state_callback(stream_, deviceGuarded<&PulseDevice::onStreamState>, this);
    pa_stream_set_read_callback(stream_, deviceGuarded<&PulseDevice::onStreamRead>, this);

    pa_buffer_attr attributes;
    std::memset(&attributes, 0xff, sizeof attributes);  // (uint32_t)-1: the server's choice
    attributes.fragsize = static_cast<std::uint32_t>(kFragmentPeriods * pa_frame_size(&recordSpec));
    // Stay on this sink's monitor, or on the source (the device fixed at
    // load), ask for fragments of kFragmentPeriods peaks each (fewer wakeups
    // on both sides than the samples themselves, measured), and let a sink
    // suspend as if we were not listening; a source is read itself, so it
    // must not suspend while metered. Timing updates keep the latency known
    // for holdAfterVolumeChange.
    auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_PEAK_DETECT | PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE |
                                                PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE);
    if (!capture_) flags = static_cast<pa_stream_flags_t>(flags | PA_STREAM_DONT_INHIBIT_AUTO_SUSPEND);
    return pa_stream_connect_record(stream_, monitorName_.c_str(), &attributes, flags) >= 0;
}

// Ends the monitor stream without a failure being seen, and clears the
// meter: the next stream starts again from silence.
void PulseDevice::disconnectMeterStream() {
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
    std::fill(std::begin(lastPeaks_), std::end(lastPeaks_), 0.0f);
    snapshot_.publish(lastPeaks_, channels_, 0);  // stamp 0: no period yet
}

HRESULT PulseDevice::meterState() const {
    if (!usable() || meterFailed_.load(std::memory_order_acquire)) return AUDCLNT_E_DEVICE_INVALIDATED;
    return S_OK;
}

void PulseDevice::peaks(float* values) const {
    const std::int64_t stamp = snapshot_.read(values, channels_);
    if (stamp == 0 || nowNs() - stamp > kStaleNs)
        for (unsigned i = 0; i < channels_; ++i) values[i] = 0.0f;
}

void PulseDevice::takeLevels(const pa_cvolume& levels, int mute) {
    bool volumeChanged = false;
    for (unsigned i = 0; i < levels.channels && i < PA_CHANNELS_MAX; ++i) {
        const pa_volume_t volume = levels.values[i];
        if (volumes_[i].exchange(volume, std::memory_order_relaxed) != volume) volumeChanged = true;
    }
    muted_.store(mute != 0, std::memory_order_relaxed);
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
                    monitorPeaks[i], volumes_[i].load(std::memory_order_relaxed), muted, volumeInMonitor_,
                    monitorClipLevel_);
        }
        snapshot_.publish(lastPeaks_, channels, nowNs());
        watchSilence(monitorPeaks, muted);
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

// Counts the periods of exact silence that follow a change of the sink while
// a stream plays into it at an audible volume, and has the meter stream made
// anew once there are enough of them (not here: this runs inside the
// stream's own read callback).
void PulseDevice::watchSilence(const float* monitorPeaks, bool muted) {
    if (silenceReconnectsLeft_ == 0 || reconnectPending_) return;
    const unsigned channels = periods_.channels();
    // Data from before the change can still be in transit: a signal only
    // starts the count again.
    if (std::any_of(monitorPeaks, monitorPeaks + channels, [](float peak) { return peak != 0.0f; })) {
        silentPeriods_ = 0;
        return;
    }
    const bool audible = !muted && std::any_of(volumes_, volumes_ + channels, [](const std::atomic<std::uint32_t>& v) {
        return v.load(std::memory_order_relaxed) > PA_VOLUME_MUTED;
    });
    if (!inputsPlaying_ || !audible) return;
    const unsigned round = kSilenceReconnects - silenceReconnectsLeft_;
    if (++silentPeriods_ < (kSilentPeriodsBeforeReconnect << round)) return;
    pa_mainloop_api_once(pa_threaded_mainloop_get_api(loop_), deviceGuarded<&PulseDevice::onReconnectMeter>, this);
    reconnectPending_ = true;
    --silenceReconnectsLeft_;
    silentPeriods_ = 0;
}

// Callbacks: on the server thread, with the mainloop lock held.

void PulseDevice::onReconnectMeter(pa_mainloop_api*, void* userdata) {
    PulseDevice* device = self(userdata);
    device->reconnectPending_ = false;
    if (!device->stream_ || device->meterFailed_.load(std::memory_order_relaxed)) return;
    device->disconnectMeterStream();
    device->meterWhileInputsPlay();
}

void PulseDevice::onContextState(pa_context* context, void* userdata) {
    PulseDevice* device = self(userdata);
    if (PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) return;
    device->usable_.store(false, std::memory_order_release);
    if (device->hosting_) PulseWatcher::hostWent(true);
    device->hosting_ = false;
}

void PulseDevice::onDefaultsInfo(pa_context*, const pa_server_info* info, void*) {
    if (info) PulseWatcher::hostDefaults(info->default_sink_name, info->default_source_name);
}

void PulseDevice::onServerInfo(pa_context*, const pa_server_info* info, void* userdata) {
    PulseDevice* device = self(userdata);
    if (info) {
        const char* name = device->capture_ ? info->default_source_name : info->default_sink_name;
        device->wantedName_ = name ? name : "";
    }
}

void PulseDevice::onFirstSinkInfo(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
    PulseDevice* device = self(userdata);
    if (eol == 0 && info && !device->sinkFound_ && info->sample_spec.channels > 0 && info->monitor_source_name) {
        device->takeFirstDevice(info->index, info->sample_spec, info->channel_map, info->name, info->description);
        device->monitorName_ = info->monitor_source_name;
        const bool pipewireNode = pa_proplist_contains(info->proplist, "node.name") == 1;
        device->volumeInMonitor_ = pulse_levels::monitorAfterVolume(
            pa_proplist_gets(info->proplist, pulse_levels::kMonitorChannelVolumes), pipewireNode,
            (info->flags & PA_SINK_HW_VOLUME_CTRL) != 0);
        // PipeWire taps its monitors from its float mix, whatever the sink's
        // format; PulseAudio from the sink's own mix.
        device->monitorClipLevel_ = pipewireNode ? 0.0f : pulse_levels::clipLevel(info->sample_spec.format);
        device->takeLevels(info->volume, info->mute);
    }
}

void PulseDevice::takeFirstDevice(std::uint32_t index, const pa_sample_spec& spec, const pa_channel_map& map,
                                  const char* name, const char* description) {
    sinkFound_ = true;
    sinkIndex_ = index;
    channels_ = spec.channels;
    sampleSpec_ = spec;
    channelMap_ = map;
    deviceName_ = name ? name : "";
    description_ = description ? description : deviceName_;
}

void PulseDevice::onSinkInfo(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
    PulseDevice* device = self(userdata);
    if (eol == 0 && info && info->index == device->sinkIndex_) device->takeLevels(info->volume, info->mute);
}

// A source is read itself: the record stream carries it after its volume,
// and it clips where its sample format does.
void PulseDevice::onFirstSourceInfo(pa_context*, const pa_source_info* info, int eol, void* userdata) {
    PulseDevice* device = self(userdata);
    if (eol == 0 && info && !device->sinkFound_ && info->sample_spec.channels > 0 && info->name) {
        device->takeFirstDevice(info->index, info->sample_spec, info->channel_map, info->name, info->description);
        device->monitorName_ = info->name;
        device->volumeInMonitor_ = true;
        device->monitorClipLevel_ = 0.0f;
        device->takeLevels(info->volume, info->mute);
    }
}

void PulseDevice::onSourceInfo(pa_context*, const pa_source_info* info, int eol, void* userdata) {
    PulseDevice* device = self(userdata);
    if (eol == 0 && info && info->index == device->sinkIndex_) device->takeLevels(info->volume, info->mute);
}

namespace {

void addListed(StandinDeviceName* names, unsigned room, unsigned& count, const char* id, const char* description) {
    if (count >= room || !id) return;
    StandinDeviceName& entry = names[count++];
    std::snprintf(entry.id, sizeof entry.id, "%s", id);
    std::snprintf(entry.friendlyName, sizeof entry.friendlyName, "%s", description ? description : id);
}

}  // namespace

void PulseDevice::onListedSink(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
    PulseDevice* device = self(userdata);
    if (eol == 0 && info && device->listed_)
        addListed(device->listed_, device->listRoom_, device->listCount_, info->name, info->description);
}

void PulseDevice::onListedSource(pa_context*, const pa_source_info* info, int eol, void* userdata) {
    PulseDevice* device = self(userdata);
    if (eol == 0 && info && device->listed_ && info->monitor_of_sink == PA_INVALID_INDEX)
        addListed(device->listed_, device->listRoom_, device->listCount_, info->name, info->description);
}

// Counts the uncorked streams that play into the measured sink; the last
// answer of the list decides whether the meter stream runs. Lists are answered
// in order, one after the other, so one counter serves them all.
void PulseDevice::countPlayingInputs() {
    if (pa_operation* list = pa_context_get_sink_input_info_list(context_, deviceGuarded<&PulseDevice::onSinkInputInfo>, this))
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
    device->meterWhileInputsPlay();
}

void PulseDevice::onSinkEvent(pa_context* context, pa_subscription_event_type_t type, std::uint32_t index,
                            void* userdata) {
    PulseDevice* device = self(userdata);
    const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    if (facility != PA_SUBSCRIPTION_EVENT_SINK_INPUT && device->hosting_ && PulseWatcher::anyWatching())
        device->askDefaults();
    if (facility == PA_SUBSCRIPTION_EVENT_SINK_INPUT) {
        device->countPlayingInputs();
        return;
    }
    const auto own = device->capture_ ? PA_SUBSCRIPTION_EVENT_SOURCE : PA_SUBSCRIPTION_EVENT_SINK;
    if (facility != own) return;
    if (device->sinkIndex_ == PA_INVALID_INDEX || index != device->sinkIndex_) return;
    switch (type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) {
    case PA_SUBSCRIPTION_EVENT_REMOVE:
        device->usable_.store(false, std::memory_order_release);
        break;
    case PA_SUBSCRIPTION_EVENT_CHANGE:
        if (!device->capture_) {
            device->silenceReconnectsLeft_ = kSilenceReconnects;
            device->silentPeriods_ = 0;
        }
        // The volume may have changed: hold the meter already, since the
        // first data at the new volume can come before the sink's new state.
        if (device->stream_) device->holdPeriods_ = std::max(device->holdPeriods_, device->holdAfterVolumeChange());
        if (pa_operation* read =
                device->capture_
                    ? pa_context_get_source_info_by_index(context, index, deviceGuarded<&PulseDevice::onSourceInfo>, device)
                    : pa_context_get_sink_info_by_index(context, index, deviceGuarded<&PulseDevice::onSinkInfo>, device))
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
}

void PulseDevice::onStreamRead(pa_stream* stream, std::size_t, void* userdata) {
    self(userdata)->takeMonitorData(stream);
}

StandinVolumeRange PulseDevice::volumeRange() const {
    return {pulse_levels::kMinDb, pulse_levels::kMaxDb, pulse_levels::kIncrementDb};
}

}  // namespace pulse_backend
