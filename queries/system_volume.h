// SystemVolume: a channel's volume level as a percentage of full-scale
// amplitude, raised to the untaper exponent.
#pragma once

#include <cmath>
#include <cstdint>

#include "queries/decibels.h"
#include "queries/query.h"
#include "text/number_text.h"
#include "text/param_text.h"

namespace system_volume {

inline LevelFactors levelFactors;

inline HRESULT answer(const QueryCall& call) {
    const std::int32_t channel = readIntParam(call.texts[0], 0);
    const float untaper = readRealParam(call.texts[1], 1.0f);
    const AudioEndpoint& e = call.endpoint;
    float level = 0.0f;
    // No volume interface, or a level that cannot be read (a channel the
    // device lacks among them), is reported, not shown as 0 dB.
    const HRESULT result = e.endpointVolume
                               ? e.endpointVolume->GetChannelVolumeLevel(static_cast<std::uint32_t>(channel), &level)
                               : E_POINTER;
    if (FAILED(result)) return result;
    const float amplitude = levelFactors.of(static_cast<std::uint32_t>(channel), level);
    // pow(x, 1) is x exactly on both C libraries, so the default untaper
    // skips the second pow; the tests hold this over many levels.
    const float tapered =
        untaper == 1.0f ? amplitude
                        : static_cast<float>(std::pow(static_cast<double>(amplitude), static_cast<double>(untaper)));
    writeFixed(call.text, tapered * 100.0, 1);
    return S_OK;
}

}  // namespace system_volume

inline constexpr Query SystemVolumeQuery = {"Error: can't read volume", system_volume::answer};
