// ChannelCount: the number of metered channels, as read when the endpoint
// was opened; its text is formed once per opening of each endpoint record.
#pragma once

#include <cstdint>
#include <cstring>

#include "queries/query.h"
#include "text/number_text.h"

namespace channel_count {

// "%d" of any count with its NUL, per endpoint record, in room that one
// 16-byte move copies.
inline char countTexts[kEndpointRecords][16];

inline void opened(const AudioEndpoint& e) {
    writeInt(countTexts[e.record], static_cast<std::int32_t>(e.meteringChannelCount));
}

// A meter read from a capture stream has the stream's channels (0 when it
// cannot be opened). Out of line, so that the usual path keeps no registers.
[[gnu::noinline]] inline void writeStreamCount(const AudioEndpoint& e, char* text) {
    const bool open = SUCCEEDED(openStreamMeter(e));
    writeInt(text, open ? static_cast<std::int32_t>(e.captureMeter.channels()) : 0);
}

inline HRESULT answer(const QueryCall& call) {
    if (meterFromStream(call.endpoint)) [[unlikely]]
        writeStreamCount(call.endpoint, call.text);
    else
        std::memcpy(call.text, countTexts[call.endpoint.record], sizeof countTexts[0]);
    return S_OK;
}

}  // namespace channel_count

inline constexpr Query ChannelCountQuery = {"Error", channel_count::answer, channel_count::opened};
