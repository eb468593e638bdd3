// The process-wide link to the default playback endpoint: opened at load
// (and again for a new default device, when the module follows it), read by
// the queries, released at unload.
#pragma once

#include <cstdint>

#include "endpoint/com_ref.h"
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

// Load sequence: COM, the enumerator, the default playback endpoint, its
// volume interface and range, its meter and channel count.
void openAudioEndpoint();
// Unload sequence: releases enumerator, device, meter, volume, then
// uninitialises COM if the load initialised it on this same thread; on any
// other thread the apartments are left as the host has them.
void closeAudioEndpoint();
// Load steps after COM: the enumerator, the endpoint, its interfaces and
// their facts, read afresh (facts whose interface is missing stay 0).
void openEndpointInterfaces();
// The endpoint device's volume and meter interfaces and their facts, read
// afresh (facts whose interface or device is missing are 0).
void openDeviceInterfaces(AudioEndpoint& e);
// Releases the four references in the unload order; COM stays as it is.
void releaseEndpointInterfaces(AudioEndpoint& e);
// Process end: forgets every reference without calling into COM; the system
// reclaims what the process held.
void abandonAudioEndpoint();
