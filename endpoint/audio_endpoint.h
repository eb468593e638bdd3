// The process-wide link to the chosen endpoint (by default the default
// playback endpoint): opened at load (and again for a new default device,
// when the module follows it), read by the queries, released at unload.
#pragma once

#include <cstddef>
#include <cstdint>

#include "endpoint/com_ref.h"
#include "platform/module_settings.h"
#include "platform/platform.h"

struct AudioEndpoint {
    ComRef<IMMDeviceEnumerator> deviceEnumerator;
    ComRef<IMMDevice> endpointDevice;
    ComRef<IAudioEndpointVolume> endpointVolume;
    ComRef<IAudioMeterInformation> audioMeter;
    // Whether the load's CoInitialize succeeded, and on which thread: only
    // there may the unload uninitialise.
    bool comInitialized = false;
    DWORD comThread = 0;
    float volumeMinDb = 0.0f;
    float volumeMaxDb = 0.0f;
    float volumeIncrementDb = 0.0f;
    std::uint32_t meteringChannelCount = 0;
    // Counts the switches to another device, so that what the queries
    // remember of the old one can be dropped.
    std::uint32_t deviceSwitches = 0;
    // Counts the openings (at load and again for a new device), so that a
    // text formed from the facts above is formed again after each.
    std::uint32_t opens = 0;
    // ChannelCount's and VolumeRange's answers, formed from the facts at
    // each opening (read-only afterwards, so any thread may copy them):
    // "%d" of any count and three "%g" numbers with their words, each with
    // its NUL.
    char countText[12] = {};
    char rangeText[64] = {};
    std::size_t rangeLength = 0;
    // The settings' choice, fixed at load: the flow, and Device= as wide
    // text (empty: the flow's default device; too long for its room: none).
    // Kept by the load's record (audioEndpoint) alone, as its COM state above is.
    EDataFlow flow = eRender;
    wchar_t chosenDevice[kDeviceSettingRoom] = {};
    bool chosenTooLong = false;
};

// The record the load opens and the unload releases; without following the
// queries read it alone.
extern AudioEndpoint& audioEndpoint;

// With following, each new device is opened into a record of its own and
// then published in one step; a query reads the record published when it
// began, for its whole length, and a record is released once it is neither
// published nor read. Records are never freed, only emptied, so a query
// that looks at one that has just been replaced touches valid memory.
constexpr int kEndpointRecords = 4;
// The published record, held for reading until endEndpointUse.
const AudioEndpoint& useEndpoint();
void endEndpointUse(const AudioEndpoint& endpoint);
// The published record, for the one thread that publishes.
AudioEndpoint& publishedEndpoint();
// An empty record that nothing reads, taken for the next publish, or null.
AudioEndpoint* spareEndpoint();
// Makes the record the published one, then waits until no query reads the
// one before and releases it (on the publishing thread, so that no query
// waits for a release).
void publishEndpoint(AudioEndpoint& endpoint);
// Gives back a spare record unpublished, emptied.
void returnSpareEndpoint(AudioEndpoint& endpoint);

// How the chosen device was found (or not), for a diagnosis.
enum class DeviceFound : unsigned char {
    NotLooked,    // no enumerator to ask
    Default,      // no Device=: the flow's default device (or none)
    ById,         // Device= is the ID of an active device
    IdNotActive,  // Device= is the ID of a device that is not active
    ByName,       // the first active device of the flow whose name contains Device=
    NoMatch,      // no active device of the flow has that ID or such a name
    ListFailed,   // the flow's devices could not be listed
};

// What each step of the load answered, for a diagnosis (probe diagnose);
// the module itself asks for none. A step that did not run stays unrun.
struct LoadStep {
    bool ran = false;
    HRESULT result = S_OK;
};
struct LoadSteps {
    LoadStep coInitialize, createEnumerator, findDevice, activateVolume, volumeRange, activateMeter, channelCount;
    DeviceFound found = DeviceFound::NotLooked;
    DWORD deviceState = 0;  // for IdNotActive: the device's state
};

// Load sequence: the settings' choice kept, COM, the enumerator, the chosen
// endpoint, its volume interface and range, its meter and channel count;
// with steps, what each step answered.
void openAudioEndpoint(const ModuleSettings& settings = ModuleSettings(), LoadSteps* steps = nullptr);
// Unload sequence: releases enumerator, device, meter, volume, then
// uninitialises COM if the load initialised it on this same thread; on any
// other thread the apartments are left as the host has them.
void closeAudioEndpoint();
// Load steps after COM: the enumerator, the chosen endpoint, its interfaces
// and their facts, read afresh (facts whose interface is missing stay 0).
void openEndpointInterfaces(LoadSteps* steps = nullptr);
// The chosen device through enumerator: with no device chosen, the flow's
// default (console role); else the active device of that ID, or else the
// first active device of the flow whose friendly name contains the text.
// *device is null when nothing matches; the answer is the enumerator's own
// where it failed (so that a lost service shows), else E_NOTFOUND. With
// found (and state), how it was found.
HRESULT findChosenDevice(IMMDeviceEnumerator* enumerator, IMMDevice** device, DeviceFound* found = nullptr,
                         DWORD* state = nullptr);
// The endpoint device's volume and meter interfaces and their facts, read
// afresh (facts whose interface or device is missing are 0).
void openDeviceInterfaces(AudioEndpoint& e, LoadSteps* steps = nullptr);
// Releases the four references in the unload order; COM stays as it is.
void releaseEndpointInterfaces(AudioEndpoint& e);
// Process end: forgets every reference without calling into COM; the system
// reclaims what the process held.
void abandonAudioEndpoint();
