// Loads libsondrel.so, asks every query a few times and unloads it, over
// and over: the program valgrind watches for leaks and bad accesses.
//   pulse_load_loop CYCLES      load, query, unload CYCLES times
//   pulse_load_loop --exit-loaded  load, query, and end the process loaded
// Exits 0 when every load found the server's 2-channel sink.
// SONDREL_LOAD_LOOP_MODULE in the environment names another copy to load.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct PluginInstance;
using Text = const char*;

bool cycle(bool unloadAfter) {
    const char* copy = std::getenv("SONDREL_LOAD_LOOP_MODULE");
    void* module = dlopen(copy && *copy ? copy : SONDREL_MODULE, RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        std::fprintf(stderr, "load_loop: %s\n", dlerror());
        return false;
    }
    auto startup = reinterpret_cast<PluginInstance* (*)(std::int32_t, std::int32_t)>(dlsym(module, "dllstartup"));
    auto shutdown = reinterpret_cast<std::int32_t (*)(PluginInstance*)>(dlsym(module, "dllshutdown"));
    auto channelPeak = reinterpret_cast<Text (*)(PluginInstance*, Text, Text, Text, Text)>(dlsym(module, "ChannelPeak"));
    auto systemVolume = reinterpret_cast<Text (*)(PluginInstance*, Text, Text)>(dlsym(module, "SystemVolume"));
    auto systemMute = reinterpret_cast<Text (*)(PluginInstance*)>(dlsym(module, "SystemMute"));
    auto channelCount = reinterpret_cast<Text (*)(PluginInstance*)>(dlsym(module, "ChannelCount"));
    auto hardwareFlags = reinterpret_cast<Text (*)(PluginInstance*)>(dlsym(module, "HardwareFlags"));
    auto volumeRange = reinterpret_cast<Text (*)(PluginInstance*)>(dlsym(module, "VolumeRange"));

    PluginInstance* instance = startup(0, 0);
    const bool found = std::strcmp(channelCount(instance), "2") == 0;
    if (!found) std::fprintf(stderr, "load_loop: ChannelCount answers %s\n", channelCount(instance));
    for (int call = 0; call < 20; ++call) {
        channelPeak(instance, "0", "1", "", "");
        channelPeak(instance, "1", "", "", "");
        systemVolume(instance, "1", "");
        systemMute(instance);
        hardwareFlags(instance);
        volumeRange(instance);
        usleep(10'000);  // the server thread meanwhile takes in the monitor stream
    }
    shutdown(instance);
    if (unloadAfter) dlclose(module);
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
