// A host that shows one channel's peak, as a level meter does: loads the
// module, starts an instance and asks ChannelPeak 40 times a second until
// SIGTERM or SIGINT.
//   sondrel_meter_host MODULE
#include <dlfcn.h>
#include <signal.h>

#include <cstdio>
#include <ctime>

namespace {

volatile sig_atomic_t stopping = 0;

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: sondrel_meter_host MODULE\n");
        return 2;
    }
    struct sigaction action {};
    action.sa_handler = [](int) { stopping = 1; };
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    void* module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        std::fprintf(stderr, "sondrel_meter_host: %s\n", dlerror());
        return 1;
    }
    using Startup = void* (*)(int, int);
    using Shutdown = int (*)(void*);
    using Peak = const char* (*)(void*, const char*, const char*, const char*, const char*);
    auto startup = reinterpret_cast<Startup>(dlsym(module, "dllstartup"));
    auto shutdown = reinterpret_cast<Shutdown>(dlsym(module, "dllshutdown"));
    auto peak = reinterpret_cast<Peak>(dlsym(module, "ChannelPeak"));
    if (!startup || !shutdown || !peak) {
        std::fprintf(stderr, "sondrel_meter_host: %s lacks the exports\n", argv[1]);
        return 1;
    }
    void* instance = startup(0, 0);
    const timespec interval = {0, 25'000'000};
    while (!stopping) {
        volatile char first = *peak(instance, "0", "", "", "");
        (void)first;
        nanosleep(&interval, nullptr);
    }
    shutdown(instance);
    dlclose(module);
    return 0;
}
