#include "platform/standin/pulse_meter_stream.h"

#include <pulse/proplist.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <iterator>

#include "platform/standin/pulse_connection.h"
#include "platform/standin/pulse_levels.h"

namespace pulse_backend {

namespace {

std::int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A meter that has seen no period for this long reads silence: the sink is
// suspended (nothing plays) or the server has stopped sending. A source
// may deliver its data in blocks far apart (PulseAudio's sine source 2 s at
// a time, every 2 s): the meter reads silence only this long after the
// time that the latest delivery covers.
constexpr std::int64_t kStaleNs = 250'000'000;
// After a change of the sink (a suspension ends, among others) PipeWire can
// leave the monitor stream delivering exact zeros for good while a stream
// plays. Periods of such silence before the meter stream is made anew, and
// how often at most for one change of the sink, each time after twice as
// many periods as before; a period with a signal starts the count again.
// However often the sink changes, the stream is made anew at most as often
// in any kSilenceWindowNs (kSilenceRemakes in the header).
constexpr unsigned kSilentPeriodsBeforeReconnect = 8;
constexpr std::int64_t kSilenceWindowNs = 60'000'000'000;

PulseMeterStream* self(void* userdata) { return static_cast<PulseMeterStream*>(userdata); }

template <auto callback>
constexpr auto meterGuarded = guarded<callback, PulseMeterStream>;

}  // namespace

DeviceLevels::DeviceLevels() {
    for (auto& volume : volumes) volume.store(PA_VOLUME_NORM, std::memory_order_relaxed);
}

bool DeviceLevels::take(const pa_cvolume& levels, int mute) {
    bool volumeChanged = false;
    for (unsigned i = 0; i < levels.channels && i < PA_CHANNELS_MAX; ++i) {
        const pa_volume_t volume = levels.values[i];
        if (volumes[i].exchange(volume, std::memory_order_relaxed) != volume) volumeChanged = true;
    }
    muted.store(mute != 0, std::memory_order_relaxed);
    return volumeChanged;
}

bool DeviceLevels::audible(unsigned channels) const {
    return !muted.load(std::memory_order_relaxed) &&
           std::any_of(volumes, volumes + channels, [](const std::atomic<std::uint32_t>& volume) {
               return volume.load(std::memory_order_relaxed) > PA_VOLUME_MUTED;
           });
}

bool PulseMeterStream::connect(pa_context* context, pa_mainloop_api* api) {
    context_ = context;
    api_ = api;
    // One frame a metering period, each sample the peak of that period's
    // samples of its channel, found by the server (peak detection).
    pa_sample_spec recordSpec = source_.sampleSpec;
    recordSpec.format = PA_SAMPLE_FLOAT32NE;
    recordSpec.rate = pulse_levels::kPeriodsPerSecond;
    pa_proplist* properties = pa_proplist_new();
    if (!properties) return false;
    pa_proplist_sets(properties, PA_PROP_MEDIA_NAME, "Sondrel peak meter");
    stream_ = pa_stream_new_with_proplist(context, "Sondrel peak meter", &recordSpec, &source_.map, properties);
    pa_proplist_free(properties);
    if (!stream_) return false;
    periods_.reset(channels(), recordSpec.rate / pulse_levels::kPeriodsPerSecond);
    std::fill(std::begin(lastPeaks_), std::end(lastPeaks_), 0.0f);
    holdPeriods_ = 0;
    deliverySpanNs_.store(0, std::memory_order_relaxed);
    lastDeliveryNs_ = blockNs_ = lastBlockNs_ = 0;
    pa_stream_set_state_callback(stream_, meterGuarded<&PulseMeterStream::onState>, this);
    pa_stream_set_read_callback(stream_, meterGuarded<&PulseMeterStream::onRead>, this);

    pa_buffer_attr attributes;
    std::memset(&attributes, 0xff, sizeof attributes);  // (uint32_t)-1: the server's choice
    attributes.fragsize = static_cast<std::uint32_t>(source_.fragmentPeriods * pa_frame_size(&recordSpec));
    // Stay on this source (the device fixed at load), ask for fragments of
    // source_.fragmentPeriods peaks each (fewer wakeups on both sides than
    // the samples themselves, measured), and let a sink suspend as if we
    // were not listening. Timing updates keep the latency known for
    // holdAfterVolumeChange.
    auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_PEAK_DETECT | PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE |
                                                PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE);
    if (!source_.keepsAwake) flags = static_cast<pa_stream_flags_t>(flags | PA_STREAM_DONT_INHIBIT_AUTO_SUSPEND);
    return pa_stream_connect_record(stream_, source_.name.c_str(), &attributes, flags) >= 0;
}

void PulseMeterStream::disconnect() {
    if (!stream_) return;
    endRecordStream(stream_);
    std::fill(std::begin(lastPeaks_), std::end(lastPeaks_), 0.0f);
    snapshot_.publish(lastPeaks_, channels(), 0);  // stamp 0: no period yet
}

void PulseMeterStream::peaks(float* values) const {
    const std::int64_t stamp = snapshot_.read(values, channels());
    if (stamp == 0 || nowNs() - stamp > kStaleNs + deliverySpanNs_.load(std::memory_order_relaxed))
        for (unsigned i = 0; i < channels(); ++i) values[i] = 0.0f;
}

void PulseMeterStream::volumeChanged() {
    if (stream_) holdPeriods_ = holdAfterVolumeChange();  // counted from now
}

void PulseMeterStream::deviceChanged(bool watchSilence) {
    if (watchSilence) {
        silenceReconnectsLeft_ = kSilenceRemakes;
        silentPeriods_ = 0;
    }
    if (stream_) holdPeriods_ = std::max(holdPeriods_, holdAfterVolumeChange());
}

// The monitor data that arrives just after a volume change was rendered
// before it, at the old volume. Divided by the new one it would show a jump
// (a 0.5 tone read as 1.0 for a period after a step down by 6 dB) that the
// meter's fall-off would then stretch out. The signal before the volume has
// not changed, so the meter keeps showing the last periods' peaks for as long
// as the data in transit is old: the stream's latency and two periods more.
unsigned PulseMeterStream::holdAfterVolumeChange() const {
    constexpr pa_usec_t kPeriodUs = 1'000'000 / pulse_levels::kPeriodsPerSecond;
    pa_usec_t latency = 0;
    int negative = 0;
    if (pa_stream_get_latency(stream_, &latency, &negative) < 0 || negative) latency = 0;
    const pa_usec_t periods = (latency + kPeriodUs - 1) / kPeriodUs + 2;
    return static_cast<unsigned>(periods > kMaxHoldPeriods ? kMaxHoldPeriods : periods);
}

// The periods that arrive together are shown together: each channel's
// largest peak among them, so that no period's peak is gone before a reader
// could see it.
void PulseMeterStream::takeData() {
    bool taken = false;
    auto take = [this, &taken](const float* monitorPeaks) { takePeriod(monitorPeaks, taken); };
    std::size_t delivered = 0;  // samples, each a channel's peak of one period
    while (pa_stream_readable_size(stream_) > 0) {
        const void* data = nullptr;
        std::size_t bytes = 0;
        if (pa_stream_peek(stream_, &data, &bytes) < 0 || bytes == 0) break;
        const std::size_t samples = bytes / sizeof(float);
        delivered += samples;
        if (data)
            periods_.feed(static_cast<const float*>(data), samples, take);
        else
            periods_.feedSilence(samples, take);  // a hole in the stream
        pa_stream_drop(stream_);
    }
    if (delivered > 0 && channels() > 0) takeDelivery(delivered / channels());
    if (taken) snapshot_.publish(shown_, periods_.channels(), nowNs());
}

// A delivery of periods: those that come within kBurstGapNs of the one
// before belong to the same block of the source, which covers them all.
void PulseMeterStream::takeDelivery(std::size_t periods) {
    constexpr std::int64_t kPeriodNs = 1'000'000'000 / pulse_levels::kPeriodsPerSecond;
    constexpr std::int64_t kBurstGapNs = kPeriodNs / 5;
    const std::int64_t now = nowNs();
    if (now - lastDeliveryNs_ > kBurstGapNs) {
        lastBlockNs_ = blockNs_;
        blockNs_ = 0;
    }
    lastDeliveryNs_ = now;
    blockNs_ += static_cast<std::int64_t>(periods) * kPeriodNs;
    // A block that has only begun to arrive covers no less than the one before.
    deliverySpanNs_.store(std::max(blockNs_, lastBlockNs_), std::memory_order_relaxed);
}

void PulseMeterStream::takePeriod(const float* monitorPeaks, bool& taken) {
    const unsigned channels = periods_.channels();
    const bool muted = levels_.muted.load(std::memory_order_relaxed);
    // Silence needs no holding: a signal that begins is shown at once.
    const bool showing = std::any_of(lastPeaks_, lastPeaks_ + channels, [](float peak) { return peak > 0.0f; });
    if (holdPeriods_ > 0 && !muted && showing) {
        --holdPeriods_;
    } else {
        if (!showing) holdPeriods_ = 0;
        for (unsigned i = 0; i < channels; ++i)
            lastPeaks_[i] =
                pulse_levels::preVolumePeak(monitorPeaks[i], levels_.volumes[i].load(std::memory_order_relaxed), muted,
                                            source_.volumeInMonitor, source_.clipLevel);
    }
    for (unsigned i = 0; i < channels; ++i) shown_[i] = taken ? std::max(shown_[i], lastPeaks_[i]) : lastPeaks_[i];
    taken = true;
    watchSilence(monitorPeaks, muted);
}

// Counts the periods of exact silence that follow a change of the sink while
// the sink is heard (the stream runs only while a stream plays into it), and
// has the meter stream made anew once there are enough of them (not here:
// this runs inside the stream's own read callback).
void PulseMeterStream::watchSilence(const float* monitorPeaks, bool muted) {
    if (silenceReconnectsLeft_ == 0 || reconnectPending_) return;
    const unsigned channels = periods_.channels();
    // Data from before the change can still be in transit: a signal only
    // starts the count again.
    if (std::any_of(monitorPeaks, monitorPeaks + channels, [](float peak) { return peak != 0.0f; })) {
        silentPeriods_ = 0;
        return;
    }
    if (muted || !levels_.audible(channels)) return;
    const unsigned round = kSilenceRemakes - silenceReconnectsLeft_;
    if (++silentPeriods_ < (kSilentPeriodsBeforeReconnect << round)) return;
    // The oldest of the last kSilenceRemakes remakes decides.
    std::int64_t& oldest = remakesNs_[nextRemake_];
    const std::int64_t now = nowNs();
    if (oldest != 0 && now - oldest < kSilenceWindowNs) return;
    oldest = now;
    nextRemake_ = (nextRemake_ + 1) % kSilenceRemakes;
    pa_mainloop_api_once(api_, meterGuarded<&PulseMeterStream::onReconnect>, this);
    reconnectPending_ = true;
    --silenceReconnectsLeft_;
    silentPeriods_ = 0;
}

// Callbacks: on the server thread, with the mainloop lock held.

void PulseMeterStream::onState(pa_stream* stream, void* userdata) {
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) self(userdata)->fail();
}

void PulseMeterStream::onRead(pa_stream*, std::size_t, void* userdata) { self(userdata)->takeData(); }

void PulseMeterStream::onReconnect(pa_mainloop_api*, void* userdata) {
    PulseMeterStream* meter = self(userdata);
    meter->reconnectPending_ = false;
    if (!meter->stream_ || meter->failed()) return;
    meter->disconnect();
    if (!meter->connect(meter->context_, meter->api_)) meter->fail();
}

}  // namespace pulse_backend
