// Time per call of every query, reader and metadata call: the module and the
// plain C-library reference side by side, and each query's floor, over the
// platform double.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/workloads.h"
#include "endpoint/audio_endpoint.h"
#include "testing/fake_platform.h"

namespace {

void runWorkload(benchmark::State& state, const char* (*call)()) {
    setUpWorkloads();
    for (auto _ : state) benchmark::DoNotOptimize(call());
}

// The double's own share of a ChannelPeak call: the three platform calls alone.
void platformCallsAlone(benchmark::State& state) {
    setUpWorkloads();
    float peaks[8];
    for (auto _ : state) {
        BOOL mute = 0;
        float level = 0.0f;
        audioEndpoint.audioMeter->GetChannelsPeakValues(audioEndpoint.meteringChannelCount, peaks);
        audioEndpoint.endpointVolume->GetMute(&mute);
        audioEndpoint.endpointVolume->GetChannelVolumeLevel(0, &level);
        benchmark::DoNotOptimize(peaks);
        benchmark::DoNotOptimize(mute);
        benchmark::DoNotOptimize(level);
    }
}

}  // namespace

int main(int argc, char** argv) {
    for (std::size_t i = 0; i < kWorkloadCount; ++i) {
        const Workload& w = kWorkloads[i];
        benchmark::RegisterBenchmark((std::string("ours/") + w.name).c_str(), runWorkload, w.ours);
        benchmark::RegisterBenchmark((std::string("reference/") + w.name).c_str(), runWorkload, w.reference);
        if (w.floor) benchmark::RegisterBenchmark((std::string("floor/") + w.name).c_str(), runWorkload, w.floor);
        if (w.whole) benchmark::RegisterBenchmark((std::string("whole/") + w.name).c_str(), runWorkload, w.whole);
    }
    benchmark::RegisterBenchmark("double/peaks+mute+level", platformCallsAlone);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    tearDownWorkloads();
    return 0;
}
