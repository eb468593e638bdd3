// The platform's share of a query: each query that calls the platform,
// against the bare platform calls it makes, on the same interface objects of
// the endpoint opened over the machine's audio stand-in (a PulseAudio server
// must be reachable, with a default sink).
//
//   sondrel_platform_bench [--tone] [benchmark options]
//
// --tone: something plays into the default sink; the program waits (10 s at
// most) until the meter shows it before measuring, and fails when it never
// does. A meter in silence formats "0.000000", far cheaper than a real level.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "endpoint/audio_endpoint.h"
#include "plugin/exports.h"
#include "plugin/query_exports.h"

namespace {

PluginInstance* instance = nullptr;
float peaks[64];

void query(benchmark::State& state, const char* (*call)()) {
    for (auto _ : state) benchmark::DoNotOptimize(call());
}

void bare(benchmark::State& state, void (*call)()) {
    for (auto _ : state) {
        call();
        benchmark::ClobberMemory();
    }
}

void readPeaks() { audioEndpoint.audioMeter->GetChannelsPeakValues(audioEndpoint.meteringChannelCount, peaks); }
void readLevel() {
    float level = 0.0f;
    audioEndpoint.endpointVolume->GetChannelVolumeLevel(0, &level);
    benchmark::DoNotOptimize(level);
}
void readMute() {
    BOOL mute = 0;
    audioEndpoint.endpointVolume->GetMute(&mute);
    benchmark::DoNotOptimize(mute);
}

// Polls the meter until channel 0 shows a level; false after the bound.
bool waitForSignal() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        readPeaks();
        if (peaks[0] > 0.01f) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    bool tone = false;
    if (argc > 1 && std::strcmp(argv[1], "--tone") == 0) {
        tone = true;
        argv[1] = argv[0];
        --argc;
        ++argv;
    }
    prepareQueries();
    openAudioEndpoint();
    const AudioEndpoint& e = audioEndpoint;
    if (!e.audioMeter || !e.endpointVolume || e.meteringChannelCount == 0 || e.meteringChannelCount > 64) {
        std::printf("no audio endpoint with a meter and a volume interface: nothing measured\n");
        closeAudioEndpoint();
        return 1;
    }
    if (tone && !waitForSignal()) {
        std::printf("--tone: the meter shows no signal on channel 0 within 10 s\n");
        closeAudioEndpoint();
        return 1;
    }
    instance = dllstartup(0, 0);
    if (tone) std::printf("tone: ChannelPeak answers %s\n", ChannelPeak(instance, "0", "", "", ""));
    using benchmark::RegisterBenchmark;
    RegisterBenchmark("query/ChannelPeak", query, [] { return ChannelPeak(instance, "0", "", "", ""); });
    RegisterBenchmark("bare/ChannelPeak", bare, [] { readPeaks(); });
    RegisterBenchmark("query/ChannelPeak/weighted", query, [] { return ChannelPeak(instance, "0", "1", "", ""); });
    RegisterBenchmark("bare/ChannelPeak/weighted", bare, [] {
        readPeaks();
        readMute();
        readLevel();
    });
    RegisterBenchmark("query/SystemVolume", query, [] { return SystemVolume(instance, "0", "1"); });
    RegisterBenchmark("bare/SystemVolume", bare, [] { readLevel(); });
    RegisterBenchmark("query/SystemMute", query, [] { return SystemMute(instance); });
    RegisterBenchmark("bare/SystemMute", bare, [] { readMute(); });
    RegisterBenchmark("query/HardwareFlags", query, [] { return HardwareFlags(instance); });
    RegisterBenchmark("bare/HardwareFlags", bare, [] {
        DWORD mask = 0;
        audioEndpoint.audioMeter->QueryHardwareSupport(&mask);
        benchmark::DoNotOptimize(mask);
    });
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    dllshutdown(instance);
    closeAudioEndpoint();
    return 0;
}
