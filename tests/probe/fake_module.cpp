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

// One odd answer per channel; channel 9 echoes the parameter texts.
const char* channelPeak(PluginInstance* instance, const char* channel, const char* weighting, const char* decay,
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

const char* systemVolume(PluginInstance* instance, const char* channel, const char* untaper) {
    if (*channel == '\0' && *untaper == '\0') return answer(instance, "abc");
    std::snprintf(instance->text, sizeof instance->text, "channel=%s untaper=%s", channel, untaper);
    return instance->text;
}

// The odd answer of each query of the list, by its name; a query the fake
// does not know yet answers "fake".
const char* fakeAnswer(const char* query, PluginInstance* instance, const char* const* texts) {
    auto is = [query](const char* name) { return std::strcmp(query, name) == 0; };
    if (is("ChannelPeak")) return channelPeak(instance, texts[0], texts[1], texts[2], texts[3]);
    if (is("SystemVolume")) return systemVolume(instance, texts[0], texts[1]);
    if (is("SystemMute")) return nullptr;
    if (is("ChannelCount")) return answer(instance, "12");
    if (is("HardwareFlags")) return answer(instance, "\t\x1b[31mred");
    if (is("VolumeRange")) return repeated(instance, 'z', 2000);
    return answer(instance, "fake");
}

}  // namespace

// Every query of the export list, so that a new one links here too; which
// of them the fake exports is its export file's choice (written from the
// same list, without SystemMute for the `missing` variant).
#define SONDREL_FUNCTION(name, bytes)
#define SONDREL_QUERY(name, bytes, labels)                                                        \
    SONDREL_EXPORT const char* SONDREL_CALL name(PluginInstance* instance SONDREL_QUERY_TEXTS_##bytes) { \
        const char* const texts[] = {SONDREL_QUERY_NAMES_##bytes nullptr};                         \
        return fakeAnswer(#name, instance, texts);                                                 \
    }
#include "plugin/export_list.h"

// Listed by init, but with a shape that probe cannot know.
SONDREL_EXPORT const char* SONDREL_CALL Mystery(PluginInstance* instance, int, int, int) {
    return answer(instance, "mystery");
}
