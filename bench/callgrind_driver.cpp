// Runs one workload a given number of times inside measuredCalls, so that
// callgrind, collecting only there, counts the instructions of those calls:
//   valgrind --tool=callgrind --collect-atstart=no --toggle-collect=measuredCalls
//            sondrel_callgrind NAME ours|reference|floor|whole CALLS
//   sondrel_callgrind list      the workloads, each with "floor" or "-"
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
    // "list": every workload and whether it has a floor.
    if (argc == 2 && std::strcmp(argv[1], "list") == 0) {
        for (std::size_t i = 0; i < kWorkloadCount; ++i)
            std::printf("%s %s\n", kWorkloads[i].name, kWorkloads[i].floor ? "floor" : "-");
        return 0;
    }
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s NAME ours|reference|floor|whole CALLS\n", argv[0]);
        return 2;
    }
    const Workload* w = findWorkload(argv[1]);
    if (!w) {
        std::fprintf(stderr, "no workload %s\n", argv[1]);
        return 2;
    }
    const char* (*call)() = std::strcmp(argv[2], "ours") == 0        ? w->ours
                            : std::strcmp(argv[2], "reference") == 0 ? w->reference
                            : std::strcmp(argv[2], "floor") == 0     ? w->floor
                            : std::strcmp(argv[2], "whole") == 0     ? w->whole
                                                                     : nullptr;
    if (!call) {
        std::fprintf(stderr, "no side %s of workload %s\n", argv[2], argv[1]);
        return 2;
    }
    const long calls = std::atol(argv[3]);
    setUpWorkloads();
    // Warm up outside the counted part: first-call costs (lazy binding,
    // first touches of the heap) are not per-call costs.
    for (int i = 0; i < 100; ++i) call();
    measuredCalls(call, calls);
    tearDownWorkloads();
    return 0;
}
