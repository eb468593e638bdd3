#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "failing_allocator.h"
#include "module_state.h"

using Instances = InstanceTest;

namespace {

int slotIndex(PluginInstance* p) {
    auto slot = slotOf(p);
    return slot ? static_cast<int>(*slot) : -1;
}

}  // namespace

TEST_F(Instances, EightFillSlotsInOrderAndTheNinthHoldsNoneButWorks) {
    // The fixture's instance holds slot 0.
    std::vector<PluginInstance*> more;
    for (int i = 1; i < 8; ++i) {
        more.push_back(dllstartup(i, -i));
        EXPECT_EQ(slotIndex(more.back()), i);
    }
    PluginInstance* ninth = dllstartup(0, 0);
    ASSERT_NE(ninth, nullptr);
    EXPECT_EQ(slotIndex(ninth), -1);
    EXPECT_STREQ(ChannelCount(ninth), "2");
    EXPECT_EQ(dllshutdown(ninth), 0);
    for (PluginInstance* p : more) EXPECT_EQ(dllshutdown(p), 0);
    EXPECT_EQ(slotIndex(instance), 0);
}

TEST_F(Instances, FreedSlotIsReusedLowestFirst) {
    PluginInstance* one = dllstartup(0, 0);
    PluginInstance* two = dllstartup(0, 0);
    ASSERT_EQ(slotIndex(two), 2);
    dllshutdown(one);
    PluginInstance* reuse = dllstartup(0, 0);
    PluginInstance* next = dllstartup(0, 0);
    EXPECT_EQ(slotIndex(reuse), 1);
    EXPECT_EQ(slotIndex(next), 3);
    for (PluginInstance* p : {two, reuse, next}) dllshutdown(p);
    // Only the fixture's instance is left, once.
    int held = 0;
    for (PluginInstance* entry : instanceTable) held += entry != nullptr;
    EXPECT_EQ(held, 1);
}

TEST_F(Instances, ShutdownOfNullDoesNothingAndAnswersZero) {
    EXPECT_EQ(dllshutdown(nullptr), 0);
    EXPECT_EQ(slotIndex(instance), 0);
}

TEST_F(Instances, EachCallRenewsTheBufferAndLeavesOtherInstancesAlone) {
    PluginInstance* other = dllstartup(0, 0);
    const char* first = ChannelCount(instance);
    const char* second = VolumeRange(instance);
    EXPECT_NE(first, second);
    EXPECT_STREQ(second, "min: -65.25, max: 0, incr: 0.03125");
    for (int i = 0; i < 50; ++i) ChannelPeak(other, "0", "", "", "");
    EXPECT_STREQ(second, "min: -65.25, max: 0, incr: 0.03125");
    EXPECT_EQ(instance->resultText, second);
    dllshutdown(other);
}

TEST_F(Instances, FailedRenewalKeepsThePreviousBufferWithTheErrorText) {
    const char* before = ChannelCount(instance);
    FailingAllocator failing;
    failing.failFrom(0);
    EXPECT_EQ(ChannelCount(instance), before);
    EXPECT_STREQ(before, "Error");
    failing.failNone();
    const char* after = ChannelCount(instance);
    EXPECT_NE(after, before);
    EXPECT_STREQ(after, "2");
}

TEST(InstanceMemory, StartupWithoutMemoryGivesNullAndNullAnswersErrorTexts) {
    resetModuleState();
    for (int failAt : {0, 1}) {
        FailingAllocator failing;
        failing.failFrom(failAt);
        EXPECT_EQ(dllstartup(0, 0), nullptr);
        EXPECT_EQ(failing.live(), 0) << "leaked after failing allocation " << failAt;
        for (PluginInstance* entry : instanceTable) EXPECT_EQ(entry, nullptr);
    }
    EXPECT_STREQ(ChannelPeak(nullptr, "", "", "", ""), "Error");
    EXPECT_STREQ(ChannelCount(nullptr), "Error");
    EXPECT_STREQ(HardwareFlags(nullptr), "Error");
    EXPECT_STREQ(VolumeRange(nullptr), "Error");
    EXPECT_STREQ(SystemVolume(nullptr, "", ""), "Error: can't read volume");
    EXPECT_STREQ(SystemMute(nullptr), "Error: can't read mute");
    EXPECT_EQ(dllshutdown(nullptr), 0);
}

TEST(InstanceMemory, ShutdownReleasesRecordAndBuffer) {
    resetModuleState();
    FailingAllocator counting;
    PluginInstance* p = dllstartup(0, 0);
    ChannelCount(p);
    ChannelCount(p);
    EXPECT_EQ(counting.live(), 2);
    dllshutdown(p);
    EXPECT_EQ(counting.live(), 0);
}
