// HardwareFlags: the meter's hardware-support mask, as the platform gives it.
#include <cstdint>

#include "endpoint/audio_endpoint.h"
#include "plugin/exports.h"
#include "plugin/number_text.h"
#include "plugin/query_frame.h"

SONDREL_EXPORT const char* SONDREL_CALL HardwareFlags(PluginInstance* instance) {
    return runQuery(instance, "Error", [](char* text) {
        const AudioEndpoint& e = audioEndpoint;
        DWORD mask = 0;
        if (!e.audioMeter || FAILED(e.audioMeter->QueryHardwareSupport(&mask))) {
            writeText(text, "Error");
            return;
        }
        writeInt(text, static_cast<std::int32_t>(mask));
    });
}
