// A double of an audio system for the stand-in's adapter: a backend over
// devices that live in memory, in a system the test steers from any thread.
// It keeps the whole device and watch contract of
// platform/standin/backend.h. Its names are in a namespace of its own, and
// its backend's name is no identifier, so no backend of the list can take
// either.
//
// The system has kDevices playback devices, all active; device n has
// 2 + n channels, its ID and friendly name from its number, a volume of
// kLevelDb on every channel within -(10 * channels) dB to 0 dB in 1 dB
// steps, and meter hardware flags kHardwareMask. Device 0 is the default
// until setDefault() moves it. Every device object alive counts in
// devicesAlive(), so a test sees what was left unreleased.
#pragma once

#include "platform/standin/backend.h"

namespace test_doubles {

extern const StandinBackend memoryBackend;
// memoryBackend alone, null-terminated, for createStandinEnumerator.
extern const StandinBackend* const memoryBackendList[];

namespace memory_audio {

constexpr unsigned kDevices = 3;
constexpr float kLevelDb = 0.0f;
constexpr DWORD kHardwareMask = 1;  // ENDPOINT_HARDWARE_SUPPORT_VOLUME
unsigned channelsOf(unsigned device);
// The device's ID, "memory-speakers-N".
const char* idOf(unsigned device);

// Every call may come from any thread.
void reset();                  // devices offered, device 0 the default, silent, unmuted, no hold
void offerDevices(bool offered);  // whether opens and listings find the devices
void setMuted(bool muted);
void play(float peak);         // every channel's peak before the volume; 0 stops
void loseDevices();            // the open devices go, for good
// Makes another device the default; every watcher then reports once, from
// its own thread.
void setDefault(unsigned device);
unsigned defaultDevice();
// While held, an open waits (as a slow audio service would); opening() says
// whether one is waiting.
void holdOpens(bool hold);
bool opening();
int devicesAlive();
int watchersRunning();
// Reports to every watcher's sink on the calling thread, for a child of
// fork(), in which the watchers' threads are gone.
void reportHere();

}  // namespace memory_audio
}  // namespace test_doubles
