// The allocation seam replaced while alive by one that counts allocations and
// the blocks still held, and can fail allocations: every one from the n-th
// on (failFrom), or just the n-th (failOnce); n counts from 0, the next one.
#pragma once

#include <cstddef>
#include <cstdlib>

#include "plugin/allocation.h"

class FailingAllocator {
public:
    FailingAllocator() {
        active_ = this;
        allocator = {&obtain, &release};
    }
    ~FailingAllocator() {
        allocator = systemAllocator;
        active_ = nullptr;
    }
    FailingAllocator(const FailingAllocator&) = delete;
    FailingAllocator& operator=(const FailingAllocator&) = delete;

    void failFrom(long fromNow) {
        failAt_ = obtained_ + fromNow;
        failOnce_ = false;
        failed_ = false;
    }
    void failOnce(long fromNow) {
        failFrom(fromNow);
        failOnce_ = true;
    }
    void failNone() { failAt_ = -1; }
    bool failed() const { return failed_; }
    long live() const { return held_; }
    long obtained() const { return obtained_; }

private:
    // The system allocator is malloc, so blocks obtained before or after this
    // allocator was in place may be released by either.
    static void* obtain(std::size_t bytes) {
        FailingAllocator& self = *active_;
        const long number = self.obtained_++;
        if (self.failAt_ >= 0 && number >= self.failAt_) {
            self.failed_ = true;
            if (self.failOnce_) self.failAt_ = -1;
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

    static inline FailingAllocator* active_ = nullptr;
    long obtained_ = 0;
    long failAt_ = -1;
    bool failOnce_ = false;
    long held_ = 0;
    bool failed_ = false;
};
