// Following the default device, or the chosen one, when the module's
// setting asks for it. The load only opens the endpoint; the first query
// starts a catch-up on a helper thread, which registers a notification
// client with the endpoint's enumerator (outside the loader lock) and then
// compares the device opened with the chosen one as it is now (by default
// the flow's default device). The client only notes that the default of the
// chosen flow changed (eConsole) or, with a device chosen by the settings,
// that a device arrived; a query that finds the note, or whose own call
// answered that the device or the audio service is gone, starts the next
// catch-up. A catch-up opens the device into a record of its own and
// publishes it in one step; the queries meanwhile answer from the record
// they have, and never wait for it. What cannot be put right at once (no
// device, no registration) is tried again from a later query, at most every
// kFollowRetryMs. Without following nothing here runs.
#pragma once

#include <atomic>
#include <cstdint>

#include "endpoint/audio_endpoint.h"

// What following does at the next query.
enum class FollowState {
    off,       // the setting is off, or the module is unloading
    starting,  // loaded: the first query starts the catch-up that registers and compares
    watching,  // registered, with a device: a note or a lost answer starts a catch-up
    retrying,  // no device or no registration: tried again when the retry is due
};

// How often a query tries again to find a device or to register.
constexpr std::int64_t kFollowRetryMs = 250;

namespace follow_detail {
SONDREL_LOCAL extern std::atomic<FollowState> state;
// Set by the notification thread, taken by the next catch-up.
SONDREL_LOCAL extern std::atomic<bool> defaultChanged;
// Set by a query whose call on the published record answered a loss.
SONDREL_LOCAL extern std::atomic<bool> heldLost;
void catchUpIfWanted();
void noteLoss(const AudioEndpoint& endpoint, HRESULT result);
// The monotonic clock the retries are timed by, in milliseconds; tests
// replace it.
extern std::int64_t (*clockMs)();
std::int64_t steadyClockMs();
// How a catch-up is run: on a helper thread; tests may run it on the
// query's own thread instead. False when it could not be started.
extern bool (*startCatchUp)(void (*work)());
extern void (*awaitCatchUp)();
}  // namespace follow_detail

inline bool followingDefaultDevice() {
    return follow_detail::state.load(std::memory_order_relaxed) != FollowState::off;
}

// After the endpoint is opened at load: turns following on; the first query
// registers.
void startFollowingDefaultDevice();
// Before the endpoint is released at unload: waits for a catch-up under way
// (the helper thread then ends by itself: joinHelperThread waits for it),
// then unregisters the client.
void stopFollowingDefaultDevice();
// Process end: forgets the registration without calling the enumerator.
void abandonFollowingDefaultDevice();
// Whether the enumerator took the registration.
bool followingRegistered();

// Run at the start of every query: starts a catch-up when one is wanted.
// While following watches with nothing noted, three loads say so.
inline void followDefaultDevice() {
    using namespace follow_detail;
    if (state.load(std::memory_order_relaxed) == FollowState::watching &&
        !defaultChanged.load(std::memory_order_relaxed) && !heldLost.load(std::memory_order_relaxed))
        return;
    if (followingDefaultDevice()) catchUpIfWanted();
}

// What a query's call through the endpoint answered, when it failed: an
// answer that says the device or the service is gone starts a catch-up.
inline void noteEndpointFailure(const AudioEndpoint& endpoint, HRESULT result) {
    if (followingDefaultDevice()) follow_detail::noteLoss(endpoint, result);
}
