// The queries and the metadata calls written the obvious way with the C
// library: atoi and atof for the parameter texts, snprintf for the answers,
// pow, and new[]/delete[] for every renewed buffer. The benchmarks measure the
// module against it, and the fuzz targets compare the module's answers with
// its answers.
//
// It reads the same AudioEndpoint that the module opened, and keeps its own
// instances, instance table, peak table and fall-off memory.
#pragma once

#include <cstddef>
#include <cstdint>

namespace reference {

// The formatter of every answer: the C library's snprintf. Under MinGW that
// name means MinGW's own printf family; the Wine benchmark points it at
// msvcrt's.
extern int (*formatText)(char* buffer, std::size_t size, const char* format, ...);

struct Instance {
    char* resultText;
};

constexpr int kSlots = 8;
extern Instance* instanceTable[kSlots];
extern float channelPeaks[kSlots];
extern float lastShownPeak[kSlots];

// Empties the table and zeroes both float tables, as a fresh load finds them.
void reset();

Instance* startup();
void shutdown(Instance* instance);

const char* getparam(const char* name);
const char* getinfo(std::uint32_t index);

const char* ChannelPeak(Instance* instance, const char* channel, const char* weighting, const char* decay,
                        const char* gain);
const char* SystemVolume(Instance* instance, const char* channel, const char* untaper);
const char* SystemMute(Instance* instance);
const char* ChannelCount(Instance* instance);
const char* HardwareFlags(Instance* instance);
const char* VolumeRange(Instance* instance);

// The two parameterised queries after their texts have been read, for
// callers with readers of their own.
const char* channelPeakFrom(Instance* instance, std::int32_t channel, std::int32_t weighting, float decay,
                            float gain);
const char* systemVolumeFrom(Instance* instance, std::int32_t channel, float untaper);

}  // namespace reference
