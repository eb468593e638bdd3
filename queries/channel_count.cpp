// ChannelCount: the number of metered channels, as read when the endpoint
// was opened.
#include <cstdint>

#include "endpoint/audio_endpoint.h"
#include "queries/query.h"
#include "text/number_text.h"

namespace {

void answer(const QueryCall& call) {
    writeInt(call.text, static_cast<std::int32_t>(call.endpoint.meteringChannelCount));
}

}  // namespace

extern const Query ChannelCountQuery = {"Error", answer};
