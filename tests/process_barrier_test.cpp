// The process-wide barrier, in the store-buffering pattern the readers of
// the endpoint rely on: a reader stores its own cell and then loads the
// publisher's, with no barrier of its own; the publisher stores its cell,
// issues the barrier and loads the reader's. In no round may both loads
// miss the other's store. Without the barrier the reader's store can wait
// in its CPU's store buffer while its load goes ahead (x86 does so): the
// same rounds with a full fence on the publisher's side alone show how
// often, as a note.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "platform/helper_thread.h"
#include "platform/process_barrier.h"

namespace {

constexpr int kRounds = 20000;

// Both sides' stores missed by both loads, over kRounds rounds begun
// together, the publisher's store a little later each round (up to about
// the time a store waits in the buffer), so that rounds fall in the window
// where the reader's load went first.
int missedBothWays(bool barrier) {
    std::atomic<int> go{0}, readerCell{0}, publisherCell{0}, readerSaw{0}, done{0};
    int missed = 0;
    std::thread reader([&] {
        for (int round = 1; round <= kRounds; ++round) {
            while (go.load(std::memory_order_acquire) != round) pauseCpu();
            readerCell.store(round, std::memory_order_relaxed);
            std::atomic_signal_fence(std::memory_order_seq_cst);
            readerSaw.store(publisherCell.load(std::memory_order_relaxed), std::memory_order_relaxed);
            done.store(round, std::memory_order_release);
        }
    });
    for (int round = 1; round <= kRounds; ++round) {
        go.store(round, std::memory_order_release);
        for (int i = 0; i < round % 32; ++i) pauseCpu();
        publisherCell.store(round, std::memory_order_seq_cst);
        if (barrier)
            processBarrier();
        else
            std::atomic_thread_fence(std::memory_order_seq_cst);
        const int publisherSaw = readerCell.load(std::memory_order_relaxed);
        while (done.load(std::memory_order_acquire) != round) pauseCpu();
        if (publisherSaw != round && readerSaw.load(std::memory_order_relaxed) != round) ++missed;
    }
    reader.join();
    return missed;
}

}  // namespace

TEST(ProcessBarrier, NoRoundMissesBothStores) {
    if (!startProcessBarrier()) GTEST_SKIP() << "the system gives no process-wide barrier here";
    EXPECT_EQ(missedBothWays(true), 0);
    std::printf("without the barrier %d of %d rounds missed both stores\n", missedBothWays(false), kRounds);
}
