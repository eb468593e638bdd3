// Time per call under Wine, in one process, timed with QueryPerformanceCounter:
//
//   sondrel_wine_bench endpoint   each query against the bare Core Audio calls
//                                 it makes, on the endpoint the module opened
//                                 (Wine's own interfaces; run it with a
//                                 private PulseAudio server)
//   sondrel_wine_bench paths      every workload, the module against the plain
//                                 C-library reference, over the platform double
//
// Each figure is the median of five runs of a loop long enough to take 20 ms
// or more. Output: one "name ns" line per figure, and "note ..." lines.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "bench/reference_queries.h"
#include "bench/workloads.h"
#include "endpoint/audio_endpoint.h"
#include "plugin/exports.h"
#include "plugin/module_lifetime.h"

namespace {

volatile char sink;

double seconds(LONGLONG ticks) {
    static const LONGLONG frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f.QuadPart;
    }();
    return static_cast<double>(ticks) / static_cast<double>(frequency);
}

template <class Call>
double runSeconds(Call& call, long count) {
    LARGE_INTEGER start, end;
    QueryPerformanceCounter(&start);
    for (long i = 0; i < count; ++i) call();
    QueryPerformanceCounter(&end);
    return seconds(end.QuadPart - start.QuadPart);
}

template <class Call>
double nsPerCall(Call call) {
    long count = 1000;
    while (runSeconds(call, count) < 0.02) count *= 2;
    double runs[5];
    for (double& r : runs) r = runSeconds(call, count) * 1e9 / static_cast<double>(count);
    std::sort(runs, runs + 5);
    return runs[2];
}

void report(const char* name, double ns) { std::printf("%s %.2f\n", name, ns); }

PluginInstance* instance = nullptr;

int endpointMode() {
    loadModule();
    const AudioEndpoint& e = audioEndpoint;
    if (!e.endpointVolume) {
        std::printf("note no endpoint volume interface: is a PulseAudio server reachable?\n");
        unloadModule();
        return 1;
    }
    instance = dllstartup(0, 0);
    std::printf("note meter interface %s, %u metering channels\n", e.audioMeter ? "present" : "absent",
                static_cast<unsigned>(e.meteringChannelCount));
    float level = 0.0f;
    const HRESULT levelResult = e.endpointVolume->GetChannelVolumeLevel(0, &level);
    std::printf("note GetChannelVolumeLevel(0) 0x%08lx, SystemVolume answers \"%s\"\n",
                static_cast<unsigned long>(levelResult), SystemVolume(instance, "0", "1"));
    BOOL muted = 0;
    const HRESULT muteResult = e.endpointVolume->GetMute(&muted);
    std::printf("note GetMute 0x%08lx, SystemMute answers \"%s\"\n", static_cast<unsigned long>(muteResult),
                SystemMute(instance));

    report("query/SystemMute", nsPerCall([] { sink = *SystemMute(instance); }));
    report("bare/SystemMute", nsPerCall([] {
               BOOL mute = 0;
               audioEndpoint.endpointVolume->GetMute(&mute);
               sink = static_cast<char>(mute);
           }));
    report("query/SystemVolume", nsPerCall([] { sink = *SystemVolume(instance, "0", "1"); }));
    report("bare/SystemVolume", nsPerCall([] {
               float l = 0.0f;
               audioEndpoint.endpointVolume->GetChannelVolumeLevel(0, &l);
               sink = static_cast<char>(l);
           }));
    if (e.audioMeter) {
        static float peaks[64];
        report("query/ChannelPeak", nsPerCall([] { sink = *ChannelPeak(instance, "0", "", "", ""); }));
        report("bare/ChannelPeak", nsPerCall([] {
                   audioEndpoint.audioMeter->GetChannelsPeakValues(audioEndpoint.meteringChannelCount, peaks);
                   sink = static_cast<char>(peaks[0]);
               }));
        report("query/HardwareFlags", nsPerCall([] { sink = *HardwareFlags(instance); }));
        report("bare/HardwareFlags", nsPerCall([] {
                   DWORD mask = 0;
                   audioEndpoint.audioMeter->QueryHardwareSupport(&mask);
                   sink = static_cast<char>(mask);
               }));
    }
    dllshutdown(instance);
    unloadModule();
    return 0;
}

int pathsMode() {
    // The reference formats with msvcrt's own _snprintf, the C runtime the
    // DLL uses, rather than MinGW's printf family.
    auto msvcrtFormat = reinterpret_cast<int (*)(char*, std::size_t, const char*, ...)>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("msvcrt.dll"), "_snprintf")));
    if (!msvcrtFormat) {
        std::printf("note msvcrt.dll has no _snprintf\n");
        return 1;
    }
    reference::formatText = msvcrtFormat;
    setUpWorkloads();
    char name[64];
    for (std::size_t i = 0; i < kWorkloadCount; ++i) {
        const Workload& w = kWorkloads[i];
        std::snprintf(name, sizeof name, "ours/%s", w.name);
        report(name, nsPerCall([&w] { sink = *w.ours(); }));
        std::snprintf(name, sizeof name, "reference/%s", w.name);
        report(name, nsPerCall([&w] { sink = *w.reference(); }));
    }
    tearDownWorkloads();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    if (argc == 2 && std::strcmp(argv[1], "endpoint") == 0) return endpointMode();
    if (argc == 2 && std::strcmp(argv[1], "paths") == 0) return pathsMode();
    std::fprintf(stderr, "usage: %s endpoint|paths\n", argv[0]);
    return 2;
}
