/*
 * Pins how parameter texts become numbers: readIntParam and readRealParam are run over tables of
 * short texts, then over long strings built at run time. The calls on short, null and megabyte
 * texts pass fallbacks of 77 and 7.5, which no other row expects, so a result shows whether the
 * fallback was taken or a number was read. The last two tests send null and very long texts
 * through the module's queries, where a misread parameter would change the answer. Those need the
 * platform double's levels set before start() loads the module.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "tests/module_state.h"
#include "text/param_text.h"

struct IntCase {
    const char* text;
    std::int32_t expected;
};

class IntParam : public ::testing::TestWithParam<IntCase> {};

TEST_P(IntParam, ReadsLikeAtoiInTheCLocale) {
    EXPECT_EQ(readIntParam(GetParam().text, 77), GetParam().expected) << '"' << GetParam().text << '"';
}

// Only the empty text gives the fallback; a text that is not empty but has no leading number, such
// as " " or "abc", reads as 0. Values outside 32 bits stop at the nearer limit, so "4294967295"
// gives 2147483647 and does not wrap to -1. The literal "\xa0" "5" is in two pieces because a hex
// escape would otherwise take in the 5 as a further digit.
INSTANTIATE_TEST_SUITE_P(
    Texts, IntParam,
    ::testing::Values(IntCase{"", 77}, IntCase{" ", 0}, IntCase{"3abc", 3}, IntCase{"abc", 0}, IntCase{"-1", -1},
                      IntCase{"+5", 5}, IntCase{" \t\n\v\f\r42", 42}, IntCase{"0x10", 0}, IntCase{"007", 7},
                      IntCase{"1.9", 1}, IntCase{"- 5", 0}, IntCase{"+-5", 0}, IntCase{"--5", 0}, IntCase{"-", 0},
                      IntCase{"99999999999", 2147483647}, IntCase{"2147483647", 2147483647},
                      IntCase{"2147483648", 2147483647}, IntCase{"-2147483648", -2147483648},
                      IntCase{"-2147483649", -2147483648}, IntCase{"-99999999999999999999999", -2147483648},
                      IntCase{"4294967295", 2147483647}, IntCase{"00000000000000000000012", 12},
                      IntCase{"\xa0" "5", 0}, IntCase{"1e3", 1}, IntCase{"123456789", 123456789},
                      IntCase{"1234567890", 1234567890}, IntCase{"9999999999", 2147483647}, IntCase{"12 ", 12}));

struct RealCase {
    const char* text;
    float expected;
};

class RealParam : public ::testing::TestWithParam<RealCase> {};

TEST_P(RealParam, ReadsLikeAtofThenRoundsToFloat) {
    const float got = readRealParam(GetParam().text, 7.5f);
    const float want = GetParam().expected;
    // NaN compares unequal even to itself, so EXPECT_EQ could not check it.
    if (std::isnan(want)) {
        EXPECT_TRUE(std::isnan(got));
    } else {
        EXPECT_EQ(got, want) << '"' << GetParam().text << '"';
        // -0.0f == 0.0f holds, so only the sign bit shows that "-0" and "-1e-400" keep their
        // minus.
        EXPECT_EQ(std::signbit(got), std::signbit(want)) << '"' << GetParam().text << '"';
    }
}

constexpr float kInf = std::numeric_limits<float>::infinity();

// D and d mark an exponent as E and e do, and an exponent without digits is dropped: "1e+" reads
// as 1. Words such as "inf" and "nan" read as 0, and "0x10" stops at the x. Infinity comes only
// from overflow: "-1e39" fits a double but not a float, while "1e400" is already too large for a
// double.
INSTANTIATE_TEST_SUITE_P(
    Texts, RealParam,
    ::testing::Values(
        RealCase{"", 7.5f}, RealCase{"abc", 0.0f}, RealCase{" ", 0.0f}, RealCase{".5", 0.5f},
        RealCase{"1e-2", 0.01f}, RealCase{"2.5D1", 25.0f}, RealCase{"2.5d-1", 0.25f}, RealCase{"1E+2", 100.0f},
        RealCase{"1e", 1.0f}, RealCase{"1e+", 1.0f}, RealCase{"1ex", 1.0f}, RealCase{"inf", 0.0f},
        RealCase{"infinity", 0.0f}, RealCase{"nan", 0.0f}, RealCase{"-nan", 0.0f}, RealCase{"0x10", 0.0f},
        RealCase{"0x1p3", 0.0f}, RealCase{".", 0.0f}, RealCase{"-.", 0.0f}, RealCase{"-", 0.0f},
        RealCase{"5.", 5.0f}, RealCase{"1.2.3", 1.2f}, RealCase{"  -0.05", -0.05f}, RealCase{"+3", 3.0f},
        RealCase{"-0", -0.0f}, RealCase{"-0.000", -0.0f}, RealCase{"0.05", 0.05f},
        RealCase{"\t\n1.5xyz", 1.5f}, RealCase{"1,5", 1.0f}, RealCase{"3.4028235e38", 3.4028235e38f},
        RealCase{"-1e39", -kInf}, RealCase{"1e400", kInf}, RealCase{"-1e400", -kInf}, RealCase{"1e-400", 0.0f},
        RealCase{"-1e-400", -0.0f}, RealCase{"1e-50", 0.0f}, RealCase{"1e999999999999999999", kInf},
        RealCase{"0.000000000000000000000000000000000000000000000000001e51", 1.0f},
        RealCase{"100000000000000000000000000000000000000e-38", 1.0f}, RealCase{"1e30", 1e30f},
        // Rounded twice, to double and then to float, as atof and a float conversion do.
        RealCase{"0.1", 0.1f}, RealCase{"1.00000005960464477539062500000000001", 1.0f},
        // Around the most digits read directly, and an exponent after them.
        RealCase{"123456789012345", static_cast<float>(123456789012345.0)},
        RealCase{"0.00000000000001", static_cast<float>(1e-14)}, RealCase{"0.3", static_cast<float>(0.3)},
        RealCase{"1.23456789012345", static_cast<float>(1.23456789012345)},
        RealCase{"9007199254740993", static_cast<float>(9007199254740993.0)},
        RealCase{"1.5e3", 1500.0f}, RealCase{"1.5E", 1.5f}, RealCase{"25d-1", 2.5f}));

TEST(RealParamDigits, LongMantissasRoundLikeAtof) {
    // 1 + 2^-24 (a float halfway case) written out, then more digits: the
    // digits far past the first ones still decide the rounding to double.
    const std::string halfway = "1.000000059604644775390625";
    // Exactly between 1 and 1 + 2^-23, so the rounding to float goes to the even neighbour, 1.
    EXPECT_EQ(readRealParam(halfway.c_str(), 0.0f), 1.0f);
    // The 1 stands at decimal place 2001, which the exponent 2001 cancels exactly.
    std::string longer = "0." + std::string(2000, '0') + "1e2001";
    EXPECT_EQ(readRealParam(longer.c_str(), 0.0f), 1.0f);
    // This is 1 - 10^-1500, far closer to 1 than to the next double below.
    std::string many = std::string(1500, '9') + "e-1500";
    EXPECT_EQ(readRealParam(many.c_str(), 0.0f), 1.0f);
    // The digits spell 2 * 10^901 + 1, so the value is 2 + 10^-901 and rounds to 2.
    std::string digits = "2" + std::string(900, '0') + "1e-901";
    EXPECT_EQ(readRealParam(digits.c_str(), 0.0f), 2.0f);
}

TEST(ParamTexts, NullReadsAsTheEmptyText) {
    EXPECT_EQ(readIntParam(nullptr, 77), 77);
    EXPECT_EQ(readRealParam(nullptr, 7.5f), 7.5f);
}

namespace {

// The length, 1048576, is also written out in the exponents of the texts below, so changing one
// means changing the others.
const std::string kMillionZeros(1048576, '0');
// Halfway between the doubles 1 + 2^-24 (a float tie, so the float rounds to
// even) and 1 + 2^-24 + 2^-52 (which rounds up): what follows decides.
const std::string kDoubleTieAboveFloatTie = "1.00000005960464488641292746251565404236316680908203125";
constexpr float kOneUp = 1.00000011920928955078125f;  // 1 + 2^-23

}  // namespace

TEST(ParamTexts, LongTextsReadAsTheCLibraryReadsThem) {
    // Owns its text, unlike RealCase, because these strings are joined at run time and must
    // outlive the table's initialisation.
    struct Case {
        std::string text;
        float expected;
    };
    // The tie text alone rounds to the even double 1 + 2^-24, then to the float 1. A single 1
    // after a megabyte of zeros lifts the double to 1 + 2^-24 + 2^-52, which is past the float tie
    // and gives kOneUp.
    const Case realCases[] = {
        // An exponent that cancels a megabyte of digits, either side of the point.
        {"1" + kMillionZeros + "e-1048576", 1.0f},
        {"0." + kMillionZeros + "1e1048577", 1.0f},
        {"1" + kMillionZeros + "D-1048576", 1.0f},
        {"-0." + kMillionZeros + "25d+1048576", -0.25f},
        {"0." + kMillionZeros + "1e1048500", 0.0f},
        {"1" + kMillionZeros + "e-1048700", 0.0f},
        {"1" + kMillionZeros, kInf},
        // Exponents of a megabyte of digits, and beyond any 64-bit integer.
        {"1e" + kMillionZeros + "5", 1e5f},
        {"25E-" + kMillionZeros + "1", 2.5f},
        {"3e" + std::string(40, '9'), kInf},
        {"3d-" + std::string(40, '9'), 0.0f},
        {"0e" + std::string(40, '9'), 0.0f},
        // A digit a megabyte after the point decides the double, and so the float.
        {kDoubleTieAboveFloatTie, 1.0f},
        {kDoubleTieAboveFloatTie + kMillionZeros + "1", kOneUp},
        {kDoubleTieAboveFloatTie + kMillionZeros + "1d0", kOneUp},
        {kDoubleTieAboveFloatTie + kMillionZeros + "d0", 1.0f},
        {std::string(1048576, ' ') + "2.5", 2.5f},
    };
    // A failure prints 60 characters and the length, since most of these texts run to over a
    // million characters.
    for (const Case& c : realCases)
        EXPECT_EQ(readRealParam(c.text.c_str(), 7.5f), c.expected) << c.text.substr(0, 60) << "... (" << c.text.size()
                                                                   << " characters)";

    // Leading zeros must not count towards overflow: a million of them before 12 still give 12.
    const std::pair<std::string, std::int32_t> intCases[] = {
        {kMillionZeros + "12", 12},
        {"-" + kMillionZeros + "2147483648", -2147483648},
        {"-" + kMillionZeros + "2147483649", -2147483648},
        {"1" + kMillionZeros, 2147483647},
        {std::string(1048576, '\t') + "-5", -5},
    };
    for (const auto& [text, expected] : intCases)
        EXPECT_EQ(readIntParam(text.c_str(), 77), expected) << text.substr(0, 60) << "...";
}

using ParamTextsInQueries = QueryTest;

// -6 dB is 10^(-6/20) = 0.501, hence "50.1"; channel 1 at -20 dB would give 10.0, so the null
// channel reads as channel 0. The two peak calls depend on their order: the second, over silence,
// answers 95 because it falls back from the 100 of the first.
TEST_F(ParamTextsInQueries, NullTextsTakeTheDefaults) {
    platform.volume.levelsDb = {-6.0f, -20.0f};
    start();
    EXPECT_STREQ(SystemVolume(instance, nullptr, nullptr), "50.1");
    platform.meter.peaks = {1.0f, 0.0f};
    EXPECT_STREQ(ChannelPeak(instance, nullptr, nullptr, nullptr, nullptr), "100.000000");
    platform.meter.peaks = {0.0f, 0.0f};
    EXPECT_STREQ(ChannelPeak(instance, nullptr, nullptr, nullptr, nullptr), "95.000000");
    EXPECT_STREQ(getparam(nullptr), "");
}

// Here -6 dB is on channel 1, so "50.1" appears only if the 1 after a million zeros is read. In
// the last call a peak of 0.5 times a gain of 2 makes 100.
TEST_F(ParamTextsInQueries, LongTextsGiveTheirNumbers) {
    platform.volume.levelsDb = {-20.0f, -6.0f};
    start();
    const std::string one = "1" + kMillionZeros + "e-1048576";
    const std::string alsoOne = "0." + kMillionZeros + "1e1048577";
    EXPECT_STREQ(SystemVolume(instance, (kMillionZeros + "1").c_str(), one.c_str()), "50.1");
    EXPECT_STREQ(SystemVolume(instance, "1", alsoOne.c_str()), "50.1");
    platform.meter.peaks = {0.5f, 0.0f};
    const std::string two = "2" + kMillionZeros + "e-1048576";
    EXPECT_STREQ(ChannelPeak(instance, "0", "0", alsoOne.c_str(), two.c_str()), "100.000000");
}
