// Calls a function with 32-bit arguments pushed as stdcall and cdecl callers
// push them, and tells how many argument bytes the callee removed from the
// stack before returning: a stdcall function removes all of them, a cdecl
// one none.
#pragma once

#include <cstdint>

extern "C" std::uint32_t sondrel_call_measuring_pop(const void* function, const std::uint32_t* args,
                                                    std::uint32_t count, std::uint32_t* result);

// The stack pointer of the calling code, for before/after comparisons.
inline std::uintptr_t currentStackPointer() {
    std::uintptr_t sp;
    asm volatile("movl %%esp, %0" : "=r"(sp));
    return sp;
}
