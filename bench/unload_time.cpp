// How long the built module takes to unload: loaded, one query asked (with
// following on it starts the catch-up that registers), then dlclose at once;
// and again once that catch-up has long ended. Times are of dlclose alone.
// Several modules (copies with settings of their own) take turns, cycle by
// cycle, so that a busy spell of the machine falls on all of them alike.
//   sondrel_unload_time CYCLES LABEL:PATH[:BACKEND]...
// BACKEND, when given, is set as SONDREL_BACKEND while that module loads.
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

struct PluginInstance;
using Query0 = const char* (*)(PluginInstance*);
using Startup = PluginInstance* (*)(int, int);
using Shutdown = int (*)(PluginInstance*);

namespace {

using Clock = std::chrono::steady_clock;

struct Module {
    std::string label, path, backend;
    std::vector<double> atOnce, settled;
};

// One cycle: the time of dlclose in ms, or a negative number on failure.
double cycle(const Module& m, std::chrono::milliseconds settle) {
    if (!m.backend.empty()) setenv("SONDREL_BACKEND", m.backend.c_str(), 1);
    void* module = dlopen(m.path.c_str(), RTLD_NOW | RTLD_LOCAL);
    unsetenv("SONDREL_BACKEND");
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

void report(const std::string& label, const char* when, std::vector<double>& ms) {
    std::sort(ms.begin(), ms.end());
    std::printf("unload %s %s: median %.3f ms, 90th percentile %.3f ms, longest %.3f ms (%zu cycles)\n", label.c_str(),
                when, ms[ms.size() / 2], ms[ms.size() * 9 / 10], ms.back(), ms.size());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s CYCLES LABEL:PATH[:BACKEND]...\n", argv[0]);
        return 2;
    }
    const long cycles = std::atol(argv[1]);
    if (cycles < 1) {
        std::fprintf(stderr, "%s: CYCLES must be at least 1\n", argv[0]);
        return 2;
    }
    std::vector<Module> modules;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto first = arg.find(':');
        if (first == std::string::npos || first == 0) {
            std::fprintf(stderr, "%s: %s is not LABEL:PATH[:BACKEND]\n", argv[0], argv[i]);
            return 2;
        }
        const auto second = arg.find(':', first + 1);
        modules.push_back({arg.substr(0, first), arg.substr(first + 1, second - first - 1),
                           second == std::string::npos ? "" : arg.substr(second + 1), {}, {}});
    }
    // The libraries the module brings (libpulse and its own) stay loaded,
    // as in a host that uses them itself: what is timed is the module's
    // own unload, not the unmapping of libraries.
    if (const char* pinned = std::getenv("SONDREL_UNLOAD_PIN")) dlopen(pinned, RTLD_NOW | RTLD_GLOBAL);
    for (long i = 0; i < cycles; ++i)
        for (Module& m : modules) {
            const double a = cycle(m, std::chrono::milliseconds(0));
            const double b = cycle(m, std::chrono::milliseconds(300));
            if (a < 0 || b < 0) return 1;
            m.atOnce.push_back(a);
            m.settled.push_back(b);
        }
    for (Module& m : modules) {
        report(m.label, "right after the first query", m.atOnce);
        report(m.label, "300 ms after the first query", m.settled);
    }
    return 0;
}
