// HardwareFlags: the meter's hardware-support mask, as the platform gives it.
#include <cstdint>

#include "endpoint/audio_endpoint.h"
#include "queries/query.h"
#include "text/number_text.h"

namespace {

void answer(const QueryCall& call) {
    const AudioEndpoint& e = audioEndpoint;
    DWORD mask = 0;
    if (!e.audioMeter || FAILED(e.audioMeter->QueryHardwareSupport(&mask))) {
        writeText(call.text, "Error");
        return;
    }
    writeInt(call.text, static_cast<std::int32_t>(mask));
}

}  // namespace

extern const Query HardwareFlagsQuery = {"Error", answer};
