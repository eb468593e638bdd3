// VolumeRange: the endpoint's volume range and step in dB, as read when the
// endpoint was opened.
#include "endpoint/audio_endpoint.h"
#include "queries/query.h"
#include "text/number_text.h"

namespace {

void answer(const QueryCall& call) {
    const AudioEndpoint& e = call.endpoint;
    char* out = appendWord(call.text, "min: ");
    out = appendGeneral(out, e.volumeMinDb);
    out = appendWord(out, ", max: ");
    out = appendGeneral(out, e.volumeMaxDb);
    out = appendWord(out, ", incr: ");
    out = appendGeneral(out, e.volumeIncrementDb);
    *out = '\0';
}

}  // namespace

extern const Query VolumeRangeQuery = {"Error", answer};
