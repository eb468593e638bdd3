// How long the built module takes to unload: loaded, one query asked (with
// following on it starts the catch-up that registers), then dlclose at once;
// and again once that catch-up has long ended. Times are of dlclose alone.
//   sondrel_unload_time PATH [CYCLES]
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

struct PluginInstance;
using Query0 = const char* (*)(PluginInstance*);
using Startup = PluginInstance* (*)(int, int);
using Shutdown = int (*)(PluginInstance*);

namespace {

using Clock = std::chrono::steady_clock;

// One cycle: the time of dlclose in ms, or a negative number on failure.
double cycle(const char* path, std::chrono::milliseconds settle) {
    void* module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        std::fprintf(stderr, "dlopen failed: %s\n", dlerror());
        return -1;
    }
    auto startup = reinterpret_cast<Startup>(dlsym(module, "dllstartup"));
    auto shutdown = reinterpret_cast<Shutdown>(dlsym(module, "dllshutdown"));
    auto count = reinterpret_cast<Query0>(dlsym(module, "ChannelCount"));
    if (!startup || !shutdown || !count) return -1;
    PluginInstance* instance = startup(0, 0);
    count(instance);
    std::this_thread::sleep_for(settle);
    count(instance);
    shutdown(instance);
    const auto start = Clock::now();
    dlclose(module);
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void report(const char* label, std::vector<double>& ms) {
    std::sort(ms.begin(), ms.end());
    std::printf("unload %s: median %.3f ms, 90th percentile %.3f ms, longest %.3f ms (%zu cycles)\n", label,
                ms[ms.size() / 2], ms[ms.size() * 9 / 10], ms.back(), ms.size());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s PATH [CYCLES]\n", argv[0]);
        return 2;
    }
    const long cycles = argc > 2 ? std::atol(argv[2]) : 50;
    if (cycles < 1) {
        std::fprintf(stderr, "%s: CYCLES must be at least 1\n", argv[0]);
        return 2;
    }
    // The libraries the module brings (libpulse and its own) stay loaded,
    // as in a host that uses them itself: what is timed is the module's
    // own unload, not the unmapping of libraries.
    if (const char* pinned = std::getenv("SONDREL_UNLOAD_PIN")) dlopen(pinned, RTLD_NOW | RTLD_GLOBAL);
    std::vector<double> atOnce, settled;
    for (long i = 0; i < cycles; ++i) {
        const double a = cycle(argv[1], std::chrono::milliseconds(0));
        const double b = cycle(argv[1], std::chrono::milliseconds(300));
        if (a < 0 || b < 0) return 1;
        atOnce.push_back(a);
        settled.push_back(b);
    }
    report("right after the first query", atOnce);
    report("300 ms after the first query", settled);
    return 0;
}
