// ChannelCount: the number of metered channels, as read when the endpoint
// was opened; its text is formed once per opening of each endpoint record.
#include <cstdint>
#include <cstring>

#include "queries/query.h"
#include "text/number_text.h"

namespace {

// "%d" of any count with its NUL, per endpoint record.
char countTexts[kEndpointRecords][12];

void opened(const AudioEndpoint& e) {
    writeInt(countTexts[e.record], static_cast<std::int32_t>(e.meteringChannelCount));
}

// A meter read from a capture stream has the stream's channels (0 when it
// cannot be opened).
HRESULT answer(const QueryCall& call) {
    if (meterFromStream(call.endpoint)) {
        const bool open = SUCCEEDED(openStreamMeter(call.endpoint));
        writeInt(call.text, open ? static_cast<std::int32_t>(call.endpoint.captureMeter.channels()) : 0);
        return S_OK;
    }
    std::memcpy(call.text, countTexts[call.endpoint.record], sizeof countTexts[0]);
    return S_OK;
}

}  // namespace

extern const Query ChannelCountQuery = {"Error", answer, opened};
