#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "plugin/param_text.h"

struct IntCase {
    const char* text;
    std::int32_t expected;
};

class IntParam : public ::testing::TestWithParam<IntCase> {};

TEST_P(IntParam, ReadsLikeAtoiInTheCLocale) {
    EXPECT_EQ(readIntParam(GetParam().text, 77), GetParam().expected) << '"' << GetParam().text << '"';
}

INSTANTIATE_TEST_SUITE_P(
    Texts, IntParam,
    ::testing::Values(IntCase{"", 77}, IntCase{" ", 0}, IntCase{"3abc", 3}, IntCase{"abc", 0}, IntCase{"-1", -1},
                      IntCase{"+5", 5}, IntCase{" \t\n\v\f\r42", 42}, IntCase{"0x10", 0}, IntCase{"007", 7},
                      IntCase{"1.9", 1}, IntCase{"- 5", 0}, IntCase{"+-5", 0}, IntCase{"--5", 0}, IntCase{"-", 0},
                      IntCase{"99999999999", 2147483647}, IntCase{"2147483647", 2147483647},
                      IntCase{"2147483648", 2147483647}, IntCase{"-2147483648", -2147483648},
                      IntCase{"-2147483649", -2147483648}, IntCase{"-99999999999999999999999", -2147483648},
                      IntCase{"4294967295", 2147483647}, IntCase{"00000000000000000000012", 12},
                      IntCase{"\xa0" "5", 0}, IntCase{"1e3", 1}));

struct RealCase {
    const char* text;
    float expected;
};

class RealParam : public ::testing::TestWithParam<RealCase> {};

TEST_P(RealParam, ReadsLikeAtofThenRoundsToFloat) {
    const float got = readRealParam(GetParam().text, 7.5f);
    const float want = GetParam().expected;
    if (std::isnan(want)) {
        EXPECT_TRUE(std::isnan(got));
    } else {
        EXPECT_EQ(got, want) << '"' << GetParam().text << '"';
        EXPECT_EQ(std::signbit(got), std::signbit(want)) << '"' << GetParam().text << '"';
    }
}

constexpr float kInf = std::numeric_limits<float>::infinity();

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
        RealCase{"0.1", 0.1f}, RealCase{"1.00000005960464477539062500000000001", 1.0f}));

TEST(RealParamDigits, LongMantissasRoundLikeAtof) {
    // 1 + 2^-24 (a float halfway case) written out, then more digits: the
    // digits far past the first ones still decide the rounding to double.
    const std::string halfway = "1.000000059604644775390625";
    EXPECT_EQ(readRealParam(halfway.c_str(), 0.0f), 1.0f);
    std::string longer = "0." + std::string(2000, '0') + "1e2001";
    EXPECT_EQ(readRealParam(longer.c_str(), 0.0f), 1.0f);
    std::string many = std::string(1500, '9') + "e-1500";
    EXPECT_EQ(readRealParam(many.c_str(), 0.0f), 1.0f);
    std::string digits = "2" + std::string(900, '0') + "1e-901";
    EXPECT_EQ(readRealParam(digits.c_str(), 0.0f), 2.0f);
}
