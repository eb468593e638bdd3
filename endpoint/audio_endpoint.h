// The process-wide link to the chosen endpoint (by default the default
// playback endpoint): opened at load (and again for a new default device,
// when the module follows it), read by the queries, released at unload.
#pragma once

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
    // The settings' choice, fixed at load: the flow, and Device= as wide
    // text (empty: the flow's default device).
    EDataFlow flow = eRender;
    wchar_t chosenDevice[kDeviceSettingRoom] = {};
};

extern AudioEndpoint& audioEndpoint;

// Load sequence: the settings' choice kept, COM, the enumerator, the chosen
// endpoint, its volume interface and range, its meter and channel count.
void openAudioEndpoint(const ModuleSettings& settings = ModuleSettings());
// Unload sequence: releases enumerator, device, meter, volume, then
// uninitialises COM if the load initialised it on this same thread; on any
// other thread the apartments are left as the host has them.
void closeAudioEndpoint();
// Load steps after COM: the enumerator, the chosen endpoint, its interfaces
// and their facts, read afresh (facts whose interface is missing stay 0).
void openEndpointInterfaces();
// The chosen device through enumerator: with no device chosen, the flow's
// default (console role); else the active device of that ID, or else the
// first active device of the flow whose friendly name contains the text.
// *device is null when nothing matches; the answer is the enumerator's own
// where it failed (so that a lost service shows), else E_NOTFOUND.
HRESULT findChosenDevice(IMMDeviceEnumerator* enumerator, IMMDevice** device);
// The endpoint device's volume and meter interfaces and their facts, read
// afresh (facts whose interface or device is missing are 0).
void openDeviceInterfaces();
// Releases the four references in the unload order; COM stays as it is.
void releaseEndpointInterfaces();
// Releases the device, its meter and its volume, in that order; the
// enumerator and the facts stay.
void releaseDeviceInterfaces();
// Process end: forgets every reference without calling into COM; the system
// reclaims what the process held.
void abandonAudioEndpoint();
