#include "plugin/allocation.h"

#include <new>

const Allocator systemAllocator = {
    [](std::size_t bytes) -> void* { return ::operator new(bytes, std::nothrow); },
    [](void* block) { ::operator delete(block); },
};

Allocator allocator = systemAllocator;

void* obtainOrThrow(std::size_t bytes) {
    void* block = allocator.obtain(bytes);
    if (!block) throw std::bad_alloc();
    return block;
}
