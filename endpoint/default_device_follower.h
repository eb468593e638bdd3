// Following the default playback device, when the module's setting asks for
// it. A notification client registered with the endpoint's enumerator notes
// a change of the default device (of the chosen flow, eConsole), or, with a
// device chosen by the settings, a device that arrives; the next query then
// opens the endpoint again, on its own thread, as does a query that finds
// the held device invalidated. Without following nothing here runs.
#pragma once

// What following does at the next query.
enum class FollowState {
    off,              // the setting is off, or the module is unloading
    watching,         // the held device is checked at every query
    reopenedForLoss,  // the held device was found gone and opened again; not yet seen answering
    givenUp,          // the reopened device was gone before it answered: wait for a notification
};

namespace follow_detail {
extern FollowState state;
void reopenIfWanted();
}  // namespace follow_detail

inline bool followingDefaultDevice() { return follow_detail::state != FollowState::off; }

// After the endpoint is opened at load: registers the notification client
// with the enumerator and turns following on.
void startFollowingDefaultDevice();
// Before the endpoint is released at unload: unregisters the client.
void stopFollowingDefaultDevice();
// Process end: forgets the registration without calling the enumerator.
void abandonFollowingDefaultDevice();
// Whether the enumerator took the registration (an enumerator may refuse;
// an invalidated device is still noticed).
bool followingRegistered();

// Run at the start of every query: reopens the endpoint when the default
// device changed or the held device is gone.
inline void followDefaultDevice() {
    if (follow_detail::state != FollowState::off) follow_detail::reopenIfWanted();
}
