// Runs one workload a given number of times inside measuredCalls, so that
// callgrind, collecting only there, counts the instructions of those calls:
//   valgrind --tool=callgrind --collect-atstart=no --toggle-collect=measuredCalls
//            sondrel_callgrind NAME ours|reference CALLS
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/workloads.h"

extern "C" __attribute__((noinline)) void measuredCalls(const char* (*call)(), long calls) {
    for (long i = 0; i < calls; ++i) {
        const char* answer = call();
        asm volatile("" : : "r"(answer) : "memory");
    }
}

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s NAME ours|reference CALLS\n", argv[0]);
        return 2;
    }
    const Workload* w = findWorkload(argv[1]);
    if (!w) {
        std::fprintf(stderr, "no workload %s\n", argv[1]);
        return 2;
    }
    const bool ours = std::strcmp(argv[2], "ours") == 0;
    const long calls = std::atol(argv[3]);
    setUpWorkloads();
    // Warm up outside the counted part: first-call costs (lazy binding,
    // first touches of the heap) are not per-call costs.
    for (int i = 0; i < 100; ++i) (ours ? w->ours : w->reference)();
    measuredCalls(ours ? w->ours : w->reference, calls);
    tearDownWorkloads();
    return 0;
}
