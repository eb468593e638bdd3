// ChannelPeak: one channel's peak with a per-slot fall-off, a gain and an
// optional weighting by mute state and channel volume.
#include "queries/channel_peak.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "queries/decibels.h"
#include "text/number_text.h"
#include "text/param_text.h"

float channelPeaks[kPeakChannels] = {};
float lastShownPeak[kCallerSlots] = {};

namespace {

constexpr float kDefaultDecay = 0.05f;

constexpr const char* kTooManyChannels = "Only " SONDREL_TEXT_OF(SONDREL_PEAK_CHANNELS) " channels supported";

// The device switch the tables belong to, and the meter room of a device
// with more channels than channelPeaks holds (obtained at its first read).
std::uint32_t memorySwitches = 0;
float* meterRoom = nullptr;
std::uint32_t meterRoomChannels = 0;
LevelFactors levelFactors;

void forgetOldDevice(const AudioEndpoint& e) {
    if (memorySwitches == e.deviceSwitches) return;
    memorySwitches = e.deviceSwitches;
    resetChannelPeak();
    releaseChannelPeak();
}

// Where the meter read goes: room for every metered channel, or null when
// it cannot be obtained.
float* meterReadRoom(std::uint32_t count, float* scratch) {
    if (count <= kPeakChannels) return scratch;
    if (meterRoomChannels != count) {
        releaseChannelPeak();
        meterRoom = static_cast<float*>(std::calloc(count, sizeof(float)));
        if (meterRoom) meterRoomChannels = count;
    }
    return meterRoom;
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
    return static_cast<float>(static_cast<double>(levelFactors.of(channel, level)) * value);
}

struct Params {
    std::int32_t weighting;
    float decay;
    float gain;
};

// The level read, shown: the slot's fall-off, the gain, the weighting.
void show(const QueryCall& call, float peak, std::uint32_t channel, const Params& params) {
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

// The level of the capture stream's channel: its peak since it was last
// read, or its RMS over the window.
HRESULT answerFromStream(const QueryCall& call, std::uint32_t channel, const Params& params) {
    const AudioEndpoint& e = call.endpoint;
    // No device: no channel, as without the stream.
    if (!e.endpointDevice) {
        writeText(call.text, "Bad channel ID");
        return S_OK;
    }
    if (const HRESULT opened = openStreamMeter(e); FAILED(opened)) return opened;
    if (channel >= e.captureMeter.channels()) {
        writeText(call.text, "Bad channel ID");
        return S_OK;
    }
    if (channel >= kPeakChannels) {
        writeText(call.text, kTooManyChannels);
        return S_OK;
    }
    if (const HRESULT drained = e.captureMeter.drain(); FAILED(drained)) return drained;
    SampleLevels& levels = e.captureMeter.levels();
    channelPeaks[channel] = audioEndpoint.level == LevelKind::Rms ? levels.rms(channel) : levels.takePeak(channel);
    show(call, channelPeaks[channel], channel, params);
    return S_OK;
}

HRESULT answer(const QueryCall& call) {
    const std::int32_t channelNumber = readIntParam(call.texts[0], 0);
    const Params params = {readIntParam(call.texts[1], 0), readRealParam(call.texts[2], kDefaultDecay),
                           readRealParam(call.texts[3], 1.0f)};
    char* text = call.text;

    const AudioEndpoint& e = call.endpoint;
    forgetOldDevice(e);
    const auto channel = static_cast<std::uint32_t>(channelNumber);
    if (meterFromStream(e)) return answerFromStream(call, channel, params);
    if (e.meteringChannelCount == 0 || channel >= e.meteringChannelCount) {
        writeText(text, "Bad channel ID");
        return S_OK;
    }
    if (channel >= kPeakChannels) {
        writeText(text, kTooManyChannels);
        return S_OK;
    }
    // The read goes to scratch room first, so that a failed read changes
    // neither channelPeaks nor the fall-off memory; only the metered
    // channels are copied.
    const std::uint32_t kept = e.meteringChannelCount < kPeakChannels ? e.meteringChannelCount : kPeakChannels;
    float scratch[kPeakChannels];
    for (std::uint32_t i = 0; i < kept; ++i) scratch[i] = channelPeaks[i];
    float* room = meterReadRoom(e.meteringChannelCount, scratch);
    const HRESULT result =
        room && e.audioMeter ? e.audioMeter->GetChannelsPeakValues(e.meteringChannelCount, room) : E_POINTER;
    if (FAILED(result)) return result;
    for (std::uint32_t i = 0; i < kept; ++i) channelPeaks[i] = room[i];
    show(call, channelPeaks[channel], channel, params);
    return S_OK;
}

}  // namespace

extern const Query ChannelPeakQuery = {"Error", answer, nullptr, resetChannelPeak, releaseChannelPeak};

void resetChannelPeak() {
    for (float& peak : channelPeaks) peak = 0.0f;
    for (float& shown : lastShownPeak) shown = 0.0f;
}

void releaseChannelPeak() {
    std::free(meterRoom);
    meterRoom = nullptr;
    meterRoomChannels = 0;
}
