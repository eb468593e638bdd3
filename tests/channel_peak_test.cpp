/*
 * Checks the text that ChannelPeak answers, using a test platform whose meter, volume and call
 * record the tests set and read. The shown value is the larger of the channel's current peak and
 * the instance's remembered peak less a fall-off, turned into percent and scaled by the gain and,
 * if asked, by the channel's volume level. The remembered peak carries over between calls, so the
 * order of calls within a test decides its numbers. Tables drive the value sequences and channel
 * texts, while single tests cover mute, slots, failed reads and large devices.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "tests/module_state.h"

namespace {

// One instance asking for channel 0 call after call, the meter showing the
// next peak each time.
struct SequenceCase {
    const char* name;
    std::vector<float> peaks;
    // Needs one text per peak: the test loops over peaks and indexes this list with the same
    // counter.
    std::vector<std::string> expected;
    // Empty texts select the defaults: a fall of 0.05 per call, a gain of 1 and no weighting. A
    // text without a number counts as 0 instead, so "abc" as decay holds the peak and "abc" as
    // gain shows zero.
    const char* decay = "";
    const char* gain = "";
    const char* weighting = "";
    std::optional<float> levelDb = {};  // none: the level read fails
};

class PeakSequence : public QueryTest, public ::testing::WithParamInterface<SequenceCase> {};

// The fall-off works on the raw peak, before gain and weighting. With gain 2 at -6 dB, 0.8 gives
// 0.8 * 2 * 10^(-6/20), about 80.19 percent; the next peak of 0.2 loses to 0.8 - 0.05 = 0.75,
// which gives 75.18. A negative decay raises a remembered peak (0.5, 0.6, 0.7), but a remembered
// zero stays zero. Endings such as 79.999992 are float rounding and belong to the expected text.
std::vector<SequenceCase> sequenceCases() {
    return {
        {.name = "FallFromFullScale",
         .peaks = {1.0f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         .expected = {"100.000000", "95.000000", "90.000000", "85.000000", "79.999992", "74.999992",
                      "69.999992",  "64.999992", "59.999992", "54.999989", "49.999989", "44.999989",
                      "39.999985",  "34.999985", "29.999983", "24.999983", "19.999985", "14.999984",
                      "9.999985",   "4.999984",  "0.000000",  "0.000000"}},
        {.name = "RiseSlowDropFastDrop",
         .peaks = {0.8f, 0.2f, 0.2f, 0.2f, 0.9f, 0.87f, 0.0f},
         .expected = {"80.000000", "75.000000", "70.000000", "65.000000", "90.000000", "87.000000", "82.000000"}},
        {.name = "GainThree", .peaks = {1.0f, 0.0f, 0.0f},
         .expected = {"300.000000", "285.000000", "270.000000"}, .gain = "3"},
        {.name = "GainTwo", .peaks = {0.5f}, .expected = {"100.000000"}, .gain = "2"},
        {.name = "GainMinusOne", .peaks = {0.5f}, .expected = {"-50.000000"}, .gain = "-1"},
        {.name = "GainZero", .peaks = {0.7f}, .expected = {"0.000000"}, .gain = "0"},
        {.name = "GainWord", .peaks = {0.7f}, .expected = {"0.000000"}, .gain = "abc"},
        {.name = "DecayHalf", .peaks = {0.9f, 0.0f, 0.0f}, .expected = {"90.000000", "39.999996", "0.000000"},
         .decay = "0.5"},
        {.name = "DecayZeroHolds", .peaks = {0.5f, 0.2f, 0.7f, 0.1f},
         .expected = {"50.000000", "50.000000", "70.000000", "70.000000"}, .decay = "0"},
        {.name = "DecayWordIsZero", .peaks = {0.5f, 0.2f, 0.7f, 0.1f},
         .expected = {"50.000000", "50.000000", "70.000000", "70.000000"}, .decay = "abc"},
        {.name = "NegativeDecayGrows", .peaks = {0.5f, 0.5f, 0.55f, 0.9f},
         .expected = {"50.000000", "60.000004", "70.000008", "90.000000"}, .decay = "-0.1"},
        {.name = "NegativeDecayFromZero", .peaks = {0.0f, 0.0f, 0.3f},
         .expected = {"0.000000", "0.000000", "30.000002"}, .decay = "-0.1"},
        {.name = "WeightedMinusSixDb", .peaks = {0.5f}, .expected = {"25.059361"}, .weighting = "1",
         .levelDb = -6.0f},
        {.name = "WeightedMinusTwentyDb", .peaks = {0.5f}, .expected = {"5.000000"}, .weighting = "1",
         .levelDb = -20.0f},
        {.name = "WeightedLevelReadFails", .peaks = {0.5f}, .expected = {"50.000000"}, .weighting = "1"},
        {.name = "WeightedWithGain", .peaks = {0.8f, 0.2f}, .expected = {"80.189957", "75.178078"}, .gain = "2",
         .weighting = "1", .levelDb = -6.0f},
        // The largest finite float with a minus sign: the longest "%f" answer.
        {.name = "LargestNegativeFloat", .peaks = {0.01f},
         .expected = {"-340282346638528859811704183484516925440.000000"}, .gain = "-3.4028234663852886e38"},
        {.name = "InfiniteGain", .peaks = {0.5f, 0.0f}, .expected = {"inf", "inf"}, .gain = "1e39"},
        {.name = "OverflowToMinusInfinity", .peaks = {1.0f}, .expected = {"-inf"}, .gain = "-3.4e38"},
    };
}

}  // namespace

TEST_P(PeakSequence, ShowsEachCallsFallOffScaledAndWeighted) {
    const SequenceCase& c = GetParam();
    // Without a level the read is made to fail. The unweighted cases thereby also show that their
    // answers do not depend on it, and WeightedLevelReadFails that weighting then falls back to
    // the plain 50 percent.
    if (c.levelDb)
        platform.volume.levelsDb = {*c.levelDb, *c.levelDb};
    else
        platform.volume.levelResult = E_FAIL;
    start();
    for (std::size_t i = 0; i < c.peaks.size(); ++i) {
        platform.meter.peaks = {c.peaks[i], 0.0f};
        const char* text = ChannelPeak(instance, "", c.weighting, c.decay, c.gain);
        EXPECT_EQ(std::string(text), c.expected[i]) << "call " << i;
        // Strictly less, to leave room for the terminating null. LargestNegativeFloat needs the
        // most: a sign, 39 digits, the point and 6 decimals make 47 characters.
        EXPECT_LT(std::strlen(text), kResultTextSize);
    }
}

// The case name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Peaks, PeakSequence, ::testing::ValuesIn(sequenceCases()),
                         [](const auto& info) { return std::string(info.param.name); });

using ChannelPeakTest = QueryTest;

TEST_F(ChannelPeakTest, MuteShowsZeroButTheMemoryStillFollowsThePeak) {
    platform.volume.mute = 1;
    start();
    platform.meter.peaks = {0.5f, 0.0f};
    platform.calls.clear();
    // The peak is read before the mute state, which is how 0.5 reaches the memory although zero is
    // shown.
    EXPECT_STREQ(ChannelPeak(instance, "0", "1", "", ""), "0.000000");
    // Muted: no level read.
    EXPECT_EQ(platform.calls, (std::vector<std::string>{"GetChannelsPeakValues(2)", "GetMute()"}));
    platform.meter.peaks = {0.2f, 0.0f};
    // Mute is still on, but it only counts with weighting, which is off here. The answer is the
    // remembered 0.5 less 0.05, above the new peak of 0.2.
    EXPECT_STREQ(ChannelPeak(instance, "0", "0", "", ""), "45.000000");
}

TEST_F(ChannelPeakTest, WeightingTextsOnAndOff) {
    platform.volume.levelsDb = {-20.0f, -20.0f};
    start();
    platform.meter.peaks = {0.5f, 0.0f};
    // The text is read as a number and zero means off. The peak stays at 0.5, above the fallen
    // memory of 0.45, so repeated calls do not disturb each other.
    for (const char* off : {"", "0", "no", " 0"}) EXPECT_STREQ(ChannelPeak(instance, "0", off, "", ""), "50.000000") << off;
    for (const char* on : {"1", "2", "-1", "1.5"}) EXPECT_STREQ(ChannelPeak(instance, "0", on, "", ""), "5.000000") << on;
}

// Channel 0 stands at 0 dB, a factor of 1, so using its level by mistake would show 50 instead of
// 0.5 * 0.1 = 5 percent.
TEST_F(ChannelPeakTest, WeightingReadsTheRequestedChannelsLevel) {
    platform.volume.levelsDb = {0.0f, -20.0f};
    start();
    platform.meter.peaks = {0.0f, 0.5f};
    platform.calls.clear();
    EXPECT_STREQ(ChannelPeak(instance, "1", "1", "", ""), "5.000000");
    EXPECT_EQ(platform.calls,
              (std::vector<std::string>{"GetChannelsPeakValues(2)", "GetMute()", "GetChannelVolumeLevel(1)"}));
}

TEST_F(ChannelPeakTest, MemoryBelongsToTheSlotNotTheChannel) {
    start();
    platform.meter.peaks = {0.9f, 0.1f};
    EXPECT_STREQ(ChannelPeak(instance, "0", "", "", ""), "90.000000");
    // Channel 1 peaks at only 0.1, but the same instance remembers 0.9 from channel 0 and shows
    // 0.9 - 0.05.
    EXPECT_STREQ(ChannelPeak(instance, "1", "", "", ""), "85.000000");
    PluginInstance* second = dllstartup(0, 0);
    EXPECT_STREQ(ChannelPeak(second, "1", "", "", ""), "10.000000");
    // Frees slot 1 for the next instance, which then shows the 0.1 left there less 0.05.
    dllshutdown(second);
    // A later holder of slot 1 starts from what the last one left.
    PluginInstance* third = dllstartup(0, 0);
    platform.meter.peaks = {0.0f, 0.0f};
    EXPECT_STREQ(ChannelPeak(third, "1", "", "", ""), "5.000000");
    dllshutdown(third);
}

TEST_F(ChannelPeakTest, RejectedChannelCallsNothingAndKeepsTheMemory) {
    start();
    platform.meter.peaks = {0.8f, 0.0f};
    EXPECT_STREQ(ChannelPeak(instance, "0", "", "", ""), "80.000000");
    platform.calls.clear();
    platform.meter.peaks = {0.0f, 0.0f};
    EXPECT_STREQ(ChannelPeak(instance, "2", "1", "", ""), "Bad channel ID");
    EXPECT_TRUE(platform.calls.empty());
    platform.meter.peaks = {0.2f, 0.0f};
    // One fall from 0.8. Had the rejected call touched the memory, this would be a second fall and
    // show 70.
    EXPECT_STREQ(ChannelPeak(instance, "0", "", "", ""), "75.000000");
}

TEST_F(ChannelPeakTest, FailedMeterReadAnswersErrorAndChangesNothing) {
    start();
    platform.meter.peaks = {0.8f, 0.3f};
    EXPECT_STREQ(ChannelPeak(instance, "0", "", "", ""), "80.000000");
    platform.meter.peaksResult = E_FAIL;
    platform.meter.peaks = {0.1f, 0.1f};
    EXPECT_STREQ(ChannelPeak(instance, "0", "", "", ""), "Error");
    platform.meter.peaksResult = S_OK;
    // Again a single fall from 0.8, so neither the failed call nor the 0.1 set during it reached
    // the memory.
    EXPECT_STREQ(ChannelPeak(instance, "0", "", "", ""), "75.000000");
}

TEST_F(ChannelPeakTest, InstanceWithoutSlotShowsTheRawPeakAndKeepsNoMemory) {
    start();
    std::vector<PluginInstance*> others;
    // Starts at 1 because the fixture's instance already holds one of the eight slots.
    for (int i = 1; i < 8; ++i) others.push_back(dllstartup(0, 0));
    others.push_back(instance);
    PluginInstance* ninth = dllstartup(0, 0);
    platform.meter.peaks = {0.25f, 0.0f};
    for (PluginInstance* p : others) EXPECT_STREQ(ChannelPeak(p, "0", "", "", ""), "25.000000");
    platform.meter.peaks = {0.9f, 0.0f};
    EXPECT_STREQ(ChannelPeak(ninth, "0", "", "", ""), "90.000000");
    platform.meter.peaks = {0.0f, 0.0f};
    // With a memory this would show (0.9 - 0.05) * 2, or 170 percent.
    EXPECT_STREQ(ChannelPeak(ninth, "0", "", "", "2"), "0.000000");
    // Every slot's memory is still 0.25.
    for (PluginInstance* p : others) EXPECT_STREQ(ChannelPeak(p, "0", "", "", ""), "20.000000");
    // Takes the fixture's instance, pushed last, back out so that the loop below does not shut it
    // down.
    others.pop_back();
    dllshutdown(ninth);
    for (PluginInstance* p : others) dllshutdown(p);
}

TEST_F(ChannelPeakTest, WeightingWithoutVolumeInterfaceShowsTheUnweightedValue) {
    platform.device.volumeResult = E_NOINTERFACE;
    start();
    platform.meter.peaks = {0.5f, 0.0f};
    EXPECT_STREQ(ChannelPeak(instance, "0", "1", "", ""), "50.000000");
}

// Channel texts against devices of different sizes; peaks are the channel
// number over 100, so each answer shows which channel was read.
struct ChannelCase {
    UINT channels;
    const char* text;
    const char* expected;
};

class ChannelCheck : public QueryTest, public ::testing::WithParamInterface<ChannelCase> {};

TEST_P(ChannelCheck, AnswersTheChannelOrRejectsIt) {
    const ChannelCase& c = GetParam();
    platform.meter.channelCount = c.channels;
    platform.meter.peaks.clear();
    // Channel 0 gets 0.01 and channel 7 gets 0.08, so no channel reads as zero. Count and peaks
    // are set before start() because loading reads the channel count.
    for (UINT i = 0; i < c.channels; ++i) platform.meter.peaks.push_back(static_cast<float>(i + 1) / 100.0f);
    start();
    platform.calls.clear();
    EXPECT_STREQ(ChannelPeak(instance, c.text, "", "", ""), c.expected);
    // Both rejections begin with a letter and accepted answers with a digit. A rejected channel
    // must be turned away before any platform call is made.
    const bool accepted = c.expected[0] >= '0' && c.expected[0] <= '9';
    EXPECT_EQ(platform.calls.empty(), !accepted);
    if (accepted) {
        // The meter is asked for the device's full channel count, 10 or 12 included, although only
        // the first eight can be shown.
        EXPECT_EQ(platform.calls.front(), "GetChannelsPeakValues(" + std::to_string(c.channels) + ")");
    }
}

// The leading number counts, so "1abc" is 1 and an empty text is 0. The device's range is checked
// before the limit of eight: "8" is a bad ID on 2 channels but over the limit on 10, where "10" is
// a bad ID again.
INSTANTIATE_TEST_SUITE_P(
    Channels, ChannelCheck,
    ::testing::Values(ChannelCase{2, "", "1.000000"}, ChannelCase{2, "1abc", "2.000000"},
                      ChannelCase{2, " 1", "2.000000"}, ChannelCase{2, "-1", "Bad channel ID"},
                      ChannelCase{2, "2", "Bad channel ID"}, ChannelCase{2, "8", "Bad channel ID"},
                      ChannelCase{2, "99999999999", "Bad channel ID"}, ChannelCase{0, "0", "Bad channel ID"},
                      ChannelCase{0, "", "Bad channel ID"}, ChannelCase{10, "7", "8.000000"},
                      ChannelCase{10, "8", "Only 8 channels supported"},
                      ChannelCase{10, "9", "Only 8 channels supported"}, ChannelCase{10, "10", "Bad channel ID"},
                      ChannelCase{12, "0", "1.000000"}, ChannelCase{12, "7", "8.000000"},
                      ChannelCase{12, "8", "Only 8 channels supported"},
                      ChannelCase{12, "11", "Only 8 channels supported"}, ChannelCase{12, "12", "Bad channel ID"}));

TEST_F(ChannelPeakTest, LargeDeviceFillsTheFirstEightPeaks) {
    platform.meter.channelCount = 12;
    platform.meter.peaks = {0.125f, 0.25f, 0.375f, 0.5f, 0.625f, 0.75f, 0.875f, 0.9375f, 0.96f, 0.97f, 0.98f, 0.99f};
    start();
    // Rising, so that the fall-off never holds a value up.
    const char* const shown[] = {"12.500000", "25.000000", "37.500000", "50.000000",
                                 "62.500000", "75.000000", "87.500000", "93.750000"};
    // One instance asks for all eight channels, so its memory runs across them: after 0.125 it
    // falls to 0.075, below channel 1's 0.25.
    for (int i = 0; i < 8; ++i) EXPECT_STREQ(ChannelPeak(instance, std::to_string(i).c_str(), "", "", ""), shown[i]);
}
