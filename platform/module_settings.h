// The module's settings file: beside the module, named after it (SondrelMic.dll
// reads SondrelMic.ini; libsondrelmic.so reads sondrelmic.ini) when that file
// exists, Sondrel.ini otherwise. Section [Sondrel]:
//   FollowDefaultDevice=1   follow the default device (any other value: off)
//   Device=TEXT             the device to meter (empty or absent: the default)
//   Flow=Render|Capture     playback or recording (absent or other: Render)
//   Meter=Endpoint|Capture|Auto  the device's meter interface (absent or
//                           other: Endpoint), a capture stream of the device,
//                           or the meter interface where there is one and
//                           else the stream
//   Level=Peak|RMS          the peak (absent or other) or the RMS level; RMS
//                           reads the capture stream whatever Meter= says
//   Window=MS               the RMS level's window, 10 to 5000 ms (absent,
//                           out of range or no number: 300)
// Only a regular file counts, and only its first kSettingsReadLimit bytes are
// read; nothing in it can stop a load.
#pragma once

#include <cstddef>
#include <string_view>

namespace settings_names {
inline constexpr char kDefaultFile[] = "Sondrel.ini";
inline constexpr char kExtension[] = ".ini";
inline constexpr char kSection[] = "Sondrel";
inline constexpr char kFollowDefaultDevice[] = "FollowDefaultDevice";
inline constexpr char kDevice[] = "Device";
inline constexpr char kFlow[] = "Flow";
inline constexpr char kCapture[] = "Capture";
inline constexpr char kMeter[] = "Meter";
inline constexpr char kAuto[] = "Auto";
inline constexpr char kLevel[] = "Level";
inline constexpr char kRms[] = "RMS";
inline constexpr char kWindow[] = "Window";
}  // namespace settings_names

inline constexpr std::size_t kSettingsReadLimit = 64 * 1024;
// Room for Device= in UTF-8 with its NUL; a longer value is ignored.
inline constexpr std::size_t kDeviceSettingRoom = 512;

enum class DeviceFlow : unsigned char { Render, Capture };
enum class MeterChoice : unsigned char { Endpoint, Capture, Auto };
enum class LevelKind : unsigned char { Peak, Rms };

// The RMS level's window in milliseconds: its default and its range.
inline constexpr unsigned kDefaultRmsWindowMs = 300;
inline constexpr unsigned kMinRmsWindowMs = 10;
inline constexpr unsigned kMaxRmsWindowMs = 5000;

struct ModuleSettings {
    bool followDefaultDevice = false;
    DeviceFlow flow = DeviceFlow::Render;
    MeterChoice meter = MeterChoice::Endpoint;
    LevelKind level = LevelKind::Peak;
    unsigned windowMs = kDefaultRmsWindowMs;
    char device[kDeviceSettingRoom] = {};  // UTF-8; empty: the default device
};

// The settings of the file beside the module that holds this code.
ModuleSettings moduleSettings();

// The settings a module at modulePath (UTF-8) reads, by the name rule above.
ModuleSettings moduleSettingsBeside(const char* modulePath);

// The files a module at modulePath (UTF-8) reads its settings from, in the
// order they are tried (the file of its own name, then Sondrel.ini): calls
// visit with each path until it answers true, and answers whether one did.
bool visitSettingsFiles(const char* modulePath, bool (*visit)(const char* path, void* context), void* context);

// The settings of the file at path (UTF-8); no file or no regular file: none.
ModuleSettings moduleSettingsIn(const char* path);

// Each target's own: reads the file at path (UTF-8) into settings when it is
// a regular file that opens without waiting, at most kSettingsReadLimit
// bytes of it; false, with settings untouched, otherwise.
bool readSettingsFile(const char* path, ModuleSettings& settings);

// The settings in a file's first bytes, decoded as settings_encoding.h says
// (UTF-16 or UTF-8 with a mark, UTF-8, or else the system's code page). Lines end at LF or CR; names in any case; blanks
// around names and values and one pair of quotes around a value are taken
// off; the first [Sondrel] section and each key's first line count.
ModuleSettings parseModuleSettings(const unsigned char* bytes, std::size_t size);

// The record the three values give (each empty when absent).
ModuleSettings settingsFromValues(std::string_view follow, std::string_view device, std::string_view flow);

// The module's file name (no folder) without its extension and, with
// stripLib, without a leading "lib": the stem of its own settings file.
std::string_view settingsStem(std::string_view moduleFileName, bool stripLib);
