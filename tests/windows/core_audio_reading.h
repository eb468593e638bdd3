// The Core Audio calls the module makes at load and in its queries, made
// directly, with every result code kept: what the platform itself says,
// to print and to hold the module's answers against.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

struct CoreAudioReading {
    // A step that did not run (its interface was not obtained) stays empty.
    std::optional<HRESULT> coInitialize, coCreateInstance, getDefaultAudioEndpoint, activateVolume,
        getVolumeRange, getChannelCount, getChannelVolumeLevel, getMasterVolumeLevel, getMute,
        activateMeter, getMeteringChannelCount, queryHardwareSupport, getChannelsPeakValues;

    float minDb = 0.0f, maxDb = 0.0f, incrementDb = 0.0f;
    UINT volumeChannels = 0;
    float channelLevelDb = 0.0f, masterLevelDb = 0.0f;
    BOOL mute = FALSE;
    UINT meterChannels = 0;
    DWORD hardwareMask = 0;
    float peaks[8] = {};

    bool endpointFound() const { return getDefaultAudioEndpoint && SUCCEEDED(*getDefaultAudioEndpoint); }
    bool volumeObtained() const { return activateVolume && SUCCEEDED(*activateVolume); }
    bool meterObtained() const { return activateMeter && SUCCEEDED(*activateMeter); }
};

// Runs the sequence on the calling thread, from CoInitialize to
// CoUninitialize, and releases everything it obtained.
CoreAudioReading readCoreAudio();

// One line per step: "GetVolumeRange 0x00000000 (S_OK) -100 0 1".
std::string describe(const CoreAudioReading& reading);
