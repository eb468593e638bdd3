// The backend of a machine without audio, tried last: it opens no device,
// so the enumerator finds no default playback endpoint.
#include "platform/standin/backend.h"

const StandinBackend noneBackend = {"none", []() -> StandinDevice* { return nullptr; }};
