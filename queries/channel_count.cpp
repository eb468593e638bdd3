// ChannelCount: the number of metered channels, as read when the endpoint
// was opened; its text is formed once per opening, with the endpoint's facts.
// A meter read from a capture stream has the stream's channels (0 when it
// cannot be opened).
#include <cstring>

#include "queries/query.h"
#include "text/number_text.h"

namespace {

void answer(const QueryCall& call) {
    if (meterFromStream(call.endpoint)) {
        const bool open = SUCCEEDED(openStreamMeter(call.endpoint));
        writeInt(call.text, open ? static_cast<std::int32_t>(call.endpoint.captureMeter.channels()) : 0);
        return;
    }
    std::memcpy(call.text, call.endpoint.countText, sizeof call.endpoint.countText);
}

}  // namespace

extern const Query ChannelCountQuery = {"Error", answer};
