// VolumeRange: the endpoint's volume range and step in dB, as read when the
// endpoint was opened; its text is formed once per opening, with the
// endpoint's facts.
#include <cstring>

#include "queries/query.h"

namespace {

void answer(const QueryCall& call) {
    std::memcpy(call.text, call.endpoint.rangeText, call.endpoint.rangeLength);
}

}  // namespace

extern const Query VolumeRangeQuery = {"Error", answer};
