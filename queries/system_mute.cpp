// SystemMute: '1' when the endpoint is muted, '0' when not.
#include "endpoint/audio_endpoint.h"
#include "plugin/exports.h"
#include "plugin/number_text.h"
#include "plugin/query_frame.h"

namespace {
constexpr const char* kMuteError = "Error: can't read mute";
}

SONDREL_EXPORT const char* SONDREL_CALL SystemMute(PluginInstance* instance) {
    return runQuery(instance, kMuteError, [](char* text) {
        const AudioEndpoint& e = audioEndpoint;
        BOOL mute = 0;
        // No volume interface, or a mute state that cannot be read, is
        // reported, not shown as '0'.
        if (!e.endpointVolume || FAILED(e.endpointVolume->GetMute(&mute))) {
            writeText(text, kMuteError);
            return;
        }
        writeInt(text, mute != 0 ? 1 : 0);
    });
}
