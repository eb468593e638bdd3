// The least each query can cost: the same platform calls through the
// endpoint, the math its answer needs, and the fastest exact formatting into
// one reused buffer, written for speed alone. The benchmarks hold each query
// against its floor; agreeingWithTheModule() checks that the two answer the
// same texts on random inputs.
#pragma once

#include <cstddef>
#include <string>

struct PluginInstance;
class FakePlatform;

namespace floors {

const char* ChannelPeak(std::size_t slot, const char* channel, const char* weighting, const char* decay,
                        const char* gain);
const char* SystemVolume(const char* channel, const char* untaper);
const char* SystemMute();
const char* ChannelCount();
const char* HardwareFlags();
const char* VolumeRange();

// Forgets the fall-off memory, as a fresh load of the module does.
void reset();

// Drives the module's instance and the floors with the same random meter
// peaks, levels, mute states and parameter texts for `rounds` rounds; an
// empty text when every answer agreed, else the first disagreement. The
// endpoint must be open on `platform`, and the module's ChannelPeak memory
// as a fresh load leaves it.
std::string agreeingWithTheModule(FakePlatform& platform, PluginInstance* instance, unsigned seed, int rounds);

}  // namespace floors
