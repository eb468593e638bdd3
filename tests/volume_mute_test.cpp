#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "tests/module_state.h"
#include "text/number_text.h"

namespace {

struct VolumeCase {
    const char* channel;
    const char* untaper;
    float levelDb;  // of channel 0; channel 1 is always -20 dB
    const char* expected;
};

class SystemVolumeTest : public QueryTest, public ::testing::WithParamInterface<VolumeCase> {};

}  // namespace

TEST_P(SystemVolumeTest, AnswersThePercentageOfTheUntaperedAmplitude) {
    const VolumeCase& c = GetParam();
    platform.volume.levelsDb = {c.levelDb, -20.0f};
    start();
    EXPECT_STREQ(SystemVolume(instance, c.channel, c.untaper), c.expected)
        << "channel '" << c.channel << "' untaper '" << c.untaper << "' level " << c.levelDb;
}

INSTANTIATE_TEST_SUITE_P(
    Levels, SystemVolumeTest,
    ::testing::Values(VolumeCase{"", "", -6.0f, "50.1"}, VolumeCase{"", "", 0.0f, "100.0"},
                      VolumeCase{"", "", -10.0f, "31.6"}, VolumeCase{"", "", -20.0f, "10.0"},
                      VolumeCase{"", "", -40.0f, "1.0"}, VolumeCase{"", "", -96.0f, "0.0"},
                      VolumeCase{"", "", 6.0f, "199.5"}, VolumeCase{"", "0", -6.0f, "100.0"},
                      VolumeCase{"", "0", -96.0f, "100.0"}, VolumeCase{"", "word", -40.0f, "100.0"},
                      VolumeCase{"", "2", -6.0f, "25.1"}, VolumeCase{"", "2", -10.0f, "10.0"},
                      VolumeCase{"", "0.5", -6.0f, "70.8"}, VolumeCase{"", "-1", -6.0f, "199.5"},
                      VolumeCase{"0", "1", -6.0f, "50.1"}, VolumeCase{"1abc", "", -6.0f, "10.0"},
                      VolumeCase{" 1", "", -6.0f, "10.0"},
                      // Exponents of large magnitude leave the float range.
                      VolumeCase{"", "1e30", -6.0f, "0.0"}, VolumeCase{"", "-1e30", -6.0f, "inf"},
                      VolumeCase{"", "1e30", 6.0f, "inf"}, VolumeCase{"", "1e39", 0.0f, "100.0"}));

using VolumeAndMute = QueryTest;

TEST_F(VolumeAndMute, LevelThatCannotBeReadIsReported) {
    start();
    platform.calls.clear();
    EXPECT_STREQ(SystemVolume(instance, "-1", ""), "Error: can't read volume");
    EXPECT_EQ(platform.calls.back(), "GetChannelVolumeLevel(4294967295)");
    EXPECT_STREQ(SystemVolume(instance, "2", ""), "Error: can't read volume");
    platform.volume.levelResult = E_FAIL;
    EXPECT_STREQ(SystemVolume(instance, "0", ""), "Error: can't read volume");
}

TEST_F(VolumeAndMute, MuteStates) {
    start();
    EXPECT_STREQ(SystemMute(instance), "0");
    for (BOOL muted : {1, 7, -1}) {
        platform.volume.mute = muted;
        EXPECT_STREQ(SystemMute(instance), "1") << muted;
    }
    platform.volume.muteResult = E_FAIL;
    EXPECT_STREQ(SystemMute(instance), "Error: can't read mute");
}

TEST_F(VolumeAndMute, NoVolumeInterfaceAnswersTheErrorTexts) {
    platform.device.volumeResult = E_NOINTERFACE;
    start();
    platform.calls.clear();
    EXPECT_STREQ(SystemVolume(instance, "", ""), "Error: can't read volume");
    EXPECT_STREQ(SystemMute(instance), "Error: can't read mute");
    EXPECT_TRUE(platform.calls.empty());
}

// The default untaper of 1 skips the second pow: the answers must be those
// of amplitude^1 through the C library's pow, on this target's library.
TEST_F(VolumeAndMute, UntaperOneAnswersAsThePowOfTheAmplitude) {
    platform.recording = false;
    start();
    volatile double one = 1.0;  // a run-time exponent: the compiler folds pow(x, 1.0) itself
    for (int step = 0; step <= 36000; ++step) {
        const float level = -150.0f + static_cast<float>(step) * 0.005f;
        platform.volume.levelsDb = {level, -20.0f};
        const float quotient = static_cast<float>(level / 20.0);
        const float amplitude = static_cast<float>(std::pow(10.0, static_cast<double>(quotient)));
        const float tapered = static_cast<float>(std::pow(static_cast<double>(amplitude), one));
        char expected[kResultTextSize];
        writeFixed(expected, tapered * 100.0, 1);
        ASSERT_STREQ(SystemVolume(instance, "", ""), expected) << "level " << level;
        ASSERT_STREQ(SystemVolume(instance, "0", "1"), expected) << "level " << level;
    }
    // pow(x, 1) == x over floats of every magnitude, not only those levels
    // give, up to infinity (a level beyond the float range).
    ASSERT_EQ(std::pow(std::numeric_limits<double>::infinity(), one), std::numeric_limits<double>::infinity());
    for (std::uint32_t bits = 0; bits < 0x7F800000u; bits += 997) {
        const double x = static_cast<double>(std::bit_cast<float>(bits));
        ASSERT_EQ(std::pow(x, one), x) << x;
    }
}
