#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "plugin/instance.h"
#include "text/number_text.h"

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

// Around the limits of the double-arithmetic path for "%f" and "%.1f" (a
// scaled value exact and below 2^53): ties, carries, and values just past the
// limits that take the exact path; the texts are the C library's.
TEST(NumberText, FixedAroundTheFastPathLimits) {
    struct Case {
        double value;
        int decimals;
        const char* text;
    };
    const Case cases[] = {
        {0.0078125, 6, "0.007812"},  // 7812.5 millionths: a tie, to even
        {0.0234375, 6, "0.023438"},  // 23437.5: a tie, to even
        {0.75, 1, "0.8"},
        {2.25, 1, "2.2"},
        {static_cast<double>(0.99999994f), 6, "1.000000"},  // carries into the integer part
        {static_cast<double>(99.95f) * 100.0, 1, "9995.0"},
        {5e-324, 6, "0.000000"},
        {0.1, 6, "0.100000"},  // 53 significant bits: the exact path
        {static_cast<double>(0.1f), 6, "0.100000"},
        {4294.967295, 6, "4294.967295"},  // scaled just below 2^32
        {4294.967296, 6, "4294.967296"},
        {9007199254.5, 6, "9007199254.500000"},  // scaled just below 2^53
        {9007199254.740992, 6, "9007199254.740992"},  // scaled to 2^53
        {9007199255.0, 6, "9007199255.000000"},
        {900719925474099.0, 1, "900719925474099.0"},
        {900719925474099.2, 1, "900719925474099.2"},
        {900719925474100.0, 1, "900719925474100.0"},
        {static_cast<double>(16777215.0f) * 100.0, 6, "1677721500.000000"},
        {static_cast<double>(3.0e10f), 6, "30000001024.000000"},
        {static_cast<double>(3.0e10f), 1, "30000001024.0"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fixed(c.value, c.decimals), c.text) << c.value;
        EXPECT_EQ(fixed(-c.value, c.decimals), std::string("-") + c.text) << -c.value;
    }
}
