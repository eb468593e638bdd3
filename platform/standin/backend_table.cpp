// The stand-in's backends, in the order the enumerator tries them. A new
// backend goes before "none", which always comes last.
#include "platform/standin/backend.h"

extern const StandinBackend pulseBackend;
extern const StandinBackend noneBackend;

const StandinBackend* const standinBackends[] = {&pulseBackend, &noneBackend, nullptr};
