// HardwareFlags: the meter's hardware-support mask, as the platform gives it;
// 0 for a meter read from a capture stream, which is the module's own.
#pragma once

#include <cstdint>

#include "queries/query.h"
#include "text/number_text.h"

namespace hardware_flags {

inline HRESULT answer(const QueryCall& call) {
    const AudioEndpoint& e = call.endpoint;
    DWORD mask = 0;
    const HRESULT result = meterFromStream(e) ? openStreamMeter(e)
                           : e.audioMeter     ? e.audioMeter->QueryHardwareSupport(&mask)
                                              : E_POINTER;
    if (FAILED(result)) return result;
    writeInt(call.text, static_cast<std::int32_t>(mask));
    return S_OK;
}

}  // namespace hardware_flags

inline constexpr Query HardwareFlagsQuery = {"Error", hardware_flags::answer};
