// The helper thread's stop and join: a stop waits for the work under way
// (on Linux it also lets no work begin until the join); a join ends the
// thread, and a start after it makes a new one.
#include "platform/helper_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

std::atomic<bool> workBegan{false};
std::atomic<bool> releaseWork{false};
std::atomic<int> worksDone{0};

void blockingWork() {
    workBegan = true;
    while (!releaseWork.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ++worksDone;
}

void quickWork() { ++worksDone; }

// Polls with a generous bound: false when it never held.
template <class Condition>
bool eventually(Condition condition) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class HelperThread : public ::testing::Test {
protected:
    void SetUp() override {
        workBegan = false;
        releaseWork = false;
        worksDone = 0;
    }
    void TearDown() override {
        releaseWork = true;
        joinHelperThread();
    }
};

TEST_F(HelperThread, AStopWaitsForTheWorkUnderWay) {
    ASSERT_TRUE(startHelperThread(blockingWork));
    ASSERT_TRUE(eventually([] { return workBegan.load(); }));
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        stopHelperThread();
        stopped = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(stopped.load()) << "the stop returned while the work ran";
    releaseWork = true;
    stopper.join();
    EXPECT_EQ(worksDone.load(), 1);
}

#ifndef _WIN32
// On Windows each piece of work has a thread of its own, and a stop only
// waits for those there are.
TEST_F(HelperThread, NoWorkBeginsAfterAStop) {
    ASSERT_TRUE(startHelperThread(quickWork));
    ASSERT_TRUE(eventually([] { return worksDone.load() == 1; }));
    stopHelperThread();
    EXPECT_FALSE(startHelperThread(quickWork)) << "work was taken by a stopped helper";
    joinHelperThread();
    EXPECT_EQ(worksDone.load(), 1);
}
#endif

TEST_F(HelperThread, AJoinedHelperIsMadeAgainByTheNextStart) {
    for (int round = 1; round <= 3; ++round) {
        ASSERT_TRUE(startHelperThread(quickWork));
        ASSERT_TRUE(eventually([&] { return worksDone.load() == round; }));
        joinHelperThread();
    }
}

}  // namespace
