// What probe finds on this machine, in the host users' words: the settings
// file a module reads (or where it looked, and the near misses), the devices
// of a flow, and the load sequence walked with the module's own code, with
// why no device opens.
#pragma once

#include <string>
#include <vector>

#include "endpoint/audio_endpoint.h"
#include "platform/module_settings.h"
#include "platform/platform.h"

namespace probe {

struct SettingsFinding {
    std::string modulePath;              // the module's full path (UTF-8)
    std::string read;                    // the file read, or empty
    std::vector<std::string> lookedFor;  // the files tried, in order
    std::vector<std::string> notes;      // near misses, files there but not read
    ModuleSettings settings;
};

// The settings file a module at modulePath reads, as the module finds it.
SettingsFinding findSettings(const std::string& modulePath);

// The finding as lines: "read FILE" or "none: looked for ...", then the notes.
std::vector<std::string> settingsLines(const SettingsFinding& finding);

// "playback" or "recording".
const char* flowWord(DeviceFlow flow);

struct ListedDevice {
    std::string name, id;
    bool isDefault = false;
};
// The active devices of a flow, in the system's order; false, with the
// system's answer in result, when the list cannot be read.
bool listDevices(IMMDeviceEnumerator* enumerator, EDataFlow flow, std::vector<ListedDevice>& devices,
                 HRESULT& result);
std::string deviceIdOf(IMMDevice* device);
std::string friendlyNameOf(IMMDevice* device);

// "E_NOTFOUND (0x80070490)": a result with its name where probe knows it.
std::string resultText(HRESULT result);

// The load sequence walked in probe's process with the module's own code
// and the settings it reads: each step's answer, the device it opened and
// why, or why none opened. The references are released again before walkLoad
// returns; readings holds what they answered while open.
struct LoadWalk {
    LoadSteps steps;
    bool opened = false;
    std::string deviceName, deviceId;
    std::string why;  // how the device was chosen, or why there is none
    float volumeMinDb = 0, volumeMaxDb = 0, volumeIncrementDb = 0;
    unsigned meteringChannels = 0;
    std::vector<std::string> readings;  // "GetMute: S_OK (0x00000000), 0" ...
};
LoadWalk walkLoad(const ModuleSettings& settings);

// Which meter serves ChannelPeak with the settings' Meter= and Level=, in
// the host users' words (the stream's source, its channels and, for RMS,
// the window), found by opening the device and its stream as the module
// does; empty for the device's own meter when neither key is set.
std::string streamMeterLine(const ModuleSettings& settings);

// For a query or watch whose module found no device: the settings file's
// lines, the flow, and why there is none (or that probe finds one now).
struct NoDevice {
    std::vector<std::string> settings;
    DeviceFlow flow = DeviceFlow::Render;
    std::string why;
};
NoDevice whyNoDevice(const std::string& modulePath);

}  // namespace probe
