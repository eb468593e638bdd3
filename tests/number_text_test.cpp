#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "plugin/instance.h"
#include "plugin/number_text.h"

namespace {

std::string fixed(double v, int decimals) {
    char buffer[kResultTextSize];
    writeFixed(buffer, v, decimals);
    return buffer;
}

std::string general(double v) {
    char buffer[kResultTextSize];
    *appendGeneral(buffer, v) = '\0';
    return buffer;
}

constexpr double kInf = std::numeric_limits<double>::infinity();

}  // namespace

TEST(NumberText, FixedLikePrintf) {
    EXPECT_EQ(fixed(79.99999237060547, 6), "79.999992");
    EXPECT_EQ(fixed(0.0, 6), "0.000000");
    EXPECT_EQ(fixed(-0.0, 6), "-0.000000");
    EXPECT_EQ(fixed(50.11872336272722, 1), "50.1");
    EXPECT_EQ(fixed(0.05, 1), "0.1");  // the double nearest 0.05 lies above it
    EXPECT_EQ(fixed(0.25, 1), "0.2");  // an exact tie rounds to even
    const std::string largest = fixed(-static_cast<double>(std::numeric_limits<float>::max()), 6);
    EXPECT_EQ(largest, "-340282346638528859811704183484516925440.000000");
    EXPECT_EQ(largest.size(), 47u);
    EXPECT_EQ(fixed(kInf, 6), "inf");
    EXPECT_EQ(fixed(-kInf, 1), "-inf");
    EXPECT_EQ(fixed(std::nan(""), 6), "nan");
    EXPECT_EQ(fixed(-std::nan(""), 6), "nan");
}

TEST(NumberText, GeneralLikePrintf) {
    EXPECT_EQ(general(-65.25), "-65.25");
    EXPECT_EQ(general(0.0), "0");
    EXPECT_EQ(general(-96.0), "-96");
    EXPECT_EQ(general(0.375), "0.375");
    EXPECT_EQ(general(0.03125), "0.03125");
    EXPECT_EQ(general(static_cast<double>(-10.3f)), "-10.3");
    EXPECT_EQ(general(0.0001), "0.0001");
    EXPECT_EQ(general(0.00001), "1e-05");
    EXPECT_EQ(general(999999.4), "999999");
    EXPECT_EQ(general(999999.5), "1e+06");
    EXPECT_EQ(general(1e100), "1e+100");
    EXPECT_EQ(general(-kInf), "-inf");
    EXPECT_EQ(general(std::nan("")), "nan");
}

TEST(NumberText, IntAndText) {
    char buffer[kResultTextSize];
    writeInt(buffer, -2147483647 - 1);
    EXPECT_STREQ(buffer, "-2147483648");
    writeInt(buffer, 0);
    EXPECT_STREQ(buffer, "0");
    writeText(buffer, "Bad channel ID");
    EXPECT_STREQ(buffer, "Bad channel ID");
}
