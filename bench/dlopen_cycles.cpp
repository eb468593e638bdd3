// Loads and unloads the built module many times, starting an instance and
// calling every query in each cycle, and tells whether each unload really
// took the module out of the process.
//   sondrel_dlopen_cycles PATH [CYCLES]
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

// Never defined here: the instance is only a pointer passed from startup to the queries and
// shutdown, so the program needs no header of the module.
struct PluginInstance;
using Query0 = const char* (*)(PluginInstance*);
using Query2 = const char* (*)(PluginInstance*, const char*, const char*);
using Query4 = const char* (*)(PluginInstance*, const char*, const char*, const char*, const char*);
using Startup = PluginInstance* (*)(std::int32_t, std::int32_t);
using Shutdown = std::int32_t (*)(PluginInstance*);
using Text0 = const char* (*)();

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PATH [CYCLES]\n", argv[0]);
        return 2;
    }
    const long cycles = argc > 2 ? std::atol(argv[2]) : 1000;
    long stayed = 0;
    for (long i = 0; i < cycles; ++i) {
        // RTLD_NOW resolves the module's functions at once, so an unresolved one fails here and
        // not in the middle of a query.
        void* module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
        if (!module) {
            std::printf("dlopen failed: %s\n", dlerror());
            return 1;
        }
        // Looks a name up afresh in each cycle, since addresses from an earlier load are void
        // after dlclose. A missing name ends the whole program with status 1.
        auto symbol = [&](const char* name) {
            void* p = dlsym(module, name);
            if (!p) {
                std::printf("no symbol %s\n", name);
                std::exit(1);
            }
            return p;
        };
        auto startup = reinterpret_cast<Startup>(symbol("dllstartup"));
        auto shutdown = reinterpret_cast<Shutdown>(symbol("dllshutdown"));
        PluginInstance* instance = startup(0, 0);
        reinterpret_cast<Text0>(symbol("init"))();
        reinterpret_cast<Query4>(symbol("ChannelPeak"))(instance, "0", "1", "", "");
        reinterpret_cast<Query2>(symbol("SystemVolume"))(instance, "0", "1");
        reinterpret_cast<Query0>(symbol("SystemMute"))(instance);
        reinterpret_cast<Query0>(symbol("ChannelCount"))(instance);
        reinterpret_cast<Query0>(symbol("HardwareFlags"))(instance);
        reinterpret_cast<Query0>(symbol("VolumeRange"))(instance);
        // Must come before dlclose, which may unmap the code of shutdown itself.
        shutdown(instance);
        dlclose(module);
        // RTLD_NOLOAD loads nothing: it answers a handle only if the module is still in the
        // process. That handle adds a reference, which the dlclose below gives back. A module that
        // stayed changes the printed count, not the exit status.
        if (void* still = dlopen(argv[1], RTLD_NOW | RTLD_NOLOAD)) {
            ++stayed;
            dlclose(still);
        }
    }
    std::printf("dlopen cycles: %ld, module stayed loaded after dlclose: %ld\n", cycles, stayed);
    return 0;
}
