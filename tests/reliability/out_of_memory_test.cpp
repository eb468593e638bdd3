// Every allocation of dllstartup and of each query made to fail in turn.
#include <functional>
#include <string>

#include "failing_allocator.h"
#include "module_state.h"

namespace {

struct QueryCase {
    const char* name;
    std::function<const char*(PluginInstance*)> call;
    const char* errorText;
    const char* answer;  // with the platform values of TwoChannelTest
};

const QueryCase kQueries[] = {
    {"ChannelPeak", [](PluginInstance* i) { return ChannelPeak(i, "0", "", "", ""); }, "Error", "50.000000"},
    {"ChannelPeak weighted", [](PluginInstance* i) { return ChannelPeak(i, "0", "1", "", ""); }, "Error",
     "25.059361"},
    {"SystemVolume", [](PluginInstance* i) { return SystemVolume(i, "0", ""); }, "Error: can't read volume",
     "50.1"},
    {"SystemMute", [](PluginInstance* i) { return SystemMute(i); }, "Error: can't read mute", "0"},
    {"ChannelCount", [](PluginInstance* i) { return ChannelCount(i); }, "Error", "2"},
    {"HardwareFlags", [](PluginInstance* i) { return HardwareFlags(i); }, "Error", "0"},
    {"VolumeRange", [](PluginInstance* i) { return VolumeRange(i); }, "Error",
     "min: -65.25, max: 0, incr: 0.03125"},
};

class OutOfMemory : public TwoChannelTest {
protected:
    void SetUp() override {
        TwoChannelTest::SetUp();
        load();
    }
};

TEST_F(OutOfMemory, DllstartupGivesNullForEachFailedAllocationAndLeaksNothing) {
    FailingAllocator counting;
    long failures = 0;
    for (long k = 0;; ++k) {
        counting.failOnce(k);
        PluginInstance* instance = dllstartup(0, 0);
        if (!counting.failed()) {
            ASSERT_NE(instance, nullptr);
            EXPECT_EQ(instanceTable[0], instance);
            dllshutdown(instance);
            break;
        }
        ++failures;
        SCOPED_TRACE("allocation " + std::to_string(k) + " failed");
        EXPECT_EQ(instance, nullptr);
        EXPECT_EQ(counting.live(), 0);
        for (PluginInstance* entry : instanceTable) EXPECT_EQ(entry, nullptr);
        // A null handle answers every query with its error text, allocating nothing.
        counting.failNone();
        const long before = counting.obtained();
        for (const QueryCase& q : kQueries) EXPECT_STREQ(q.call(nullptr), q.errorText) << q.name;
        EXPECT_EQ(counting.obtained(), before);
        EXPECT_EQ(dllshutdown(nullptr), 0);
    }
    EXPECT_EQ(failures, 2) << "the record and its buffer";
    EXPECT_EQ(counting.live(), 0);
}

TEST_F(OutOfMemory, FailedRenewalKeepsThePreviousBufferWithTheErrorText) {
    for (const QueryCase& q : kQueries) {
        SCOPED_TRACE(q.name);
        FailingAllocator counting;
        resetModuleState();
        PluginInstance* instance = dllstartup(0, 0);
        ASSERT_NE(instance, nullptr);
        long failures = 0;
        for (long k = 0;; ++k) {
            for (float& p : lastShownPeak) p = 0.0f;
            const char* previous = q.call(instance);
            ASSERT_STREQ(previous, q.answer);
            const std::size_t callsBefore = platform.calls.size();
            counting.failOnce(k);
            const char* answer = q.call(instance);
            if (!counting.failed()) {
                EXPECT_NE(answer, previous);
                EXPECT_STREQ(answer, q.answer);
                break;
            }
            ++failures;
            EXPECT_EQ(answer, previous);
            EXPECT_STREQ(answer, q.errorText);
            EXPECT_EQ(platform.calls.size(), callsBefore) << "no platform call after a failed renewal";
            // Usable afterwards: the next call renews as usual.
            const char* next = q.call(instance);
            EXPECT_NE(next, answer);
            EXPECT_STREQ(next, q.answer);
        }
        EXPECT_EQ(failures, 1) << "one renewal per query";
        dllshutdown(instance);
        EXPECT_EQ(counting.live(), 0);
    }
}

// The fall-off memory and the peak table stay as they were: after 80 for a
// peak of 0.8 and a failed call, a peak of 0.2 falls one step to 75.
TEST_F(OutOfMemory, FailedChannelPeakLeavesTheFallOffMemoryAlone) {
    FailingAllocator counting;
    PluginInstance* instance = dllstartup(0, 0);
    platform.meter.peaks = {0.8f, 0.25f};
    EXPECT_STREQ(ChannelPeak(instance, "0", "", "", ""), "80.000000");
    platform.meter.peaks = {0.2f, 0.1f};
    counting.failOnce(0);
    EXPECT_STREQ(ChannelPeak(instance, "0", "", "", ""), "Error");
    EXPECT_FLOAT_EQ(audioEndpoint.channelPeaks[0], 0.8f);
    EXPECT_FLOAT_EQ(lastShownPeak[0], 0.8f);
    EXPECT_STREQ(ChannelPeak(instance, "0", "", "", ""), "75.000000");
    dllshutdown(instance);
    EXPECT_EQ(counting.live(), 0);
}

}  // namespace
