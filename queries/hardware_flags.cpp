// HardwareFlags: the meter's hardware-support mask, as the platform gives it.
#include <cstdint>

#include "endpoint/default_device_follower.h"
#include "queries/query.h"
#include "text/number_text.h"

namespace {

void answer(const QueryCall& call) {
    const AudioEndpoint& e = call.endpoint;
    DWORD mask = 0;
    // A missing meter takes the same failure path as a failed call, so the error text and the
    // report to noteEndpointFailure are written once.
    const HRESULT result = e.audioMeter ? e.audioMeter->QueryHardwareSupport(&mask) : E_POINTER;
    if (FAILED(result)) {
        noteEndpointFailure(e, result);
        writeText(call.text, "Error");
        return;
    }
    // The cast keeps the bits: a mask of 0x80000000 reaches writeInt as -2147483648.
    writeInt(call.text, static_cast<std::int32_t>(mask));
}

}  // namespace

extern const Query HardwareFlagsQuery = {"Error", answer};
