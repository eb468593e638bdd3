// VolumeRange: the endpoint's volume range and step in dB, as read when the
// endpoint was opened; its text is formed once per opening of each endpoint
// record.
#pragma once

#include <cstddef>
#include <cstring>

#include "queries/query.h"
#include "text/number_text.h"

namespace volume_range {

// Three "%g" numbers with their words and the NUL, per endpoint record.
struct RangeText {
    char text[64];
    std::size_t length;
};
inline RangeText rangeTexts[kEndpointRecords];

inline void opened(const AudioEndpoint& e) {
    RangeText& r = rangeTexts[e.record];
    char* out = appendWord(r.text, "min: ");
    out = appendGeneral(out, e.volumeMinDb);
    out = appendWord(out, ", max: ");
    out = appendGeneral(out, e.volumeMaxDb);
    out = appendWord(out, ", incr: ");
    out = appendGeneral(out, e.volumeIncrementDb);
    *out++ = '\0';
    r.length = static_cast<std::size_t>(out - r.text);
}

inline HRESULT answer(const QueryCall& call) {
    const RangeText& r = rangeTexts[call.endpoint.record];
    std::memcpy(call.text, r.text, r.length);
    return S_OK;
}

}  // namespace volume_range

inline constexpr Query VolumeRangeQuery = {"Error", volume_range::answer, volume_range::opened};
