// A stand-in module for testing probe: answers that the real module never
// gives (null pointers, long texts, control characters, non-numbers), a query
// that probe does not know, and parameter texts echoed back. It counts its
// live instances and says at unload how many the host left.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "plugin/exports.h"

struct PluginInstance {
    char text[4096];
};

namespace {

int gLiveInstances = 0;

struct UnloadReport {
    ~UnloadReport() { std::fprintf(stderr, "fake module: unloaded, %d instances live\n", gLiveInstances); }
} gUnloadReport;

const char* answer(PluginInstance* instance, const char* text) {
    std::snprintf(instance->text, sizeof instance->text, "%s", text);
    return instance->text;
}

const char* repeated(PluginInstance* instance, char c, std::size_t count) {
    std::memset(instance->text, c, count);
    instance->text[count] = '\0';
    return instance->text;
}

char gLongInfo[2001];

}  // namespace

// PROBE_FAKE_INIT=null or =empty takes the query list away.
SONDREL_EXPORT const char* SONDREL_CALL init() {
    const char* mode = std::getenv("PROBE_FAKE_INIT");
    if (mode != nullptr && std::strcmp(mode, "null") == 0) return nullptr;
    if (mode != nullptr && std::strcmp(mode, "empty") == 0) return "";
    return "ChannelPeak|ChannelCount|HardwareFlags|VolumeRange|SystemVolume|SystemMute|Mystery";
}

SONDREL_EXPORT const char* SONDREL_CALL getparam(const char* name) {
    if (std::strcmp(name, "ChannelPeak") == 0) return "channel|use system vol. level|decay|gain|";
    if (std::strcmp(name, "SystemVolume") == 0) return nullptr;
    return "";
}

SONDREL_EXPORT const char* SONDREL_CALL getinfo(std::uint32_t index) {
    switch (index) {
    case 0: return "fake \"quoted\" \\ text";
    case 1: return nullptr;
    case 2: return "\x01\x1b[2J\x7f\xe9";
    case 3:
        std::memset(gLongInfo, 'x', sizeof gLongInfo - 1);
        return gLongInfo;
    default: return "";
    }
}

SONDREL_EXPORT std::int32_t SONDREL_CALL dlltype() { return 7; }

SONDREL_EXPORT PluginInstance* SONDREL_CALL dllstartup(std::int32_t, std::int32_t) {
    ++gLiveInstances;
    return new PluginInstance{};
}

SONDREL_EXPORT std::int32_t SONDREL_CALL dllshutdown(PluginInstance* instance) {
    if (instance != nullptr) --gLiveInstances;
    delete instance;
    return 0;
}

// Every channel reads silence for PROBE_FAKE_PEAK_AFTER_MS after loading, as
// a meter does before the audio server's first block; weighted, channel 0
// reads half.
namespace {
bool meterHasData() {
    static const auto loaded = std::chrono::steady_clock::now();
    const char* after = std::getenv("PROBE_FAKE_PEAK_AFTER_MS");
    return after == nullptr || std::chrono::steady_clock::now() - loaded >= std::chrono::milliseconds(std::atoi(after));
}
const bool gLoadTimeTaken = meterHasData();
}  // namespace

// One odd answer per channel; channel 9 echoes the parameter texts.
SONDREL_EXPORT const char* SONDREL_CALL ChannelPeak(PluginInstance* instance, const char* channel,
                                                    const char* weighting, const char* decay,
                                                    const char* gain) {
    const int number = std::atoi(channel);
    if (number >= 0 && number < 8 && !meterHasData()) return answer(instance, "0.000000");
    switch (number) {
    case 0:
        return answer(instance, std::atoi(weighting) != 0 ? "21.250000" : "42.500000");
    case 1: return answer(instance, "Bad channel ID");
    case 2: return nullptr;
    case 3: return repeated(instance, 'y', 3000);
    case 4: return answer(instance, "nan");
    case 5: return answer(instance, "1e999");
    case 6: return answer(instance, "-5");
    case 7: return answer(instance, "250");
    case 9:
        std::snprintf(instance->text, sizeof instance->text, "channel=%s weighting=%s decay=%s gain=%s", channel,
                      weighting, decay, gain);
        return instance->text;
    default: return answer(instance, "Only 8 channels supported");
    }
}

SONDREL_EXPORT const char* SONDREL_CALL SystemVolume(PluginInstance* instance, const char* channel,
                                                     const char* untaper) {
    if (*channel == '\0' && *untaper == '\0') return answer(instance, "abc");
    std::snprintf(instance->text, sizeof instance->text, "channel=%s untaper=%s", channel, untaper);
    return instance->text;
}

#ifndef FAKE_WITHOUT_SYSTEMMUTE
SONDREL_EXPORT const char* SONDREL_CALL SystemMute(PluginInstance*) { return nullptr; }
#endif

SONDREL_EXPORT const char* SONDREL_CALL ChannelCount(PluginInstance* instance) { return answer(instance, "12"); }

SONDREL_EXPORT const char* SONDREL_CALL HardwareFlags(PluginInstance* instance) {
    return answer(instance, "\t\x1b[31mred");
}

SONDREL_EXPORT const char* SONDREL_CALL VolumeRange(PluginInstance* instance) {
    return repeated(instance, 'z', 2000);
}

// Listed by init, but with a shape that probe cannot know.
SONDREL_EXPORT const char* SONDREL_CALL Mystery(PluginInstance* instance, int, int, int) {
    return answer(instance, "mystery");
}
