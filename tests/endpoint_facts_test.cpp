/*
 * Checks the texts given for an endpoint's facts against a platform double whose values are set
 * before start(). The range and channel count are kept from the load, so later changes to the
 * double must not show. The hardware mask is asked for at each query, so later changes must show.
 */
#include <gtest/gtest.h>

#include <string>

#include "tests/module_state.h"

namespace {

struct RangeCase {
    float minDb, maxDb, incrementDb;
    const char* expected;
};

class VolumeRangeTest : public QueryTest, public ::testing::WithParamInterface<RangeCase> {};

}  // namespace

TEST_P(VolumeRangeTest, WritesTheRangeReadAtLoad) {
    platform.volume.minDb = GetParam().minDb;
    platform.volume.maxDb = GetParam().maxDb;
    platform.volume.incrementDb = GetParam().incrementDb;
    start();
    // A later change of the device does not show.
    platform.volume.minDb = -1.0f;
    EXPECT_STREQ(VolumeRange(instance), GetParam().expected);
}

// Numbers carry at most six significant digits and no trailing zeros: -1234567 becomes
// -1.23457e+06, and 1e-45f, held as the smallest positive float, becomes 1.4013e-45.
INSTANTIATE_TEST_SUITE_P(
    Ranges, VolumeRangeTest,
    ::testing::Values(RangeCase{-65.25f, 0.0f, 0.03125f, "min: -65.25, max: 0, incr: 0.03125"},
                      RangeCase{-96.0f, 0.0f, 0.375f, "min: -96, max: 0, incr: 0.375"},
                      RangeCase{-10.3f, 6.0f, 0.5f, "min: -10.3, max: 6, incr: 0.5"},
                      RangeCase{-100.0f, 0.0f, 1.0f, "min: -100, max: 0, incr: 1"},
                      RangeCase{-1234567.0f, 1e-5f, 0.0001f, "min: -1.23457e+06, max: 1e-05, incr: 0.0001"},
                      RangeCase{-3.4028235e38f, 1e-45f, 0.0f, "min: -3.40282e+38, max: 1.4013e-45, incr: 0"}));

using EndpointFacts = QueryTest;

TEST_F(EndpointFacts, ChannelCountReadAtLoad) {
    platform.meter.channelCount = 12;
    start();
    platform.meter.channelCount = 3;
    EXPECT_STREQ(ChannelCount(instance), "12");
}

// Without a default device the kept facts stay at zero, while the mask, which needs a meter to
// ask, gives the error text.
TEST_F(EndpointFacts, NoEndpointGivesZeroFacts) {
    platform.enumerator.defaultResult = E_NOTFOUND;
    start();
    EXPECT_STREQ(ChannelCount(instance), "0");
    EXPECT_STREQ(VolumeRange(instance), "min: 0, max: 0, incr: 0");
    EXPECT_STREQ(HardwareFlags(instance), "Error");
}

TEST_F(EndpointFacts, HardwareFlagsPassTheMaskOnAsSigned) {
    start();
    // The first entry spells out its pair type so that the list's type can be deduced from it.
    for (auto [mask, text] : {std::pair<DWORD, const char*>{0, "0"}, {1, "1"}, {7, "7"},
                              {0x80000000u, "-2147483648"}, {0xFFFFFFFFu, "-1"}}) {
        platform.meter.hardwareMask = mask;
        EXPECT_STREQ(HardwareFlags(instance), text);
    }
    platform.meter.hardwareResult = E_FAIL;
    EXPECT_STREQ(HardwareFlags(instance), "Error");
}
