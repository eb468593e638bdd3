// VolumeRange: the endpoint's volume range and step in dB, as read when the
// endpoint was opened.
#include "endpoint/audio_endpoint.h"
#include "plugin/exports.h"
#include "plugin/number_text.h"
#include "plugin/query_frame.h"

namespace {

char* appendText(char* out, const char* text) {
    while (*text) *out++ = *text++;
    return out;
}

}  // namespace

SONDREL_EXPORT const char* SONDREL_CALL VolumeRange(PluginInstance* instance) {
    return runQuery(instance, "Error", [](char* text) {
        const AudioEndpoint& e = audioEndpoint;
        char* out = appendText(text, "min: ");
        out = appendGeneral(out, e.volumeMinDb);
        out = appendText(out, ", max: ");
        out = appendGeneral(out, e.volumeMaxDb);
        out = appendText(out, ", incr: ");
        out = appendGeneral(out, e.volumeIncrementDb);
        *out = '\0';
    });
}
