// Every allocation of dllstartup made to fail in turn, and queries with no
// memory left.
#include <functional>
#include <string>

#include "tests/failing_allocator.h"
#include "queries/channel_peak.h"
#include "testing/listed_queries.h"
#include "tests/module_state.h"

namespace {

// A query bound to fixed parameters, with its two expected answers: errorText for a null handle,
// answer for a live instance.
struct QueryCase {
    const char* name;
    std::function<const char*(PluginInstance*)> call;
    const char* errorText;
    const char* answer;  // with the platform values of TwoChannelTest
};

// The weighted peak fits the plain one scaled by the volume: 50 * 0.501187 is about 25.05936, and
// SystemVolume shows the same factor as 50.1.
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
    // The base class sets up the platform first, so that load() finds its values.
    void SetUp() override {
        TwoChannelTest::SetUp();
        load();
    }
};

TEST_F(OutOfMemory, DllstartupGivesNullForEachFailedAllocationAndLeaksNothing) {
    FailingAllocator counting;
    long failures = 0;
    // Fails allocation 0, then 1, and so on, until a start gets through with none failing. If
    // dllstartup made two allocations, k = 0 and 1 would fail and k = 2 would end the loop, so the
    // test need not know the number.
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
        // Blocks obtained before the failing one must have been given back, and no slot may still
        // point at the abandoned instance.
        EXPECT_EQ(counting.live(), 0);
        for (PluginInstance* entry : instanceTable) EXPECT_EQ(entry, nullptr);
        // A null handle answers every query with its error text, allocating nothing.
        counting.failNone();
        const long before = counting.obtained();
        for (const QueryCase& q : kQueries) EXPECT_STREQ(q.call(nullptr), q.errorText) << q.name;
        const char* const empty[8] = {"", "", "", "", "", "", "", ""};
        for (const listed::ListedQuery& q : listed::kQueries)
            EXPECT_STREQ(q.call(nullptr, empty), q.errorText) << q.name;
        // Allocation works again at this point, so a query that asked for memory would get it and
        // raise the count.
        EXPECT_EQ(counting.obtained(), before);
        EXPECT_EQ(dllshutdown(nullptr), 0);
    }
    // Without this the test would pass even if dllstartup never used the allocator, as the loop
    // would end at k = 0.
    EXPECT_GE(failures, 1);
    EXPECT_EQ(counting.live(), 0);
}

// Everything an instance needs is obtained by dllstartup: with no memory left
// afterwards, every query still answers normally, each call at a new address,
// and the fall-off goes on as usual.
TEST_F(OutOfMemory, QueriesAnswerNormallyWithNoMemoryLeft) {
    FailingAllocator counting;
    PluginInstance* instance = dllstartup(0, 0);
    ASSERT_NE(instance, nullptr);
    counting.failFrom(0);
    const char* previous = nullptr;
    for (int round = 0; round < 3; ++round) {
        for (const QueryCase& q : kQueries) {
            SCOPED_TRACE(q.name);
            // Clears the fall-off memory, or the 50 shown by the plain ChannelPeak would hold up
            // the lower weighted answer that follows.
            for (float& p : lastShownPeak) p = 0.0f;
            const char* answer = q.call(instance);
            EXPECT_STREQ(answer, q.answer);
            // previous carries over from query to query and round to round, so any two successive
            // calls are compared.
            EXPECT_NE(answer, previous);
            previous = answer;
        }
    }
    // Every listed query answers as it does with memory to spare.
    const char* const empty[8] = {"", "", "", "", "", "", "", ""};
    for (const listed::ListedQuery& q : listed::kQueries) {
        for (float& p : lastShownPeak) p = 0.0f;
        counting.failNone();
        // Copied into a string, because the next call on the instance may overwrite the buffer.
        const std::string withMemory = q.call(instance, empty);
        counting.failFrom(0);
        for (float& p : lastShownPeak) p = 0.0f;
        EXPECT_EQ(q.call(instance, empty), withMemory) << q.name;
    }
    platform.meter.peaks = {0.8f, 0.25f};
    EXPECT_STREQ(ChannelPeak(instance, "0", "", "", ""), "80.000000");
    // The peak drops from 0.8 to 0.2, but the default decay of 0.05 lets the shown value fall only
    // to 0.75 in one call, hence 75 and not 20.
    platform.meter.peaks = {0.2f, 0.1f};
    EXPECT_STREQ(ChannelPeak(instance, "0", "", "", ""), "75.000000");
    EXPECT_FALSE(counting.failed()) << "a query asked for memory";
    counting.failNone();
    dllshutdown(instance);
    EXPECT_EQ(counting.live(), 0);
}

}  // namespace
