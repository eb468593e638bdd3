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
enum class FollowState : std::uint32_t {
    off,       // the setting is off, or the module is unloading
    starting,  // loaded: the first query starts the catch-up that registers and compares
    watching,  // registered, with a device: a note or a lost answer starts a catch-up
    retrying,  // no device or no registration: tried again when the retry is due
};

// How often a query tries again to find a device or to register.
constexpr std::int64_t kFollowRetryMs = 250;

namespace follow_detail {
// Following's state and what is noted for the next catch-up, in one word,
// so that one load tells a query that there is nothing to do: the state in
// the low byte, and the notes: the default changed (set by the notification
// thread), or a query's call on the published record answered a loss.
constexpr std::uint32_t kStateBits = 0xff;
constexpr std::uint32_t kDefaultChanged = 0x100;
constexpr std::uint32_t kHeldLost = 0x200;
SONDREL_LOCAL extern std::atomic<std::uint32_t> word;
inline FollowState stateIn(std::uint32_t w) { return static_cast<FollowState>(w & kStateBits); }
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

// Following's word as it is now, for the two questions below.
inline std::uint32_t followWord() { return follow_detail::word.load(std::memory_order_relaxed); }
inline FollowState followState() { return follow_detail::stateIn(followWord()); }

inline bool followingDefaultDevice(std::uint32_t word = followWord()) {
    return follow_detail::stateIn(word) != FollowState::off;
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

// Whether following watches with nothing noted: a query then has nothing
// to do for it.
inline bool followingQuietly(std::uint32_t word = followWord()) {
    return word == static_cast<std::uint32_t>(FollowState::watching);
}

// Run at the start of every query, with following's word as the query
// found it: starts a catch-up when one is wanted.
inline void followDefaultDevice(std::uint32_t word = followWord()) {
    if (followingQuietly(word)) [[likely]]
        return;
    if (followingDefaultDevice(word)) follow_detail::catchUpIfWanted();
}

// What a query's call through the endpoint answered, when it failed: an
// answer that says the device or the service is gone starts a catch-up.
inline void noteEndpointFailure(const AudioEndpoint& endpoint, HRESULT result) {
    if (followingDefaultDevice()) follow_detail::noteLoss(endpoint, result);
}
