// A module loaded over the platform double, with the process-wide tables as
// a fresh load finds them; the unload at the end checks every reference.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "endpoint/audio_endpoint.h"
#include "fake_platform.h"
#include "plugin/allocation.h"
#include "plugin/exports.h"
#include "plugin/instance.h"
#include "queries/channel_peak.h"

inline void forgetModuleTables() {
    for (float& p : audioEndpoint.channelPeaks) p = 0.0f;
    for (float& p : lastShownPeak) p = 0.0f;
    clearInstanceTable();
}

class LoadedModule : public ::testing::Test {
protected:
    void SetUp() override {
        forgetModuleTables();
        platform.install();
        platform.meter.channelCount = 2;
        platform.meter.peaks = {0.5f, 0.25f};
        platform.volume.levelsDb = {-6.0f, -3.0f};
    }
    void TearDown() override {
        if (loaded_) unload();
        EXPECT_TRUE(platform.balanced()) << "references held: " << platform.referencesHeld();
    }
    void load() {
        openAudioEndpoint();
        loaded_ = true;
    }
    void unload() {
        closeAudioEndpoint();
        loaded_ = false;
    }

    FakePlatform platform;

private:
    bool loaded_ = false;
};

// The allocation seam replaced while alive: counts the allocations and the
// blocks still held, and fails the allocation with a given number (0 is the
// next one) once armed.
class CountingAllocator {
public:
    CountingAllocator() {
        active_ = this;
        allocator = {&obtain, &release};
    }
    ~CountingAllocator() {
        allocator = systemAllocator;
        active_ = nullptr;
    }
    CountingAllocator(const CountingAllocator&) = delete;
    CountingAllocator& operator=(const CountingAllocator&) = delete;

    void failAllocation(long fromNow) {
        failAt_ = obtained_ + fromNow;
        failed_ = false;
    }
    void disarm() { failAt_ = -1; }
    bool failed() const { return failed_; }
    long held() const { return held_; }
    long obtained() const { return obtained_; }

private:
    static void* obtain(std::size_t bytes) {
        CountingAllocator& self = *active_;
        if (self.obtained_++ == self.failAt_) {
            self.failed_ = true;
            self.failAt_ = -1;
            return nullptr;
        }
        void* block = std::malloc(bytes);
        if (block) ++self.held_;
        return block;
    }
    static void release(void* block) {
        if (!block) return;
        --active_->held_;
        std::free(block);
    }

    static inline CountingAllocator* active_ = nullptr;
    long obtained_ = 0;
    long failAt_ = -1;
    long held_ = 0;
    bool failed_ = false;
};
