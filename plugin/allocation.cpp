#include "plugin/allocation.h"

#include <cstdlib>

// The C library's heap: no C++ runtime support is needed for it.
const Allocator systemAllocator = {
    [](std::size_t bytes) -> void* { return std::malloc(bytes); },
    [](void* block) { std::free(block); },
};

Allocator allocator = systemAllocator;
