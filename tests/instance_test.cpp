/*
 * Tests the life of plugin instances: the eight-entry slot table, the text buffer behind each
 * answer, and the memory taken between startup and shutdown. The tests on the fixture start with
 * one instance already in slot 0, so their own begin at slot 1. The InstanceMemory tests do
 * without it and call resetModuleState first, because they check for an empty table or a live
 * count of zero.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/failing_allocator.h"
#include "tests/module_state.h"

using Instances = InstanceTest;

namespace {

// Turns an instance without a slot into -1, so that one integer comparison covers both outcomes.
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
    // Slots 0 to 7 are taken now. An instance beyond them must still answer queries and shut down
    // normally, only without a place in the table.
    PluginInstance* ninth = dllstartup(0, 0);
    ASSERT_NE(ninth, nullptr);
    EXPECT_EQ(slotIndex(ninth), -1);
    EXPECT_STREQ(ChannelCount(ninth), "2");
    EXPECT_EQ(dllshutdown(ninth), 0);
    for (PluginInstance* p : more) EXPECT_EQ(dllshutdown(p), 0);
    EXPECT_EQ(slotIndex(instance), 0);
}

// Slots 1 and 2 are taken, then 1 is given back. The next startup must fill that gap, and the one
// after it must pass over the occupied 2 and take 3.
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
    // If instances shared one buffer, these fifty answers would overwrite the text that second
    // points to.
    for (int i = 0; i < 50; ++i) ChannelPeak(other, "0", "", "", "");
    EXPECT_STREQ(second, "min: -65.25, max: 0, incr: 0.03125");
    EXPECT_EQ(instance->resultText, second);
    dllshutdown(other);
}

// Long and short answers in turn: each lies at a new address and holds only
// its own text, and the text before it is still intact when it is written.
TEST_F(Instances, SuccessiveAnswersLieApartAndHoldOnlyTheirOwnText) {
    const char* previous = VolumeRange(instance);
    // A copy, because comparing the old pointer with itself could not show a change in the text.
    // The long range comes first, so that the short "2" would reveal any leftover tail.
    std::string previousText = previous;
    for (int i = 0; i < 6; ++i) {
        const bool shortOne = i % 2 == 0;
        const char* answer = shortOne ? ChannelCount(instance) : VolumeRange(instance);
        EXPECT_NE(answer, previous);
        EXPECT_STREQ(answer, shortOne ? "2" : "min: -65.25, max: 0, incr: 0.03125");
        EXPECT_EQ(previous, previousText) << "the previous text changed while this one was written";
        previous = answer;
        previousText = answer;
    }
}

TEST(InstanceMemory, StartupWithoutMemoryGivesNullAndNullAnswersErrorTexts) {
    resetModuleState();
    {
        // The scope ends the failing allocator before the queries on null below are made.
        FailingAllocator failing;
        failing.failFrom(0);
        EXPECT_EQ(dllstartup(0, 0), nullptr);
        EXPECT_EQ(failing.live(), 0);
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

TEST(InstanceMemory, ShutdownReleasesEverythingStartupObtained) {
    resetModuleState();
    FailingAllocator counting;
    PluginInstance* p = dllstartup(0, 0);
    ChannelCount(p);
    ChannelCount(p);
    // Shows that the counter sees the module's allocations; without this the final zero would
    // prove nothing. ChannelCount runs twice so that a replaced answer is counted too.
    EXPECT_GT(counting.live(), 0);
    dllshutdown(p);
    EXPECT_EQ(counting.live(), 0);
}
