// The least each query can cost: the same platform calls through the
// endpoint, the math its answer needs, and the fastest exact formatting into
// one reused buffer, written for speed alone. The benchmarks hold each query
// against its floor; agreeingWithTheModule() checks that the two answer the
// same texts on random inputs. A floor is a floor when it costs no more than
// the smallest correct whole path of its query (floors::whole), which the
// benchmarks show beside it.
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

// The smallest correct whole path of each query, written for speed alone:
// the null handle's error text, the instance's other result buffer, one test
// each of following and of the meter's source (a setting other than the
// default is handed to the module's own query), the platform call, its
// failure check and the text, formatted as the floors do.
namespace whole {
const char* ChannelPeak(PluginInstance* instance, const char* channel, const char* weighting, const char* decay,
                        const char* gain);
const char* SystemVolume(PluginInstance* instance, const char* channel, const char* untaper);
const char* SystemMute(PluginInstance* instance);
const char* ChannelCount(PluginInstance* instance);
const char* HardwareFlags(PluginInstance* instance);
const char* VolumeRange(PluginInstance* instance);
}  // namespace whole

// Forgets the fall-off memory (the floors' and the whole paths'), as a fresh
// load of the module does.
void reset();

// Drives the module's instance, the floors and the whole paths with the same random meter
// peaks, levels, mute states and parameter texts for `rounds` rounds; an
// empty text when every answer agreed, else the first disagreement. The
// endpoint must be open on `platform`, and the module's ChannelPeak memory
// as a fresh load leaves it.
std::string agreeingWithTheModule(FakePlatform& platform, PluginInstance* instance, unsigned seed, int rounds);

}  // namespace floors
