#include "platform/standin/pulse_device.h"

#include "platform/standin/pulse_sample_stream.h"

#include <cstdio>
#include <new>

#include "platform/standin/pulse_levels.h"

namespace pulse_backend {

namespace {

PulseDevice* self(void* userdata) { return static_cast<PulseDevice*>(userdata); }

template <auto callback>
constexpr auto deviceGuarded = guarded<callback, PulseDevice>;

}  // namespace

PulseDevice* PulseDevice::open(std::chrono::milliseconds budget, bool capture, const char* name,
                               PulseWatchers& watchers) {
    auto* device = new (std::nothrow) PulseDevice(capture, watchers);
    if (!device) return nullptr;
    if (!device->connect(budget, name)) {
        device->release();
        return nullptr;
    }
    return device;
}

void PulseDevice::release() {
    if (references_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

PulseDevice::~PulseDevice() { shutdown(); }

bool PulseDevice::connect(std::chrono::milliseconds budget, const char* name) {
    if (!connection_.open(budget, "sondrel-pulse", &PulseDevice::onLost, this)) return false;
    pa_context* context = connection_.context();
    LoopLock lock(connection_.loop());

    // Subscribing before the first device read means no change between the
    // two goes unseen: the server answers requests in order. The server's
    // events and both kinds of device are the watchers' (a new default, or a
    // device that came or went).
    const auto mask = static_cast<pa_subscription_mask_t>(
        PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE |
        (capture_ ? PA_SUBSCRIPTION_MASK_NULL : PA_SUBSCRIPTION_MASK_SINK_INPUT));
    pa_operation* subscribed = pa_context_subscribe(context, mask, nullptr, nullptr);
    if (!subscribed) return false;
    pa_operation_unref(subscribed);
    pa_context_set_subscribe_callback(context, deviceGuarded<&PulseDevice::onSinkEvent>, this);

    if (name && *name) {
        wantedName_ = name;
    } else {
        if (!connection_.waitFor(pa_context_get_server_info(context, deviceGuarded<&PulseDevice::onServerInfo>, this)))
            return false;
        if (wantedName_.empty()) return false;
    }
    pa_operation* read =
        capture_ ? pa_context_get_source_info_by_name(context, wantedName_.c_str(),
                                                      deviceGuarded<&PulseDevice::onFirstSourceInfo>, this)
                 : pa_context_get_sink_info_by_name(context, wantedName_.c_str(),
                                                    deviceGuarded<&PulseDevice::onFirstSinkInfo>, this);
    if (!connection_.waitFor(read)) return false;
    if (!found_) return false;
    // A source is read whenever it is metered: nothing plays into it.
    if (capture_)
        inputsPlaying_ = true;
    else if (!connection_.waitFor(
                 pa_context_get_sink_input_info_list(context, deviceGuarded<&PulseDevice::onSinkInputInfo>, this)))
        return false;

    usable_.store(true, std::memory_order_release);
    hosting_ = true;
    watchers_.hostCame(*this);
    // A watcher may let go of its own connection from now on: a change since
    // this connection subscribed shows in this answer.
    if (watchers_.anyWatching()) askDefaults();
    return true;
}

bool PulseDevice::isKnownDefault() {
    if (!watchers_.isKnownDefault(capture_, deviceName_.c_str())) return false;
    LoopLock lock(connection_.loop());
    if (usable()) askDefaults();
    return true;
}

bool PulseDevice::holdForWatchers() {
    int held = references_.load(std::memory_order_relaxed);
    while (held > 0)
        if (references_.compare_exchange_weak(held, held + 1, std::memory_order_relaxed)) return true;
    return false;  // its last reference has gone: it is ending
}

bool PulseDevice::askDefaultsForWatchers() {
    LoopLock lock(connection_.loop());
    return hosting_ && askDefaults();
}

bool PulseDevice::askDefaults() {
    pa_operation* ask =
        pa_context_get_server_info(connection_.context(), deviceGuarded<&PulseDevice::onDefaultsInfo>, this);
    if (!ask) return false;
    pa_operation_unref(ask);
    return true;
}

// A callback could not do its work: the device is gone, and a waiting
// open() fails.
void PulseDevice::callbackFailed() noexcept {
    usable_.store(false, std::memory_order_release);
    meter_.fail();
    connection_.fail();
}

void PulseDevice::shutdown() {
    usable_.store(false, std::memory_order_release);
    if (connection_.loop()) {
        // No callback that still runs makes the meter stream anew.
        LoopLock lock(connection_.loop());
        meterWanted_ = false;
        meter_.disconnect();
    }
    connection_.end();
    if (hosting_) watchers_.hostWent(*this, false);
    hosting_ = false;
}

float PulseDevice::channelLevelDb(unsigned channel) const {
    if (channel >= PA_CHANNELS_MAX) return pulse_levels::kMinDb;
    return pulse_levels::levelDb(levels_.volumes[channel].load(std::memory_order_relaxed));
}

StandinVolumeRange PulseDevice::volumeRange() const {
    return {pulse_levels::kMinDb, pulse_levels::kMaxDb, pulse_levels::kIncrementDb};
}

HRESULT PulseDevice::startMeter() {
    LoopLock lock(connection_.loop());
    if (!usable()) return AUDCLNT_E_DEVICE_INVALIDATED;
    if (meterWanted_) return meterState();
    meterWanted_ = true;
    if (inputsPlaying_ && !connectMeter()) return E_FAIL;
    return meterState();
}

StandinSampleStream* PulseDevice::openSamples() {
    if (!usable()) return nullptr;
    return PulseSampleStream::open(*this, connection_, meterSource_);
}

bool PulseDevice::hostSamples(PulseSampleStream* samples) {
    LoopLock lock(connection_.loop());
    if (!usable()) return false;
    try {
        sampleStreams_.push_back(samples);
    } catch (...) {
        return false;
    }
    if (inputsPlaying_ && !samples->connect()) samples->fail();
    return true;
}

void PulseDevice::leaveSamples(PulseSampleStream* samples) {
    LoopLock lock(connection_.loop());
    samples->disconnect();
    for (auto it = sampleStreams_.begin(); it != sampleStreams_.end(); ++it)
        if (*it == samples) {
            sampleStreams_.erase(it);
            break;
        }
}

HRESULT PulseDevice::meterState() const {
    if (!usable() || meter_.failed()) return AUDCLNT_E_DEVICE_INVALIDATED;
    return S_OK;
}

bool PulseDevice::connectMeter() {
    if (meter_.connect(connection_.context(), connection_.api())) return true;
    meter_.fail();
    return false;
}

// The meter stream exists only while a stream plays into the sink: a
// connected record stream, even a corked one, keeps the server working for
// it, and PipeWire keeps a sink with a listening monitor from suspending.
// Silence needs no stream: the meter then reads 0. A source counts as
// playing for as long as it is metered.
void PulseDevice::meterWhileInputsPlay() {
    for (PulseSampleStream* samples : sampleStreams_) {
        if (inputsPlaying_ && !samples->connected()) {
            if (!samples->connect()) samples->fail();
        } else if (!inputsPlaying_ && samples->connected()) {
            samples->disconnect();
        }
    }
    if (!meterWanted_ || meter_.failed()) return;
    if (inputsPlaying_ && !meter_.connected())
        connectMeter();
    else if (!inputsPlaying_ && meter_.connected())
        meter_.disconnect();
}

void PulseDevice::takeLevels(const pa_cvolume& volume, int mute) {
    if (levels_.take(volume, mute)) meter_.volumeChanged();
}

void PulseDevice::takeFirstDevice(std::uint32_t index, const pa_sample_spec& sampleSpec, const pa_channel_map& map,
                                  const char* name, const char* description) {
    found_ = true;
    index_ = index;
    channels_ = sampleSpec.channels;
    meterSource_.sampleSpec = sampleSpec;
    meterSource_.map = map;
    deviceName_ = name ? name : "";
    description_ = description ? description : deviceName_;
}

// Counts the uncorked streams that play into the measured sink; the last
// answer of the list decides whether the meter stream runs. Lists are answered
// in order, one after the other, so one counter serves them all.
void PulseDevice::countPlayingInputs() {
    if (pa_operation* list = pa_context_get_sink_input_info_list(connection_.context(),
                                                                 deviceGuarded<&PulseDevice::onSinkInputInfo>, this))
        pa_operation_unref(list);
}

// Callbacks: on the server thread, with the mainloop lock held.

void PulseDevice::onLost(void* userdata) noexcept {
    PulseDevice* device = self(userdata);
    device->usable_.store(false, std::memory_order_release);
    if (!device->hosting_) return;
    device->hosting_ = false;
    try {
        device->watchers_.hostWent(*device, true);
    } catch (...) {
        // The watchers then learn of the loss from their own connection.
    }
}

void PulseDevice::onDefaultsInfo(pa_context*, const pa_server_info* info, void* userdata) {
    if (info) self(userdata)->watchers_.hostDefaults(info->default_sink_name, info->default_source_name);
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
    if (eol == 0 && info && !device->found_ && info->sample_spec.channels > 0 && info->monitor_source_name) {
        device->takeFirstDevice(info->index, info->sample_spec, info->channel_map, info->name, info->description);
        MeterSource& source = device->meterSource_;
        source.name = info->monitor_source_name;
        const bool pipewireNode = pa_proplist_contains(info->proplist, "node.name") == 1;
        source.volumeInMonitor = pulse_levels::monitorAfterVolume(
            pa_proplist_gets(info->proplist, pulse_levels::kMonitorChannelVolumes), pipewireNode,
            (info->flags & PA_SINK_HW_VOLUME_CTRL) != 0);
        // PipeWire taps its monitors from its float mix, whatever the sink's
        // format; PulseAudio from the sink's own mix.
        source.clipLevel = pipewireNode ? 0.0f : pulse_levels::clipLevel(info->sample_spec.format);
        // Two periods a fragment halve what the meter costs PulseAudio and
        // this client, and bring it below a mixer meter's that takes one
        // (scripts/bench-meter). PipeWire's pulse layer then failed meter
        // streams under load in the live tests: one period there.
        source.fragmentPeriods = pipewireNode ? 1 : 2;
        device->takeLevels(info->volume, info->mute);
    }
}

void PulseDevice::onSinkInfo(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
    PulseDevice* device = self(userdata);
    if (eol == 0 && info && info->index == device->index_) device->takeLevels(info->volume, info->mute);
}

// A source is read itself: the record stream carries it after its volume,
// and it clips where its sample format does.
void PulseDevice::onFirstSourceInfo(pa_context*, const pa_source_info* info, int eol, void* userdata) {
    PulseDevice* device = self(userdata);
    if (eol == 0 && info && !device->found_ && info->sample_spec.channels > 0 && info->name) {
        device->takeFirstDevice(info->index, info->sample_spec, info->channel_map, info->name, info->description);
        MeterSource& source = device->meterSource_;
        source.name = info->name;
        source.keepsAwake = true;
        source.volumeInMonitor = true;
        source.clipLevel = 0.0f;
        device->takeLevels(info->volume, info->mute);
    }
}

void PulseDevice::onSourceInfo(pa_context*, const pa_source_info* info, int eol, void* userdata) {
    PulseDevice* device = self(userdata);
    if (eol == 0 && info && info->index == device->index_) device->takeLevels(info->volume, info->mute);
}

void PulseDevice::onSinkInputInfo(pa_context*, const pa_sink_input_info* info, int eol, void* userdata) {
    PulseDevice* device = self(userdata);
    if (eol == 0) {
        if (info && info->sink == device->index_ && !info->corked) ++device->playingCount_;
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
    if (facility != PA_SUBSCRIPTION_EVENT_SINK_INPUT && device->hosting_ && device->watchers_.anyWatching())
        device->askDefaults();
    if (facility == PA_SUBSCRIPTION_EVENT_SINK_INPUT) {
        device->countPlayingInputs();
        return;
    }
    const auto own = device->capture_ ? PA_SUBSCRIPTION_EVENT_SOURCE : PA_SUBSCRIPTION_EVENT_SINK;
    if (facility != own) return;
    if (device->index_ == PA_INVALID_INDEX || index != device->index_) return;
    switch (type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) {
    case PA_SUBSCRIPTION_EVENT_REMOVE:
        device->usable_.store(false, std::memory_order_release);
        break;
    case PA_SUBSCRIPTION_EVENT_CHANGE:
        device->meter_.deviceChanged(!device->capture_);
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

// A listing: the connection's callbacks write into the caller's room.
namespace {

struct Listing {
    PulseConnection& connection;
    StandinDeviceName* names;
    unsigned room;
    unsigned count = 0;

    void add(const char* id, const char* description) {
        if (count >= room || !id) return;
        StandinDeviceName& entry = names[count++];
        std::snprintf(entry.id, sizeof entry.id, "%s", id);
        std::snprintf(entry.friendlyName, sizeof entry.friendlyName, "%s", description ? description : id);
    }
    void callbackDone() { connection.wake(); }
    void callbackFailed() noexcept { connection.fail(); }

    static void onSink(pa_context*, const pa_sink_info* info, int eol, void* listing) {
        if (eol == 0 && info) static_cast<Listing*>(listing)->add(info->name, info->description);
    }
    static void onSource(pa_context*, const pa_source_info* info, int eol, void* listing) {
        if (eol == 0 && info && info->monitor_of_sink == PA_INVALID_INDEX)
            static_cast<Listing*>(listing)->add(info->name, info->description);
    }
};

}  // namespace

unsigned listPulseDevices(std::chrono::milliseconds budget, bool capture, StandinDeviceName* names, unsigned room) {
    auto* connection = new (std::nothrow) PulseConnection();
    if (!connection) return 0;
    unsigned count = 0;
    Listing listing{*connection, names, room};
    if (connection->open(budget, "sondrel-pulse", nullptr, nullptr)) {
        LoopLock lock(connection->loop());
        pa_operation* listed =
            capture ? pa_context_get_source_info_list(connection->context(), guarded<&Listing::onSource, Listing>, &listing)
                    : pa_context_get_sink_info_list(connection->context(), guarded<&Listing::onSink, Listing>, &listing);
        if (connection->waitFor(listed)) count = listing.count;
    }
    delete connection;
    return count;
}

}  // namespace pulse_backend
