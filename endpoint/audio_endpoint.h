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
    bool comInitialized = false;
    float volumeMinDb = 0.0f;
    float volumeMaxDb = 0.0f;
    float volumeIncrementDb = 0.0f;
    std::uint32_t meteringChannelCount = 0;
    // Counts the switches to another device, so that what the queries
    // remember of the old one can be dropped.
    std::uint32_t deviceSwitches = 0;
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
// uninitialises COM if the load initialised it.
void closeAudioEndpoint();
// Load steps after COM: the enumerator, the endpoint, its interfaces and
// their facts, read afresh (facts whose interface is missing stay 0). The
// endpoint: with no device chosen, the flow's default (console role); else
// the device of that ID, or else the first active device of the flow whose
// friendly name contains the text; none when nothing matches.
void openEndpointInterfaces();
// Releases the four references in the unload order; COM stays as it is.
void releaseEndpointInterfaces();
// Process end: forgets every reference without calling into COM; the system
// reclaims what the process held.
void abandonAudioEndpoint();
