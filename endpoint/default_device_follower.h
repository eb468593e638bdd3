// Following the default device, or the chosen one, when the module's
// setting asks for it. The load only opens the endpoint; the first query registers a
// notification client with the endpoint's enumerator (outside the loader
// lock) and then compares the device opened with the chosen one as it is now
// (by default the flow's default device). The client only notes that the
// default of the chosen flow changed (eConsole) or, with a device chosen by
// the settings, that a device arrived; the next query then looks the device
// up again and switches when it is another one, as a query does that finds
// the held device lost. What cannot be put right at once (no device, no
// registration) is tried again from a later query, at most every
// kFollowRetryMs. Without following nothing here runs.
#pragma once

#include <cstdint>

// What following does at the next query.
enum class FollowState {
    off,       // the setting is off, or the module is unloading
    starting,  // loaded: the first query registers and compares
    watching,  // registered, with a device: the held device is checked at every query
    retrying,  // no device or no registration: tried again when the retry is due
};

// How often a query tries again to find a device or to register.
constexpr std::int64_t kFollowRetryMs = 250;

namespace follow_detail {
extern FollowState state;
void reopenIfWanted();
// The monotonic clock the retries are timed by, in milliseconds; tests
// replace it.
extern std::int64_t (*clockMs)();
std::int64_t steadyClockMs();
}  // namespace follow_detail

inline bool followingDefaultDevice() { return follow_detail::state != FollowState::off; }

// After the endpoint is opened at load: turns following on; the first query
// registers.
void startFollowingDefaultDevice();
// Before the endpoint is released at unload: unregisters the client.
void stopFollowingDefaultDevice();
// Process end: forgets the registration without calling the enumerator.
void abandonFollowingDefaultDevice();
// Whether the enumerator took the registration.
bool followingRegistered();

// Run at the start of every query: registers at the first one, and reopens
// the endpoint when the default device changed or the held device is lost.
inline void followDefaultDevice() {
    if (follow_detail::state != FollowState::off) follow_detail::reopenIfWanted();
}
