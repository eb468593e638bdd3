// ChannelCount: the number of metered channels, as read when the endpoint
// was opened.
#include <cstdint>

#include "endpoint/audio_endpoint.h"
#include "plugin/exports.h"
#include "plugin/number_text.h"
#include "plugin/query_frame.h"

SONDREL_EXPORT const char* SONDREL_CALL ChannelCount(PluginInstance* instance) {
    return runQuery(instance, "Error", [](char* text) {
        writeInt(text, static_cast<std::int32_t>(audioEndpoint.meteringChannelCount));
    });
}
