// SystemMute: '1' when the endpoint is muted, '0' when not.
#pragma once

#include "queries/query.h"

namespace system_mute {

inline HRESULT answer(const QueryCall& call) {
    const AudioEndpoint& e = call.endpoint;
    BOOL mute = 0;
    // No volume interface, or a mute state that cannot be read, is reported,
    // not shown as '0'.
    const HRESULT result = e.endpointVolume ? e.endpointVolume->GetMute(&mute) : E_POINTER;
    if (FAILED(result)) return result;
    call.text[0] = mute != 0 ? '1' : '0';
    call.text[1] = '\0';
    return S_OK;
}

}  // namespace system_mute

inline constexpr Query SystemMuteQuery = {"Error: can't read mute", system_mute::answer};
