// Time per call under Wine, in one process, timed with QueryPerformanceCounter:
//
//   sondrel_wine_bench endpoint   each query against the bare Core Audio calls
//                                 it makes, on the endpoint the module opened
//                                 (Wine's own interfaces; run it with a
//                                 private PulseAudio server)
//   sondrel_wine_bench paths      every workload, the module against the plain
//                                 C-library reference, each query against its
//                                 floor and each floor against the smallest
//                                 correct whole path of its query, over the
//                                 platform double, once the floors and the
//                                 whole paths are seen to answer as the module;
//                                 each query with following off and on; and
//                                 the publishing of a new record
//
// Each figure is the fastest of 21 runs of a loop that takes 5 ms or more,
// a query and what it is held against run in alternation. Output: one
// "name ns" line per figure, "note ..." lines, and for the endpoint
// "unmeasured/NAME why" and "errorpath/NAME what" lines.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "testing/reference_queries.h"
#include "testing/floors.h"
#include "bench/workloads.h"
#include "endpoint/audio_endpoint.h"
#include "plugin/exports.h"
#include "testing/fake_platform.h"
#include "module/module_lifetime.h"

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

// A loop length that takes 5 ms or more.
template <class Call>
long calibrate(Call& call) {
    long count = 1000;
    while (runSeconds(call, count) < 0.005) count *= 2;
    return count;
}

constexpr int kRuns = 21;

// Two calls measured in alternation, so that a busy spell of the machine
// falls on both alike; of each, the fastest of kRuns runs, the one least
// disturbed by other work.
template <class A, class B>
void nsPerCallPair(A a, B b, double& nsA, double& nsB) {
    const long countA = calibrate(a), countB = calibrate(b);
    nsA = nsB = 1e300;
    for (int r = 0; r < kRuns; ++r) {
        nsA = std::min(nsA, runSeconds(a, countA) * 1e9 / static_cast<double>(countA));
        nsB = std::min(nsB, runSeconds(b, countB) * 1e9 / static_cast<double>(countB));
    }
}

// A query with following the default device off and on, in alternation
// (each run on once the first query's catch-up has settled); false, with a
// note, when following did not settle to watching.
bool nsFollowingOffOn(const char* name, const char* (*call)(), double& off, double& on) {
    auto run = [call] { sink = *call(); };
    const long count = calibrate(run);
    off = on = 1e300;
    for (int r = 0; r < kRuns; ++r) {
        off = std::min(off, runSeconds(run, count) * 1e9 / static_cast<double>(count));
        const char* settled = setWorkloadsFollowing(true);
        if (std::strcmp(settled, "watching") != 0) {
            std::printf("note following settled %s for %s, not watching\n", settled, name);
            setWorkloadsFollowing(false);
            return false;
        }
        on = std::min(on, runSeconds(run, count) * 1e9 / static_cast<double>(count));
        setWorkloadsFollowing(false);
    }
    return true;
}

// A query and the bare platform calls it makes: "query/NAME" and "bare/NAME".
template <class Query, class Bare>
void measure(const char* name, Query query, Bare bare) {
    double nsQuery, nsBare;
    nsPerCallPair(query, bare, nsQuery, nsBare);
    std::printf("query/%s %.2f\nbare/%s %.2f\n", name, nsQuery, name, nsBare);
}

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

    measure("SystemMute", [] { sink = *SystemMute(instance); },
            [] {
                BOOL mute = 0;
                audioEndpoint.endpointVolume->GetMute(&mute);
                sink = static_cast<char>(mute);
            });
    // A level the platform cannot read is timed all the same, and said to be
    // the error path on both sides.
    if (FAILED(levelResult))
        std::printf("errorpath/SystemVolume GetChannelVolumeLevel answers 0x%08lx\n",
                    static_cast<unsigned long>(levelResult));
    measure("SystemVolume", [] { sink = *SystemVolume(instance, "0", "1"); },
            [] {
                float l = 0.0f;
                audioEndpoint.endpointVolume->GetChannelVolumeLevel(0, &l);
                sink = static_cast<char>(l);
            });
    if (e.audioMeter) {
        static float peaks[64];
        measure("ChannelPeak", [] { sink = *ChannelPeak(instance, "0", "", "", ""); },
                [] {
                    audioEndpoint.audioMeter->GetChannelsPeakValues(audioEndpoint.meteringChannelCount, peaks);
                    sink = static_cast<char>(peaks[0]);
                });
        measure("HardwareFlags", [] { sink = *HardwareFlags(instance); },
                [] {
                    DWORD mask = 0;
                    audioEndpoint.audioMeter->QueryHardwareSupport(&mask);
                    sink = static_cast<char>(mask);
                });
    } else {
        for (const char* name : {"ChannelPeak", "HardwareFlags"})
            std::printf("unmeasured/%s this Wine's endpoint has no meter interface (IAudioMeterInformation)\n", name);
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
    FakePlatform& platform = setUpWorkloads();
    const std::string disagreement = floors::agreeingWithTheModule(platform, workloadInstance, 7, 20000);
    if (!disagreement.empty()) {
        std::printf("note the floors disagree with the module: %s\n", disagreement.c_str());
        return 1;
    }
    tearDownWorkloads();
    setUpWorkloads();
    for (std::size_t i = 0; i < kWorkloadCount; ++i) {
        const Workload& w = kWorkloads[i];
        // Two sides of the workload in alternation: "A/NAME" and "B/NAME".
        auto pair = [&w](const char* a, const char* (*callA)(), const char* b, const char* (*callB)()) {
            double nsA, nsB;
            nsPerCallPair([callA] { sink = *callA(); }, [callB] { sink = *callB(); }, nsA, nsB);
            std::printf("%s/%s %.2f\n%s/%s %.2f\n", a, w.name, nsA, b, w.name, nsB);
        };
        pair("ours", w.ours, "reference", w.reference);
        if (!w.floor) continue;
        pair("ours-by-floor", w.ours, "floor", w.floor);
        pair("floor-by-whole", w.floor, "whole", w.whole);
        double off, on;
        if (nsFollowingOffOn(w.name, w.ours, off, on))
            std::printf("following-off/%s %.2f\nfollowing-on/%s %.2f\n", w.name, off, w.name, on);
    }
    // The publishing side, while threads query: the fastest of kRuns runs
    // of 200 publishes.
    setWorkloadsFollowing(true);
    for (int readers : {0, 1, 7}) {
        startQueryingThreads(readers);
        double best = 1e300;
        auto publishing = [] { publishWorkloadsRecord(); };
        for (int r = 0; r < kRuns; ++r) best = std::min(best, runSeconds(publishing, 200) * 1e9 / 200.0);
        stopQueryingThreads();
        std::printf("publish/readers/%d %.2f\n", readers, best);
    }
    publishLoadRecordAgain();
    setWorkloadsFollowing(false);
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
