// ChannelPeak's state and its rarer paths: a new device, a meter of more
// than kPeakChannels channels, a meter read from a capture stream.
#include "queries/channel_peak.h"

#include <cstdlib>

float channelPeaks[kPeakChannels] = {};
float lastShownPeak[kCallerSlots] = {};

namespace channel_peak {

std::uint32_t memorySwitches = 0;

namespace {

// The meter room of a device with more channels than channelPeaks holds
// (obtained at its first read).
float* meterRoom = nullptr;
std::uint32_t meterRoomChannels = 0;

}  // namespace

void forgetDevice(std::uint32_t switches) {
    memorySwitches = switches;
    resetChannelPeak();
    releaseChannelPeak();
}

float* wideMeterRoom(std::uint32_t count) {
    if (meterRoomChannels != count) {
        releaseChannelPeak();
        meterRoom = static_cast<float*>(std::calloc(count, sizeof(float)));
        if (meterRoom) meterRoomChannels = count;
    }
    return meterRoom;
}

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

}  // namespace channel_peak

void resetChannelPeak() {
    for (float& peak : channelPeaks) peak = 0.0f;
    for (float& shown : lastShownPeak) shown = 0.0f;
}

void releaseChannelPeak() {
    std::free(channel_peak::meterRoom);
    channel_peak::meterRoom = nullptr;
    channel_peak::meterRoomChannels = 0;
}
