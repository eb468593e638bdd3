// The module's settings file: beside the module, named after it (SondrelMic.dll
// reads SondrelMic.ini; libsondrelmic.so reads sondrelmic.ini) when that file
// exists, Sondrel.ini otherwise. Section [Sondrel], with the keys of
// platform/settings_list.h.
// Only a regular file counts, and only its first kSettingsReadLimit bytes are
// read; nothing in it can stop a load.
#pragma once

#include <cstddef>
#include <iterator>
#include <string_view>
#include <type_traits>

namespace settings_names {
inline constexpr char kDefaultFile[] = "Sondrel.ini";
inline constexpr char kExtension[] = ".ini";
inline constexpr char kSection[] = "Sondrel";
}  // namespace settings_names

inline constexpr std::size_t kSettingsReadLimit = 64 * 1024;
// Room for Device= in UTF-8 with its NUL.
inline constexpr std::size_t kDeviceSettingRoom = 512;

enum class DeviceFlow : unsigned char { Render, Capture };
inline constexpr std::string_view kDeviceFlowWords[] = {"Render", "Capture"};  // in the enum's order
enum class MeterChoice : unsigned char { Endpoint, Capture, Auto };
inline constexpr std::string_view kMeterChoiceWords[] = {"Endpoint", "Capture", "Auto"};
enum class LevelKind : unsigned char { Peak, Rms };
inline constexpr std::string_view kLevelKindWords[] = {"Peak", "RMS"};
// The RMS level's window in milliseconds: its default and its range.
inline constexpr int kDefaultRmsWindowMs = 300;
inline constexpr int kMinRmsWindowMs = 10;
inline constexpr int kMaxRmsWindowMs = 5000;

// Whether a value is the word, letters compared without case.
bool isSettingWord(std::string_view value, std::string_view word);

// How a key's value is read. Each kind gives its Value and reads a value's
// text (blanks and quotes already taken off) into it, with the key's default
// for a text that reads as nothing.

// "1" on, "0" off.
struct FlagSetting {
    using Value = bool;
    static Value read(std::string_view text, Value fallback) { return text == "1" ? true : text == "0" ? false : fallback; }
};

// UTF-8 text of less than Room bytes. A longer one is kept as too long: it
// names nothing (so Device= of a longer name matches no device).
template <std::size_t Room>
struct SettingText {
    char text[Room] = {};
    bool tooLong = false;
    SettingText() = default;
    template <typename T, typename = std::enable_if_t<std::is_convertible_v<const T&, std::string_view>>>
    SettingText(const T& given) {
        const std::string_view value = given;
        if (value.size() < Room)
            for (std::size_t i = 0; i < value.size(); ++i) text[i] = value[i];
        else
            tooLong = true;
    }
    bool empty() const { return !text[0] && !tooLong; }
    bool operator==(const SettingText&) const = default;
};
template <std::size_t Room>
struct TextSetting {
    using Value = SettingText<Room>;
    static Value read(std::string_view text, const Value&) { return Value(text); }
};

// One of Words (any case), the enum's value of the same position.
template <typename Enum, const auto& Words>
struct ChoiceSetting {
    using Value = Enum;
    static Value read(std::string_view text, Value fallback) {
        for (std::size_t i = 0; i < std::size(Words); ++i)
            if (isSettingWord(text, Words[i])) return static_cast<Enum>(i);
        return fallback;
    }
    static std::string_view word(Value value) { return Words[static_cast<std::size_t>(value)]; }
};

// A whole number in decimal digits from Min to Max; anything else (a sign,
// other characters, a number outside the range) reads as nothing.
template <int Min, int Max>
struct NumberSetting {
    static_assert(0 <= Min && Min <= Max);
    using Value = int;
    static Value read(std::string_view text, Value fallback) {
        if (text.empty()) return fallback;
        long long n = 0;
        for (char c : text) {
            if (c < '0' || c > '9') return fallback;
            n = n * 10 + (c - '0');
            if (n > Max) return fallback;
        }
        return n < Min ? fallback : static_cast<Value>(n);
    }
};

// The settings, one field per line of platform/settings_list.h, each at its
// default. Build one by field name: ModuleSettings{.device = "USB", .flow = DeviceFlow::Capture}.
struct ModuleSettings {
#define SONDREL_SETTING(field, Name, initial, ...) __VA_ARGS__::Value field = initial;
#include "platform/settings_list.h"
#undef SONDREL_SETTING
    bool operator==(const ModuleSettings&) const = default;
};

// The keys, in the list's order.
inline constexpr std::string_view kSettingNames[] = {
#define SONDREL_SETTING(field, Name, ...) #Name,
#include "platform/settings_list.h"
#undef SONDREL_SETTING
};
inline constexpr std::size_t kSettingCount = std::size(kSettingNames);

// Calls visit(name, field, Kind()) for each key, in the list's order.
template <typename Settings, typename Visit>
void forEachSetting(Settings& settings, Visit&& visit) {
#define SONDREL_SETTING(field, Name, initial, ...) visit(std::string_view(#Name), settings.field, __VA_ARGS__());
#include "platform/settings_list.h"
#undef SONDREL_SETTING
}

// The position of the key name (any case) in kSettingNames, or kSettingCount.
std::size_t settingIndex(std::string_view name);

// Reads value into the field of the key at index (of kSettingNames).
void readSetting(ModuleSettings& settings, std::size_t index, std::string_view value);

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

// The module's file name (no folder) without its extension and, with
// stripLib, without a leading "lib": the stem of its own settings file.
std::string_view settingsStem(std::string_view moduleFileName, bool stripLib);
