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

// The same with following the default device on, as it settles in use.
void runFollowing(benchmark::State& state, const char* (*call)()) {
    setUpWorkloads();
    const std::string settled = setWorkloadsFollowing(true);
    for (auto _ : state) benchmark::DoNotOptimize(call());
    setWorkloadsFollowing(false);
    if (settled != "watching") state.SkipWithError(("following settled " + settled + ", not watching").c_str());
}

// The publishing side of following: one new record published (the same
// device's interfaces, as a catch-up that reopens the device gives it), the
// one before released once no query reads it, while range(0) threads query
// on instances of their own.
void publishRecord(benchmark::State& state) {
    setUpWorkloads();
    setWorkloadsFollowing(true);
    startQueryingThreads(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        if (!publishWorkloadsRecord()) {
            state.SkipWithError("no spare record");
            break;
        }
    }
    stopQueryingThreads();
    publishLoadRecordAgain();
    if (&publishedEndpoint() != &audioEndpoint) state.SkipWithError("the load's record is not published again");
    setWorkloadsFollowing(false);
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
        if (w.isQuery)
            benchmark::RegisterBenchmark((std::string("following/") + w.name).c_str(), runFollowing, w.ours);
    }
    benchmark::RegisterBenchmark("double/peaks+mute+level", platformCallsAlone);
    benchmark::RegisterBenchmark("publish/readers", publishRecord)->Arg(0)->Arg(1)->Arg(7)->UseRealTime();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    tearDownWorkloads();
    return 0;
}
