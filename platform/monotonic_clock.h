// Milliseconds on the system's monotonic clock (not the wall clock, which
// the user may set), from the system itself: no C++ runtime clock, which
// would bring the runtime's exception support into the module.
#pragma once

#include <cstdint>

#ifdef _WIN32
#include <windows.h>
inline std::int64_t monotonicMs() { return static_cast<std::int64_t>(GetTickCount64()); }
#else
#include <time.h>
inline std::int64_t monotonicMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}
#endif
