// A backend of the tests' own: a fixed 2-channel playback device at half
// volume (-6.02 dB), its system's only device, that lives in memory, in a system the test controls. It keeps
// the whole device and watch contract, and so also shows what a backend
// has to do.
#pragma once

#include "platform/standin/backend.h"

namespace fixed_backend {

// The system behind fixedBackend. Every call may come from any thread.
void reset();                   // a device offered, nothing playing, unmuted
void offerDevice(bool offered); // whether open and the listing find the device
void setMuted(bool muted);
void play(float peak);          // every channel's peak before the volume; 0 stops
void loseDevice();              // the open devices go, for good
void changeDefault();           // every watcher reports once

constexpr unsigned kChannels = 2;
constexpr float kLevelDb = -6.0206f;  // 20 log10(0.5)
constexpr const char* kDeviceId = "fixed-speakers";
constexpr const char* kDeviceName = "Fixed Speakers (Memory)";

}  // namespace fixed_backend

extern const StandinBackend fixedBackend;
