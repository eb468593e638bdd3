// VolumeRange: the endpoint's volume range and step in dB, as read when the
// endpoint was opened; its text is formed once per opening.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "endpoint/audio_endpoint.h"
#include "queries/query.h"
#include "text/number_text.h"

namespace {

// Three "%g" numbers of at most 13 characters and their words, the NUL
// included; its length, and the opening it belongs to (none to begin with).
char rangeText[64];
std::size_t rangeLength = 0;
std::uint32_t rangeTextOpens = ~std::uint32_t{0};

void formRangeText(const AudioEndpoint& e) {
    char* out = appendWord(rangeText, "min: ");
    out = appendGeneral(out, e.volumeMinDb);
    out = appendWord(out, ", max: ");
    out = appendGeneral(out, e.volumeMaxDb);
    out = appendWord(out, ", incr: ");
    out = appendGeneral(out, e.volumeIncrementDb);
    *out++ = '\0';
    rangeLength = static_cast<std::size_t>(out - rangeText);
}

void answer(const QueryCall& call) {
    const AudioEndpoint& e = audioEndpoint;
    if (rangeTextOpens != e.opens) {
        rangeTextOpens = e.opens;
        formRangeText(e);
    }
    std::memcpy(call.text, rangeText, rangeLength);
}

}  // namespace

extern const Query VolumeRangeQuery = {"Error", answer};
