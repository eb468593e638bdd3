// SystemMute: '1' when the endpoint is muted, '0' when not.
#include "endpoint/default_device_follower.h"
#include "queries/query.h"
#include "text/number_text.h"

namespace {

constexpr const char* kMuteError = "Error: can't read mute";

void answer(const QueryCall& call) {
    const AudioEndpoint& e = call.endpoint;
    BOOL mute = 0;
    // No volume interface, or a mute state that cannot be read, is reported,
    // not shown as '0'.
    const HRESULT result = e.endpointVolume ? e.endpointVolume->GetMute(&mute) : E_POINTER;
    if (FAILED(result)) {
        noteEndpointFailure(e, result);
        writeText(call.text, kMuteError);
        return;
    }
    call.text[0] = mute != 0 ? '1' : '0';
    call.text[1] = '\0';
}

}  // namespace

extern const Query SystemMuteQuery = {kMuteError, answer};
