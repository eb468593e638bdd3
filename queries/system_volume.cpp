// SystemVolume: a channel's volume level as a percentage of full-scale
// amplitude, raised to the untaper exponent.
#include <cmath>
#include <cstdint>

#include "endpoint/audio_endpoint.h"
#include "plugin/exports.h"
#include "plugin/number_text.h"
#include "plugin/param_text.h"
#include "plugin/query_frame.h"

namespace {
constexpr const char* kVolumeError = "Error: can't read volume";
}

SONDREL_EXPORT const char* SONDREL_CALL SystemVolume(PluginInstance* instance, const char* channelText,
                                                     const char* untaperText) {
    const std::int32_t channel = readIntParam(channelText, 0);
    const float untaper = readRealParam(untaperText, 1.0f);

    return runQuery(instance, kVolumeError, [&](char* text) {
        const AudioEndpoint& e = audioEndpoint;
        float level = 0.0f;
        // No volume interface, or a level that cannot be read (a channel the
        // device lacks among them), is reported, not shown as 0 dB.
        if (!e.endpointVolume ||
            FAILED(e.endpointVolume->GetChannelVolumeLevel(static_cast<std::uint32_t>(channel), &level))) {
            writeText(text, kVolumeError);
            return;
        }
        const float quotient = static_cast<float>(level / 20.0);
        const float amplitude = static_cast<float>(std::pow(10.0, static_cast<double>(quotient)));
        // pow(x, 1) is x exactly on both C libraries, so the default untaper
        // skips the second pow; the tests hold this over many levels.
        const float tapered =
            untaper == 1.0f ? amplitude
                            : static_cast<float>(std::pow(static_cast<double>(amplitude), static_cast<double>(untaper)));
        writeFixed(text, tapered * 100.0, 1);
    });
}
