// ChannelPeak's time per call through the capture path against the endpoint
// path over the platform double, under Wine, timed by
// QueryPerformanceCounter: the endpoint meter's two peaks, and the capture
// stream with one 10 ms packet (480 stereo float frames) at each call, or
// none. Prints ns per call and the ratios beside the goal (1.5x).
#include <windows.h>

#include <cstdio>
#include <vector>

#include "endpoint/audio_endpoint.h"
#include "plugin/exports.h"
#include "plugin/instance.h"
#include "testing/fake_platform.h"

namespace {

constexpr int kCalls = 20000;
constexpr double kGoal = 1.5;

double nsPerCall(const ModuleSettings& settings, int packetsPerCall) {
    FakePlatform platform;
    platform.recording = false;
    platform.install();
    platform.meter.peaks = {0.5f, 0.25f};
    clearInstanceTable();
    openAudioEndpoint(settings);
    PluginInstance* instance = dllstartup(0, 0);
    std::vector<float> packet;
    for (int i = 0; i < 480; ++i) packet.insert(packet.end(), {0.5f * static_cast<float>(i % 7) / 7.0f, 0.25f});
    ChannelPeak(instance, "0", "0", "", "");  // opens the stream
    LARGE_INTEGER frequency, start, end;
    QueryPerformanceFrequency(&frequency);
    long long ticks = 0;
    for (int call = 0; call < kCalls; ++call) {
        for (int i = 0; i < packetsPerCall; ++i) platform.captureClient.pushFloats(2, packet);
        QueryPerformanceCounter(&start);
        ChannelPeak(instance, "0", "0", "", "");
        QueryPerformanceCounter(&end);
        ticks += end.QuadPart - start.QuadPart;
    }
    dllshutdown(instance);
    closeAudioEndpoint();
    return static_cast<double>(ticks) * 1e9 / static_cast<double>(frequency.QuadPart) / kCalls;
}

}  // namespace

int main() {
    const double endpoint = nsPerCall(ModuleSettings{}, 0);
    struct Row {
        const char* name;
        ModuleSettings settings;
        int packets;
    };
    const Row rows[] = {
        {"capture/no packet", {.meter = MeterChoice::Capture}, 0},
        {"capture/10 ms packet", {.meter = MeterChoice::Capture}, 1},
        {"capture/10 ms packet, RMS", {.meter = MeterChoice::Capture, .level = LevelKind::Rms}, 1},
    };
    std::printf("ChannelPeak per call over the double under Wine (QueryPerformanceCounter), against the endpoint "
                "path (goal: at most %.1fx):\n  %-28s %8.1f ns\n", kGoal, "endpoint", endpoint);
    for (const Row& row : rows) {
        const double ns = nsPerCall(row.settings, row.packets);
        std::printf("  %-28s %8.1f ns  %6.2fx  %s\n", row.name, ns, ns / endpoint, ns / endpoint <= kGoal ? "met" : "MISSED");
    }
    return 0;
}
