// The allocation seam replaced by one that counts blocks and can fail the
// n-th allocation from now (or all of them).
#pragma once

#include <cstddef>
#include <new>

#include "plugin/allocation.h"

class FailingAllocator {
public:
    FailingAllocator() {
        active = this;
        allocator = {&obtain, &release};
    }
    ~FailingAllocator() {
        allocator = systemAllocator;
        active = nullptr;
    }
    FailingAllocator(const FailingAllocator&) = delete;
    FailingAllocator& operator=(const FailingAllocator&) = delete;

    void failFrom(int allocationsFromNow) { failAfter_ = allocationsFromNow; }
    void failNone() { failAfter_ = -1; }
    long live() const { return live_; }

private:
    static void* obtain(std::size_t bytes) {
        FailingAllocator& self = *active;
        if (self.failAfter_ == 0) return nullptr;
        if (self.failAfter_ > 0) --self.failAfter_;
        ++self.live_;
        return ::operator new(bytes, std::nothrow);
    }
    static void release(void* block) {
        if (!block) return;
        --active->live_;
        ::operator delete(block);
    }

    static inline FailingAllocator* active = nullptr;
    int failAfter_ = -1;
    long live_ = 0;
};
