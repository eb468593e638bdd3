// Every allocation of instances (with their result buffers) goes through this seam,
// so that tests can make any one of them fail.
#pragma once

#include <cstddef>

struct Allocator {
    void* (*obtain)(std::size_t bytes);  // null when no memory is available
    void (*release)(void* block);        // accepts null
};

extern const Allocator systemAllocator;
extern Allocator allocator;
