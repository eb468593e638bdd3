// ChannelPeak: one channel's peak with a per-slot fall-off, a gain and an
// optional weighting by mute state and channel volume. Its own state: the
// peak of every metered channel from the latest meter read, and what the
// caller in each slot showed last. Both start from 0 at load and again when
// the endpoint switches to another device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "queries/decibels.h"
#include "queries/query.h"
#include "text/number_text.h"
#include "text/param_text.h"

// The channels whose peaks are kept; ChannelPeak answers "Only 8 channels
// supported" (the number from here) for a channel beyond them. A macro, so
// that texts can name it.
#define SONDREL_PEAK_CHANNELS 8
#define SONDREL_TEXT_OF(x) SONDREL_TEXT_OF_(x)
#define SONDREL_TEXT_OF_(x) #x
constexpr std::uint32_t kPeakChannels = SONDREL_PEAK_CHANNELS;

SONDREL_LOCAL extern float channelPeaks[kPeakChannels];
// Before scaling and weighting.
SONDREL_LOCAL extern float lastShownPeak[kCallerSlots];

// Both tables back to 0, as a fresh load finds them.
void resetChannelPeak();
// Releases the meter room of a device with more than kPeakChannels channels.
void releaseChannelPeak();

namespace channel_peak {

constexpr float kDefaultDecay = 0.05f;
inline constexpr const char* kTooManyChannels = "Only " SONDREL_TEXT_OF(SONDREL_PEAK_CHANNELS) " channels supported";

struct Params {
    std::int32_t weighting;
    float decay;
    float gain;
};

// The device switch the tables belong to.
SONDREL_LOCAL extern std::uint32_t memorySwitches;
inline LevelFactors levelFactors;

// What the tables held of another device, forgotten (at its first read).
void forgetDevice(std::uint32_t switches);
// Where a meter read of more than kPeakChannels channels goes, or null
// when it cannot be obtained.
float* wideMeterRoom(std::uint32_t count);
// The level of the capture stream's channel: its peak since it was last
// read, or its RMS over the window.
HRESULT answerFromStream(const QueryCall& call, std::uint32_t channel, const Params& params);

// Limits the drop since the slot's last shown value to one decay per call.
inline float fallOff(float peak, float prev, float decay) {
    const float delta = static_cast<float>(static_cast<double>(peak) - prev);
    if (prev != 0.0f && -static_cast<double>(decay) > delta)
        return static_cast<float>(static_cast<double>(prev) - decay);
    return peak;
}

// Mute gives 0; otherwise the channel's level as a linear factor.
inline float weight(const AudioEndpoint& e, std::uint32_t channel, float value) {
    BOOL mute = 0;
    e.endpointVolume->GetMute(&mute);
    if (mute != 0) return 0.0f;
    float level = 0.0f;
    e.endpointVolume->GetChannelVolumeLevel(channel, &level);
    return static_cast<float>(static_cast<double>(levelFactors.of(channel, level)) * value);
}

// The level read, shown: the slot's fall-off, the gain, the weighting.
inline void show(const QueryCall& call, float peak, std::uint32_t channel, const Params& params) {
    // A caller without a slot shows the raw peak and keeps no memory.
    float shown = peak;
    if (const std::size_t slot = call.slot; slot < kCallerSlots) {
        shown = fallOff(peak, lastShownPeak[slot], params.decay);
        lastShownPeak[slot] = shown;
    }

    float value = static_cast<float>(shown * 100.0);
    value = static_cast<float>(static_cast<double>(value) * params.gain);
    if (params.weighting != 0 && call.endpoint.endpointVolume) value = weight(call.endpoint, channel, value);
    writeFixed(call.text, value, 6);
}

inline HRESULT answer(const QueryCall& call) {
    const std::int32_t channelNumber = readIntParam(call.texts[0], 0);
    const Params params = {readIntParam(call.texts[1], 0), readRealParam(call.texts[2], kDefaultDecay),
                           readRealParam(call.texts[3], 1.0f)};
    char* text = call.text;

    const AudioEndpoint& e = call.endpoint;
    if (memorySwitches != e.deviceSwitches) [[unlikely]] forgetDevice(e.deviceSwitches);
    const auto channel = static_cast<std::uint32_t>(channelNumber);
    if (meterFromStream(e)) [[unlikely]] return answerFromStream(call, channel, params);
    if (e.meteringChannelCount == 0 || channel >= e.meteringChannelCount) {
        writeText(text, "Bad channel ID");
        return S_OK;
    }
    if (channel >= kPeakChannels) {
        writeText(text, kTooManyChannels);
        return S_OK;
    }
    // The read goes to scratch room first, so that a failed read changes
    // neither channelPeaks nor the fall-off memory. The scratch room starts
    // as a copy of channelPeaks, so the channels beyond the metered ones
    // come back as they were (the whole table in two moves each way).
    float scratch[kPeakChannels];
    std::memcpy(scratch, channelPeaks, sizeof scratch);
    const bool wide = e.meteringChannelCount > kPeakChannels;
    float* room = wide ? wideMeterRoom(e.meteringChannelCount) : scratch;
    const HRESULT result =
        room && e.audioMeter ? e.audioMeter->GetChannelsPeakValues(e.meteringChannelCount, room) : E_POINTER;
    if (FAILED(result)) return result;
    std::memcpy(channelPeaks, room, sizeof channelPeaks);
    show(call, channelPeaks[channel], channel, params);
    return S_OK;
}

}  // namespace channel_peak

inline constexpr Query ChannelPeakQuery = {"Error", channel_peak::answer, nullptr, resetChannelPeak,
                                           releaseChannelPeak};
