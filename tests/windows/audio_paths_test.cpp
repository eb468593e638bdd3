// The module on Wine's real Core Audio, in the audio setting the running
// script prepared (SONDREL_AUDIO_CASE):
//   none:   no audio server can be reached, so there is no default endpoint;
//   server: a private PulseAudio server with a null sink is the default.
// The module's answers are held against fixed texts where the setting fixes
// them, and against what Core Audio itself reports where Wine decides.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/windows/core_audio_reading.h"
#include "tests/windows/module_under_test.h"

namespace {

using namespace sondrel_test;

std::string audioCase() {
    const char* c = std::getenv("SONDREL_AUDIO_CASE");
    return c ? c : "";
}

struct Answers {
    std::string channelCount, volumeRange, channelPeak, weightedPeak, systemVolume, systemMute, hardwareFlags;
};

// Loads the module (which opens the endpoint), asks every query once, unloads.
Answers askModule() {
    Answers a;
    LoadedDll dll;
    if (!dll.loaded() || !dll.complete()) {
        ADD_FAILURE() << "cannot load " << modulePath() << ": " << dll.loadError();
        return a;
    }
    const host::Functions& api = dll.api();
    PluginInstance* instance = api.dllstartup(0, 0);
    a.channelCount = api.ChannelCount(instance);
    a.volumeRange = api.VolumeRange(instance);
    a.channelPeak = api.ChannelPeak(instance, "0", "", "", "");
    a.weightedPeak = api.ChannelPeak(instance, "0", "1", "", "");
    a.systemVolume = api.SystemVolume(instance, "", "");
    a.systemMute = api.SystemMute(instance);
    a.hardwareFlags = api.HardwareFlags(instance);
    EXPECT_EQ(api.dllshutdown(instance), 0);
    EXPECT_TRUE(dll.unload());
    return a;
}

void show(const Answers& a) {
    std::printf("module answers:\n  ChannelCount  '%s'\n  VolumeRange   '%s'\n  ChannelPeak   '%s' (weighted '%s')\n"
                "  SystemVolume  '%s'\n  SystemMute    '%s'\n  HardwareFlags '%s'\n",
                a.channelCount.c_str(), a.volumeRange.c_str(), a.channelPeak.c_str(), a.weightedPeak.c_str(),
                a.systemVolume.c_str(), a.systemMute.c_str(), a.hardwareFlags.c_str());
}

std::string rangeText(const CoreAudioReading& r) {
    char text[128];
    std::snprintf(text, sizeof text, "min: %g, max: %g, incr: %g", double(r.minDb), double(r.maxDb),
                  double(r.incrementDb));
    return text;
}

TEST(AudioPaths, NoAudioServerGivesNoEndpoint) {
    if (audioCase() != "none") GTEST_SKIP() << "run by the no-server script";
    // The module first, so that its load is the process's first Core Audio use.
    const Answers a = askModule();
    show(a);
    const CoreAudioReading direct = readCoreAudio();
    std::printf("Core Audio, read directly:\n%s", describe(direct).c_str());
    ASSERT_FALSE(direct.endpointFound()) << "an audio server was reachable; the setting is not what this test needs";

    EXPECT_EQ(a.channelCount, "0");
    EXPECT_EQ(a.volumeRange, "min: 0, max: 0, incr: 0");
    EXPECT_EQ(a.channelPeak, "Bad channel ID");
    EXPECT_EQ(a.weightedPeak, "Bad channel ID");
    EXPECT_EQ(a.systemVolume, "Error: can't read volume");
    EXPECT_EQ(a.systemMute, "Error: can't read mute");
    EXPECT_EQ(a.hardwareFlags, "Error");
}

TEST(AudioPaths, PrivateServerGivesVolumeFactsAndNoMeter) {
    if (audioCase() != "server") GTEST_SKIP() << "run by the private-server script";
    const Answers a = askModule();
    show(a);
    const CoreAudioReading direct = readCoreAudio();
    std::printf("Core Audio, read directly:\n%s", describe(direct).c_str());
    ASSERT_TRUE(direct.endpointFound()) << "the private server's sink is not Wine's default endpoint";
    ASSERT_TRUE(direct.volumeObtained());

    // The range the platform gives, read once at load and written with %g.
    ASSERT_TRUE(direct.getVolumeRange && SUCCEEDED(*direct.getVolumeRange));
    EXPECT_LT(direct.minDb, direct.maxDb) << "no real range was read";
    EXPECT_EQ(a.volumeRange, rangeText(direct));

    // The mute state, read live.
    if (direct.getMute && SUCCEEDED(*direct.getMute)) {
        EXPECT_EQ(a.systemMute, direct.mute ? "1" : "0");
    }

    // The meter as far as Wine offers one.
    if (direct.meterObtained() && direct.getMeteringChannelCount && SUCCEEDED(*direct.getMeteringChannelCount)) {
        EXPECT_EQ(a.channelCount, std::to_string(direct.meterChannels));
    } else {
        EXPECT_EQ(a.channelCount, "0");
        EXPECT_EQ(a.channelPeak, "Bad channel ID");
        EXPECT_EQ(a.weightedPeak, "Bad channel ID");
        EXPECT_EQ(a.hardwareFlags, "Error");
    }

    // A level Wine gives is shown as a percentage of full scale.
    if (direct.getChannelVolumeLevel && SUCCEEDED(*direct.getChannelVolumeLevel)) {
        EXPECT_NE(a.systemVolume.find('.'), std::string::npos) << a.systemVolume;
    }
    RecordProperty("SystemVolume", a.systemVolume);
}

// Loading again in the same process opens the endpoint again, with the
// same facts.
TEST(AudioPaths, ReloadingReadsTheSameFacts) {
    if (audioCase().empty()) GTEST_SKIP() << "run by the audio scripts";
    const Answers first = askModule();
    for (int i = 0; i < 5; ++i) {
        const Answers again = askModule();
        EXPECT_EQ(again.channelCount, first.channelCount);
        EXPECT_EQ(again.volumeRange, first.volumeRange);
        EXPECT_EQ(again.systemMute, first.systemMute);
        EXPECT_EQ(again.hardwareFlags, first.hardwareFlags);
    }
}

}  // namespace
