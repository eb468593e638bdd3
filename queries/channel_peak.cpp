// ChannelPeak: one channel's peak with a per-slot fall-off, a gain and an
// optional weighting by mute state and channel volume.
#include "queries/channel_peak.h"

#include <cmath>
#include <cstdint>

#include "endpoint/audio_endpoint.h"
#include "plugin/exports.h"
#include "plugin/number_text.h"
#include "plugin/param_text.h"
#include "plugin/query_frame.h"

float lastShownPeak[kInstanceSlots] = {};

namespace {

constexpr float kDefaultDecay = 0.05f;

// The device switch the fall-off memory belongs to: a new device starts
// every slot's memory from 0.
std::uint32_t memorySwitches = 0;

void forgetOldDevice(const AudioEndpoint& e) {
    if (memorySwitches == e.deviceSwitches) return;
    memorySwitches = e.deviceSwitches;
    for (float& shown : lastShownPeak) shown = 0.0f;
}

// Limits the drop since the slot's last shown value to one decay per call.
float fallOff(float peak, float prev, float decay) {
    const float delta = static_cast<float>(static_cast<double>(peak) - prev);
    if (prev != 0.0f && -static_cast<double>(decay) > delta)
        return static_cast<float>(static_cast<double>(prev) - decay);
    return peak;
}

// Mute gives 0; otherwise the channel's level as a linear factor.
float weight(const AudioEndpoint& e, std::uint32_t channel, float value) {
    BOOL mute = 0;
    e.endpointVolume->GetMute(&mute);
    if (mute != 0) return 0.0f;
    float level = 0.0f;
    e.endpointVolume->GetChannelVolumeLevel(channel, &level);
    const float t = static_cast<float>(level / 20.0);
    const float factor = static_cast<float>(std::pow(10.0, static_cast<double>(t)));
    return static_cast<float>(static_cast<double>(factor) * value);
}

}  // namespace

SONDREL_EXPORT const char* SONDREL_CALL ChannelPeak(PluginInstance* instance, const char* channelText,
                                                    const char* weightingText, const char* decayText,
                                                    const char* gainText) {
    const std::int32_t channelNumber = readIntParam(channelText, 0);
    const std::int32_t weighting = readIntParam(weightingText, 0);
    const float decay = readRealParam(decayText, kDefaultDecay);
    const float gain = readRealParam(gainText, 1.0f);

    return runQuery(instance, "Error", [&](char* text) {
        AudioEndpoint& e = audioEndpoint;
        forgetOldDevice(e);
        const auto channel = static_cast<std::uint32_t>(channelNumber);
        if (e.meteringChannelCount == 0 || channel >= e.meteringChannelCount) {
            writeText(text, "Bad channel ID");
            return;
        }
        if (channel >= kChannelPeakEntries) {
            writeText(text, "Only 8 channels supported");
            return;
        }
        // The read goes to scratch room first, so that a failed read
        // changes neither channelPeaks nor the fall-off memory.
        float scratch[kChannelPeakEntries];
        for (std::uint32_t i = 0; i < kChannelPeakEntries; ++i) scratch[i] = e.channelPeaks[i];
        float* room = e.meterRoom ? e.meterRoom : scratch;
        if (!e.audioMeter || FAILED(e.audioMeter->GetChannelsPeakValues(e.meteringChannelCount, room))) {
            writeText(text, "Error");
            return;
        }
        for (std::uint32_t i = 0; i < kChannelPeakEntries && i < e.meteringChannelCount; ++i)
            e.channelPeaks[i] = room[i];
        const float peak = e.channelPeaks[channel];

        // An instance without a slot shows the raw peak and keeps no memory.
        float shown = peak;
        if (auto slot = slotOf(instance)) {
            shown = fallOff(peak, lastShownPeak[*slot], decay);
            lastShownPeak[*slot] = shown;
        }

        float value = static_cast<float>(shown * 100.0);
        value = static_cast<float>(static_cast<double>(value) * gain);
        if (weighting != 0 && e.endpointVolume) value = weight(e, channel, value);
        writeFixed(text, value, 6);
    });
}
