// ChannelCount: the number of metered channels, as read when the endpoint
// was opened; its text is formed once per opening, with the endpoint's facts.
#include <cstring>

#include "queries/query.h"

namespace {

void answer(const QueryCall& call) {
    std::memcpy(call.text, call.endpoint.countText, sizeof call.endpoint.countText);
}

}  // namespace

extern const Query ChannelCountQuery = {"Error", answer};
