// ChannelPeak's time per call through the capture path against the endpoint
// path, over the platform double: the endpoint meter's two peaks, and the
// capture stream with one 10 ms packet (480 stereo float frames) waiting at
// each call, as a host asking 100 times a second finds it, or none. Prints
// each path's ns per call and the ratios beside the goal (1.5x).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "endpoint/audio_endpoint.h"
#include "module/module_lifetime.h"
#include "plugin/exports.h"
#include "plugin/instance.h"
#include "testing/fake_platform.h"

namespace {

constexpr double kGoal = 1.5;

FakePlatform* platform = nullptr;
PluginInstance* instance = nullptr;
std::vector<float> packet;

void open(const ModuleSettings& settings) {
    if (instance) dllshutdown(instance);
    if (platform) closeAudioEndpoint();
    delete platform;
    platform = new FakePlatform();
    platform->recording = false;
    platform->install();
    platform->meter.peaks = {0.5f, 0.25f};
    clearInstanceTable();
    openAudioEndpoint(settings);
    instance = dllstartup(0, 0);
}

void endpointPath(benchmark::State& state) {
    open(ModuleSettings{});
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(ChannelPeak(instance, "0", "0", "", ""));
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}

void capturePath(benchmark::State& state, int packetsPerCall, LevelKind level) {
    open(ModuleSettings{.meter = MeterChoice::Capture, .level = level});
    if (packet.empty())
        for (int i = 0; i < 480; ++i) packet.insert(packet.end(), {0.5f * (i % 7) / 7.0f, 0.25f});
    FakeCaptureClient& capture = platform->captureClient;
    ChannelPeak(instance, "0", "0", "", "");  // opens the stream
    // Timed by hand around the call: queueing the packet is the double's
    // work, not the module's.
    for (auto _ : state) {
        for (int i = 0; i < packetsPerCall; ++i) capture.pushFloats(2, packet);
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(ChannelPeak(instance, "0", "0", "", ""));
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}

// The ns per call of each run, for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            std::string name = run.benchmark_name();
            name = name.substr(0, name.find("/manual_time"));
            ns[name] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> ns;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::RegisterBenchmark("endpoint", endpointPath)->UseManualTime();
    benchmark::RegisterBenchmark("capture/no packet", capturePath, 0, LevelKind::Peak)->UseManualTime();
    benchmark::RegisterBenchmark("capture/10 ms packet", capturePath, 1, LevelKind::Peak)->UseManualTime();
    benchmark::RegisterBenchmark("capture/10 ms packet, RMS", capturePath, 1, LevelKind::Rms)->UseManualTime();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const double endpoint = reporter.ns["endpoint"];
    std::printf("\nChannelPeak per call over the double, against the endpoint path (goal: at most %.1fx):\n", kGoal);
    for (const auto& [name, ns] : reporter.ns) {
        if (name == "endpoint" || endpoint <= 0) continue;
        const double ratio = ns / endpoint;
        std::printf("  %-28s %8.1f ns  endpoint %6.1f ns  %6.2fx  %s\n", name.c_str(), ns, endpoint, ratio,
                    ratio <= kGoal ? "met" : "MISSED");
    }
    if (instance) dllshutdown(instance);
    closeAudioEndpoint();
    delete platform;
    return 0;
}
