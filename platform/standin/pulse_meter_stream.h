// The PulseAudio device's meter: a record stream with peak detection on the
// sink's monitor source (or on the source itself, for recording) that turns
// each metering period into the peaks before the device volume, holds them
// across a volume change while the data in transit is older than it, and
// watches for a monitor left silent by a change of the sink.
//
// The stream is made and ended on the server thread or with the mainloop
// lock held, as are all its methods but peaks() and the failure flag, which
// any thread may use. Its callbacks go through guarded: one that throws
// fails the meter.
#pragma once

#include <pulse/channelmap.h>
#include <pulse/context.h>
#include <pulse/mainloop-api.h>
#include <pulse/sample.h>
#include <pulse/stream.h>
#include <pulse/volume.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/standin/peak_snapshot.h"
#include "platform/standin/period_peaks.h"

namespace pulse_backend {

// The device's volume and mute state: kept by the server thread, read by
// any thread.
struct DeviceLevels {
    DeviceLevels();
    // Takes the device's new state; whether a channel's volume changed.
    bool take(const pa_cvolume& volume, int mute);
    // Whether any of the first channels would be heard.
    bool audible(unsigned channels) const;

    std::atomic<std::uint32_t> volumes[PA_CHANNELS_MAX];
    std::atomic<bool> muted{false};
};

// What the meter stream reads, fixed when the device is opened.
struct MeterSource {
    std::string name;  // the sink's monitor source, or the source itself
    pa_sample_spec sampleSpec{};
    pa_channel_map map{};
    // A source is read itself, so it must not suspend while metered; a
    // sink's monitor lets the sink suspend as if nobody listened.
    bool keepsAwake = false;
    // Whether the stream carries the signal after the device volume.
    bool volumeInMonitor = true;
    // From what peak the stream has clipped; 0 when it does not clip.
    float clipLevel = 0.0f;
    // Metering periods a fragment of the stream carries: each fragment is a
    // wakeup of the server and of the meter's thread, and the periods of one
    // are shown together (their largest peaks). With 25 ms periods, what a
    // reading shows is never older than twice a fragment and the
    // transport's delay.
    unsigned fragmentPeriods = 1;
};

class PulseMeterStream {
public:
    PulseMeterStream(const MeterSource& source, const DeviceLevels& levels) : source_(source), levels_(levels) {}
    ~PulseMeterStream() { disconnect(); }
    PulseMeterStream(const PulseMeterStream&) = delete;
    PulseMeterStream& operator=(const PulseMeterStream&) = delete;

    // Makes the stream on the context anew, starting from silence; false
    // when it cannot be asked for.
    bool connect(pa_context* context, pa_mainloop_api* api);
    // Ends the stream without a failure being seen, and clears the meter:
    // the next stream starts again from silence.
    void disconnect();
    bool connected() const { return stream_ != nullptr; }

    // The device volume has changed: the peaks are held from now on for as
    // long as the data in transit is older.
    void volumeChanged();
    // The sink or source has changed (its volume, a suspension, among
    // others): the peaks are held already, since the first data at a new
    // volume can come before the device's new state; and for a sink, a
    // monitor that stays silent from now on while it is heard has the
    // stream made anew.
    void deviceChanged(bool watchSilence);

    // Any thread.
    void fail() noexcept { failed_.store(true, std::memory_order_release); }
    bool failed() const { return failed_.load(std::memory_order_acquire); }
    // The pre-volume peaks of the latest metering period, for the source's
    // channels; 0 before the first period and once the periods stop.
    void peaks(float* values) const;

private:
    template <auto callback, class Owner>
    friend struct Guarded;
    void callbackDone() {}
    void callbackFailed() noexcept { fail(); }

    unsigned channels() const { return source_.sampleSpec.channels; }
    void takeData();
    void takeDelivery(std::size_t periods);
    // One period's peaks into lastPeaks_ and shown_ (taken: shown_ holds a
    // period of this delivery already).
    void takePeriod(const float* monitorPeaks, bool& taken);
    void watchSilence(const float* monitorPeaks, bool muted);
    unsigned holdAfterVolumeChange() const;

    static void onState(pa_stream* stream, void* self);
    static void onRead(pa_stream* stream, std::size_t bytes, void* self);
    static void onReconnect(pa_mainloop_api*, void* self);

    const MeterSource& source_;
    const DeviceLevels& levels_;
    pa_context* context_ = nullptr;
    pa_mainloop_api* api_ = nullptr;
    pa_stream* stream_ = nullptr;
    std::atomic<bool> failed_{false};
    standin::PeakSnapshot<PA_CHANNELS_MAX> snapshot_;
    // The time that the latest block of data covers (see kStaleNs), and
    // the server thread's count of the blocks.
    std::atomic<std::int64_t> deliverySpanNs_{0};
    std::int64_t lastDeliveryNs_ = 0;
    std::int64_t blockNs_ = 0;
    std::int64_t lastBlockNs_ = 0;

    static constexpr unsigned kMaxHoldPeriods = 50;
    standin::PeriodPeaks<PA_CHANNELS_MAX> periods_;
    float lastPeaks_[PA_CHANNELS_MAX] = {};
    float shown_[PA_CHANNELS_MAX] = {};  // the latest delivery's largest peaks
    unsigned holdPeriods_ = 0;
    // Watching for a monitor stream left silent by a change of the sink.
    unsigned silenceReconnectsLeft_ = 0;
    unsigned silentPeriods_ = 0;
    bool reconnectPending_ = false;
    // How often at most the stream is made anew for silence, after one
    // change and in any minute; when the last of those were made (0: none),
    // oldest first from nextRemake_ on.
    static constexpr unsigned kSilenceRemakes = 3;
    std::int64_t remakesNs_[kSilenceRemakes] = {};
    unsigned nextRemake_ = 0;
};

}  // namespace pulse_backend
