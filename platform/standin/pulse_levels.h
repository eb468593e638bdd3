// The PulseAudio backend's volume policy: the volume range it reports, how a
// sink volume becomes a level in dB, the length of a metering period, and
// how a monitor peak becomes the peak before the sink volume.
#pragma once

#include <pulse/volume.h>

#include <string_view>

namespace pulse_levels {

// The range the volume interface reports. PulseAudio's volume reaches
// -inf dB (0) and goes above 0 dB (beyond PA_VOLUME_NORM, "100%"); we report
// -100 dB to 0 dB in 1 dB steps, the same range the Windows build reads
// through Wine from the same server. Levels below the minimum, the muted
// volume 0 among them, read as the minimum; levels above 0 dB read as they
// are, since the server really amplifies there.
constexpr float kMinDb = -100.0f;
constexpr float kMaxDb = 0.0f;
constexpr float kIncrementDb = 1.0f;

// One metering period: 25 ms of the monitor stream.
constexpr unsigned kPeriodsPerSecond = 40;

// The level in dB of one channel volume, clamped at the range minimum.
inline float levelDb(pa_volume_t volume) {
    const double db = pa_sw_volume_to_dB(volume);
    if (!(db > kMinDb)) return kMinDb;  // also -inf for volume 0
    return static_cast<float>(db);
}

// The sink property by which PipeWire says where a sink's monitor taps the
// signal: "true" after the channel volumes, else before them.
constexpr const char* kMonitorChannelVolumes = "monitor.channel-volumes";

// Whether a sink's monitor carries the signal after the sink volume, from
// the sink itself: its monitor.channel-volumes property when it has one; a
// PipeWire node without it (an ALSA or Bluetooth sink, or an adapter node)
// taps before the volume; PulseAudio's own sinks tap after the software
// volume, and one with hardware volume applies most of it after the
// monitor, in the device.
inline bool monitorAfterVolume(const char* channelVolumes, bool pipewireNode, bool hardwareVolume) {
    if (channelVolumes) {
        const std::string_view value = channelVolumes;
        return value == "true" || value == "1";
    }
    if (pipewireNode) return false;
    return !hardwareVolume;
}

// A PulseAudio sink in an integer sample format mixes in that format and
// clips the mix, and so its monitor, at full scale. The largest magnitude of
// such a monitor below full scale (the positive end of the format), or 0 for
// a float format, which does not clip. A peak from here up was clipped.
inline float clipLevel(pa_sample_format_t format) {
    switch (format) {
    case PA_SAMPLE_U8:
        return 127.0f / 128.0f;
    case PA_SAMPLE_ALAW:
        return 32256.0f / 32768.0f;
    case PA_SAMPLE_ULAW:
        return 32124.0f / 32768.0f;
    case PA_SAMPLE_S16LE:
    case PA_SAMPLE_S16BE:
        return 32767.0f / 32768.0f;
    case PA_SAMPLE_S24LE:
    case PA_SAMPLE_S24BE:
    case PA_SAMPLE_S24_32LE:
    case PA_SAMPLE_S24_32BE:
        return 8388607.0f / 8388608.0f;
    case PA_SAMPLE_S32LE:
    case PA_SAMPLE_S32BE:
        return 2147483647.0f / 2147483648.0f;  // 1 as a float
    default:
        return 0.0f;
    }
}

// The meter reads the signal before the endpoint volume. When the monitor
// carries it after the volume, divide the volume out again; a muted sink, or
// one at or below the range minimum, reads 0. The result stays within 0..1.
//
// A monitor that clipped (a peak at or above clipLevel, when that is not 0)
// no longer tells how loud the signal before the volume was, only that it
// was at least full scale divided by the volume: that is what it reads, the
// same for either sign of the clipped samples. Above 100 % volume the meter
// then reads less than the signal's peak, and weighted by the volume it
// reads full scale, which is what the sink plays.
inline float preVolumePeak(float monitorPeak, pa_volume_t volume, bool muted, bool volumeInMonitor,
                           float clipLevel = 0.0f) {
    if (muted || volume == PA_VOLUME_MUTED || levelDb(volume) <= kMinDb) return 0.0f;
    double peak = monitorPeak;
    if (clipLevel > 0.0f && peak >= clipLevel) peak = 1.0;
    if (volumeInMonitor) peak /= pa_sw_volume_to_linear(volume);
    if (!(peak > 0.0)) return 0.0f;
    return peak >= 1.0 ? 1.0f : static_cast<float>(peak);
}

}  // namespace pulse_levels
