// The backend of a machine without audio, tried last: it opens and lists no
// device, so the enumerator finds no endpoint.
#include "platform/standin/backend.h"

const StandinBackend noneBackend = {
    .name = "none",
    .openDevice = [](EDataFlow, const char*) -> StandinDevice* { return nullptr; },
};
