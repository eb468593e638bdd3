// Every allocation of instances and result buffers goes through this seam,
// so that tests can make any one of them fail.
#pragma once

#include <cstddef>

struct Allocator {
    void* (*obtain)(std::size_t bytes);  // null when no memory is available
    void (*release)(void* block);
};

extern const Allocator systemAllocator;
extern Allocator allocator;

// Obtains a block, raising std::bad_alloc when none is available.
void* obtainOrThrow(std::size_t bytes);
