// ChannelCount: the number of metered channels, as read when the endpoint
// was opened; its text is formed once per opening.
#include <cstdint>
#include <cstring>

#include "endpoint/audio_endpoint.h"
#include "queries/query.h"
#include "text/number_text.h"

namespace {

// "%d" of any count, the NUL included, and the opening it belongs to (none
// to begin with).
char countText[12];
std::uint32_t countTextOpens = ~std::uint32_t{0};

void answer(const QueryCall& call) {
    const AudioEndpoint& e = audioEndpoint;
    if (countTextOpens != e.opens) {
        countTextOpens = e.opens;
        writeInt(countText, static_cast<std::int32_t>(e.meteringChannelCount));
    }
    std::memcpy(call.text, countText, sizeof countText);
}

}  // namespace

extern const Query ChannelCountQuery = {"Error", answer};
