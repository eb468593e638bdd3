// Memory over many calls: every query called on one instance and then on
// eight, printing the process's memory (resident set on Linux, private bytes
// on Windows) after a warm-up and at the end.
//
//   sondrel_soak [CALLS]            through the platform double (default 10^6)
//   sondrel_soak --dll PATH [CALLS] through a built Sondrel.dll (Windows only)
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/workloads.h"
#include "plugin/exports.h"

#ifdef _WIN32
#include <windows.h>
#include <psapi.h>
#else
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32
const char* const kMemoryName = "private bytes";
// Committed private memory, as Windows counts private bytes. Where the
// system leaves PrivateUsage at 0 (Wine), the committed private regions of
// the address space are added up instead.
long long memoryKiB() {
    PROCESS_MEMORY_COUNTERS_EX counters{};
    // The size tells the system that this is the longer structure, the one with PrivateUsage at
    // its end.
    counters.cb = sizeof counters;
    if (GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                             sizeof counters) &&
        counters.PrivateUsage != 0)
        return static_cast<long long>(counters.PrivateUsage) / 1024;
    unsigned long long total = 0;
    MEMORY_BASIC_INFORMATION region;
    // Walks the address space region by region from address 0; VirtualQuery answers 0 beyond the
    // last user address, which ends the loop.
    for (char* at = nullptr; VirtualQuery(at, &region, sizeof region) == sizeof region;) {
        if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) total += region.RegionSize;
        char* next = static_cast<char*>(region.BaseAddress) + region.RegionSize;
        // An end address that wrapped round would otherwise start the walk again and never finish.
        if (next <= at) break;
        at = next;
    }
    return static_cast<long long>(total / 1024);
}
#else
const char* const kMemoryName = "RSS";
// The second number in statm is the resident set in pages: 2500 pages of 4096 bytes give 2500 * 4
// = 10000 KiB. Answers -1 when the file can't be opened or parsed.
long long memoryKiB() {
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return -1;
    long long size = 0, resident = 0;
    const int read = std::fscanf(f, "%lld %lld", &size, &resident);
    std::fclose(f);
    if (read != 2) return -1;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}
#endif

using Query0 = const char*(SONDREL_CALL*)(PluginInstance*);
using Query2 = const char*(SONDREL_CALL*)(PluginInstance*, const char*, const char*);
using Query4 = const char*(SONDREL_CALL*)(PluginInstance*, const char*, const char*, const char*, const char*);
using Startup = PluginInstance*(SONDREL_CALL*)(std::int32_t, std::int32_t);
using Shutdown = std::int32_t(SONDREL_CALL*)(PluginInstance*);

// The entry points it calls, from this program's own link or from a loaded module.
struct Module {
    // Both initialisers in main fill these by position. The four Query0 members share a type, so
    // swapping two of them would compile without a word.
    Startup dllstartup;
    Shutdown dllshutdown;
    Query4 ChannelPeak;
    Query2 SystemVolume;
    Query0 SystemMute, ChannelCount, HardwareFlags, VolumeRange;
};

// Volatile, so the compiler must keep the read of each answer's first character. Every answer must
// therefore be a valid pointer, not null.
volatile char sink;

// One round. ChannelPeak runs twice, with defaults and with decay and gain given, so it gets twice
// the calls of the other queries.
void allQueries(const Module& m, PluginInstance* instance) {
    sink = *m.ChannelPeak(instance, "0", "1", "", "");
    sink = *m.ChannelPeak(instance, "1", "0", "0.1", "2");
    sink = *m.SystemVolume(instance, "0", "1");
    sink = *m.SystemMute(instance);
    sink = *m.ChannelCount(instance);
    sink = *m.HardwareFlags(instance);
    sink = *m.VolumeRange(instance);
}

// Holds 8 instances at most, and instanceCount must be at least 1 because it divides the round
// number. The calls are shared out in turn: a million rounds over 8 instances are 125000 for each.
void soak(const Module& m, int instanceCount, long calls) {
    PluginInstance* instances[8];
    for (int i = 0; i < instanceCount; ++i) instances[i] = m.dllstartup(0, 0);
    // Lets first-use allocations happen before the baseline is read, so that they don't pass for
    // growth.
    for (int round = 0; round < 10000; ++round) allQueries(m, instances[round % instanceCount]);
    memoryKiB();  // its own first use touches memory too
    const long long first = memoryKiB();
    long long peak = first;
    for (long round = 0; round < calls; ++round) {
        allQueries(m, instances[round % instanceCount]);
        // Samples along the way catch memory that rises and is given back before the end. A
        // million rounds give 16 samples, at rounds 0, 65536 and so on up to 983040.
        if (round % 65536 == 0) {
            const long long now = memoryKiB();
            if (now > peak) peak = now;
        }
    }
    const long long last = memoryKiB();
    if (last > peak) peak = last;
    // Done after the last reading, so that the first and last figures both include the live
    // instances.
    for (int i = 0; i < instanceCount; ++i) m.dllshutdown(instances[i]);
    std::printf("soak %d instance%s: %ld calls of each query: %s first %lld KiB, last %lld KiB, peak %lld KiB\n",
                instanceCount, instanceCount == 1 ? "" : "s", calls, kMemoryName, first, last, peak);
}

}  // namespace

int main(int argc, char** argv) {
    long calls = 1000000;
    const char* dllPath = nullptr;
    int arg = 1;
    // Taken only when a path follows; `arg` then points past both, at the optional number of
    // calls.
    if (arg + 1 < argc && std::strcmp(argv[arg], "--dll") == 0) {
        dllPath = argv[arg + 1];
        arg += 2;
    }
    if (arg < argc) calls = std::atol(argv[arg]);
    // Unbuffered, so that lines already printed are not lost if a later call crashes the process.
    std::setvbuf(stdout, nullptr, _IONBF, 0);

    if (!dllPath) {
        // Puts the platform double in place before soak starts its own instances, which live
        // beside the workloads' one.
        setUpWorkloads();
        const Module linked = {dllstartup, dllshutdown, ChannelPeak, SystemVolume,
                               SystemMute, ChannelCount, HardwareFlags, VolumeRange};
        soak(linked, 1, calls);
        soak(linked, 8, calls);
        tearDownWorkloads();
        return 0;
    }
#ifdef _WIN32
    HMODULE dll = LoadLibraryA(dllPath);
    if (!dll) {
        std::printf("cannot load %s\n", dllPath);
        return 1;
    }
    // Ends the program on a missing export, so no null pointer gets into the table below.
    auto get = [&](const char* name) {
        FARPROC p = GetProcAddress(dll, name);
        if (!p) {
            std::printf("no export %s\n", name);
            std::exit(1);
        }
        return reinterpret_cast<void*>(p);
    };
    const Module loaded = {
        reinterpret_cast<Startup>(get("dllstartup")),     reinterpret_cast<Shutdown>(get("dllshutdown")),
        reinterpret_cast<Query4>(get("ChannelPeak")),     reinterpret_cast<Query2>(get("SystemVolume")),
        reinterpret_cast<Query0>(get("SystemMute")),      reinterpret_cast<Query0>(get("ChannelCount")),
        reinterpret_cast<Query0>(get("HardwareFlags")),   reinterpret_cast<Query0>(get("VolumeRange")),
    };
    std::printf("module %s\n", dllPath);
    soak(loaded, 1, calls);
    soak(loaded, 8, calls);
    // By now both soaks have shut their instances down; no entry in `loaded` may be called after
    // this.
    FreeLibrary(dll);
    return 0;
#else
    std::printf("--dll is for Windows builds\n");
    return 2;
#endif
}
