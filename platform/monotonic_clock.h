// Milliseconds on the system's monotonic clock (not the wall clock, which
// the user may set), from the system itself: no C++ runtime clock, which
// would bring the runtime's exception support into the module.
#pragma once

#include <cstdint>

//
// coarseMonotonicMs: the same clock where a few milliseconds of resolution
// are enough and a read should cost next to nothing (Linux's coarse clock
// reads the last tick, 7 ns here against 37 for the precise one; Windows'
// tick count is coarse already).
#ifdef _WIN32
#include <windows.h>
inline std::int64_t monotonicMs() { return static_cast<std::int64_t>(GetTickCount64()); }
inline std::int64_t coarseMonotonicMs() { return monotonicMs(); }
#else
#include <time.h>
inline std::int64_t monotonicMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}
inline std::int64_t coarseMonotonicMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}
#endif
