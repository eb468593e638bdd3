// Following the default playback device, when the module's setting asks for
// it. A notification client registered with the endpoint's enumerator notes
// a change of the default device (eRender, eConsole); the next query then
// opens the endpoint again, on its own thread, as does a query that finds
// the held device invalidated. Without following nothing here runs.
#pragma once

namespace follow_detail {
extern bool following;
void reopenIfWanted();
}  // namespace follow_detail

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
    if (follow_detail::following) follow_detail::reopenIfWanted();
}
