// The process-wide link to the default playback endpoint: opened at load,
// read by the queries, released at unload.
#pragma once

#include <cstdint>

#include "endpoint/com_ref.h"
#include "platform/platform.h"

constexpr std::uint32_t kChannelPeakEntries = 8;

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
    float channelPeaks[kChannelPeakEntries] = {};
    // Room obtained at load for the meter read of a device with more than
    // kChannelPeakEntries metered channels; null otherwise.
    float* meterRoom = nullptr;
};

extern AudioEndpoint& audioEndpoint;

// Load sequence: COM, the enumerator, the default playback endpoint, its
// volume interface and range, its meter and channel count.
void openAudioEndpoint();
// Unload sequence: releases enumerator, device, meter, volume, then
// uninitialises COM if the load initialised it.
void closeAudioEndpoint();
// Process end: forgets every reference without calling into COM; the system
// reclaims what the process held.
void abandonAudioEndpoint();
