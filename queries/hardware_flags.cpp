// HardwareFlags: the meter's hardware-support mask, as the platform gives it;
// 0 for a meter read from a capture stream, which is the module's own.
#include <cstdint>

#include "endpoint/default_device_follower.h"
#include "queries/query.h"
#include "text/number_text.h"

namespace {

void answer(const QueryCall& call) {
    const AudioEndpoint& e = call.endpoint;
    DWORD mask = 0;
    const HRESULT result = meterFromStream(e)   ? openStreamMeter(e)
                           : e.audioMeter ? e.audioMeter->QueryHardwareSupport(&mask)
                                          : E_POINTER;
    if (FAILED(result)) {
        noteEndpointFailure(e, result);
        writeText(call.text, "Error");
        return;
    }
    writeInt(call.text, static_cast<std::int32_t>(mask));
}

}  // namespace

extern const Query HardwareFlagsQuery = {"Error", answer};
