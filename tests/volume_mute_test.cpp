/*
 * Checks the texts that SystemVolume and SystemMute answer for levels, mute states and failures
 * set on a fake platform. Tests set the platform's values, call start() to bring up the module
 * instance, and then query it. Values changed after start() count as well, since the queries read
 * the platform live. The last test compares a dense sweep of levels with a reference
 * implementation instead of fixed texts.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "testing/reference_queries.h"
#include "tests/module_state.h"
#include "text/number_text.h"

namespace {

// One query and its answer: 100 * (10^(levelDb / 20))^untaper, with one decimal. At -6 dB the
// amplitude is 0.501, so untaper 1 gives 50.1, untaper 2 gives 25.1 and untaper -1 gives 199.5.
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

// An empty channel means 0 and an empty untaper means 1. Text is read as far as it is a number:
// "1abc" and " 1" pick channel 1, whose -20 dB give 10.0, and "word" counts as untaper 0, which
// gives 100.0. At 0 dB the amplitude is 1, which stays 1 under even the exponent "1e39".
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
    // The channel is not checked before the call: -1 reaches the platform as the unsigned
    // 4294967295, and the error text follows from the platform's failure.
    EXPECT_EQ(platform.calls.back(), "GetChannelVolumeLevel(4294967295)");
    EXPECT_STREQ(SystemVolume(instance, "2", ""), "Error: can't read volume");
    platform.volume.levelResult = E_FAIL;
    EXPECT_STREQ(SystemVolume(instance, "0", ""), "Error: can't read volume");
}

TEST_F(VolumeAndMute, MuteStates) {
    start();
    EXPECT_STREQ(SystemMute(instance), "0");
    // Any BOOL other than 0 means muted, so comparing with TRUE, which is 1, would get 7 and -1
    // wrong.
    for (BOOL muted : {1, 7, -1}) {
        platform.volume.mute = muted;
        EXPECT_STREQ(SystemMute(instance), "1") << muted;
    }
    // The mute value is still -1 from the loop, so the failed result has to win over it.
    platform.volume.muteResult = E_FAIL;
    EXPECT_STREQ(SystemMute(instance), "Error: can't read mute");
}

TEST_F(VolumeAndMute, NoVolumeInterfaceAnswersTheErrorTexts) {
    platform.device.volumeResult = E_NOINTERFACE;
    start();
    // Drops the calls logged by start(), so that the empty log below shows that neither query
    // reached the platform.
    platform.calls.clear();
    EXPECT_STREQ(SystemVolume(instance, "", ""), "Error: can't read volume");
    EXPECT_STREQ(SystemMute(instance), "Error: can't read mute");
    EXPECT_TRUE(platform.calls.empty());
}

// The default untaper of 1 skips the second pow: the answers must be those
// of the plain reference, which always raises the amplitude to the untaper,
// over levels of every magnitude up to beyond the float range.
TEST_F(VolumeAndMute, UntaperOneAnswersAsThePlainReference) {
    platform.recording = false;
    start();
    reference::reset();
    reference::Instance* plain = reference::startup();
    std::vector<float> levels;
    // From -150 dB to +30 dB in steps of 0.005 dB, both ends included: 36001 levels.
    for (int step = 0; step <= 36000; ++step) levels.push_back(-150.0f + static_cast<float>(step) * 0.005f);
    for (float level : {-1e30f, -3.4e38f, 1e30f, 3.4e38f, std::numeric_limits<float>::infinity(),
                        -std::numeric_limits<float>::infinity()})
        levels.push_back(level);
    for (float level : levels) {
        platform.volume.levelsDb = {level, -20.0f};
        const std::string expected = reference::SystemVolume(plain, "0", "1");
        // Asked once with empty arguments and once with the defaults spelled out; both have to
        // match the reference to the character.
        ASSERT_EQ(SystemVolume(instance, "", ""), expected) << "level " << level;
        ASSERT_EQ(SystemVolume(instance, "0", "1"), expected) << "level " << level;
    }
    reference::shutdown(plain);
}
