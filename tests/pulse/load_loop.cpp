// Loads libsondrel.so, asks every query a few times and unloads it, over
// and over: the program valgrind watches for leaks and bad accesses.
//   pulse_load_loop CYCLES      load, query, unload CYCLES times
//   pulse_load_loop --exit-loaded  load, query, and end the process loaded
// Exits 0 when every load found the server's 2-channel sink.
// SONDREL_LOAD_LOOP_MODULE in the environment names another copy to load.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "tools/host/exports.h"

namespace {

bool cycle(bool unloadAfter) {
    const char* copy = std::getenv("SONDREL_LOAD_LOOP_MODULE");
    std::string error;
    std::unique_ptr<host::Module> module = host::Module::open(copy && *copy ? copy : SONDREL_MODULE, error);
    if (!module) {
        std::fprintf(stderr, "load_loop: %s\n", error.c_str());
        return false;
    }
    const host::Exports exports(*module);
    if (!exports.complete()) {
        std::fprintf(stderr, "load_loop: the module lacks exports\n");
        return false;
    }
    const host::Functions& api = exports.fn;

    PluginInstance* instance = api.dllstartup(0, 0);
    const bool found = std::strcmp(api.ChannelCount(instance), "2") == 0;
    if (!found) std::fprintf(stderr, "load_loop: ChannelCount answers %s\n", api.ChannelCount(instance));
    for (int call = 0; call < 20; ++call) {
        api.ChannelPeak(instance, "0", "1", "", "");
        api.ChannelPeak(instance, "1", "", "", "");
        api.SystemVolume(instance, "1", "");
        api.SystemMute(instance);
        api.HardwareFlags(instance);
        api.VolumeRange(instance);
        usleep(10'000);  // the server thread meanwhile takes in the monitor stream
    }
    api.dllshutdown(instance);
    if (!unloadAfter) module.release();  // the process ends with the module loaded
    return found;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "--exit-loaded") return cycle(false) ? 0 : 3;
    const int cycles = argc == 2 ? std::atoi(argv[1]) : 3;
    bool allFound = true;
    for (int i = 0; i < cycles; ++i) allFound = cycle(true) && allFound;
    return allFound ? 0 : 3;
}
