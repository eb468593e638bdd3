// ChannelPeak's time per call through the capture path against the endpoint
// path, over the platform double, natively and under Wine: the endpoint
// meter's two peaks, and the capture stream with one 10 ms packet (480
// stereo float frames) waiting at each call, as a host asking 100 times a
// second finds it, or none. Each call is timed alone (queueing the packet is
// the double's work, not the module's), and the timer's own cost, timed the
// same way around nothing, is taken off. The rows take turns, round after
// round; each figure is the fastest round's mean.
//
// Goals: the capture path without a packet within 1.5x of the endpoint path
// per call; with a packet, its cost per sample (the call less the no-packet
// call, over the packet's samples) within 1.5x of a plain loop over the same
// samples, frame by frame, keeping each channel's largest magnitude and sum
// of squares: the work any meter of the samples does. The lines starting
// "goal" are for scripts/bench.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "endpoint/audio_endpoint.h"
#include "plugin/exports.h"
#include "plugin/instance.h"
#include "testing/fake_platform.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <time.h>
#endif

namespace {

constexpr double kGoal = 1.5;
constexpr unsigned kChannels = 2;
constexpr unsigned kPacketFrames = 480;
constexpr unsigned kPacketSamples = kChannels * kPacketFrames;
constexpr int kCalls = 20000;
constexpr int kRounds = 9;

#ifdef _WIN32
const char kTimer[] = "QueryPerformanceCounter";
std::int64_t ticks() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now.QuadPart;
}
double nsPerTick() {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return 1e9 / static_cast<double>(frequency.QuadPart);
}
#else
const char kTimer[] = "clock_gettime(CLOCK_MONOTONIC)";
std::int64_t ticks() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}
double nsPerTick() { return 1.0; }
#endif

std::vector<float> packet() {
    std::vector<float> samples;
    for (unsigned i = 0; i < kPacketFrames; ++i) samples.insert(samples.end(), {0.5f * static_cast<float>(i % 7) / 7.0f, 0.25f});
    return samples;
}

// Mean ticks of kCalls calls of ChannelPeak, packetsPerCall packets queued
// before each; a negative packet count times the timer around nothing.
double ticksPerCall(const ModuleSettings& settings, int packetsPerCall, const std::vector<float>& samples) {
    FakePlatform platform;
    platform.recording = false;
    platform.install();
    platform.meter.peaks = {0.5f, 0.25f};
    clearInstanceTable();
    openAudioEndpoint(settings);
    PluginInstance* instance = dllstartup(0, 0);
    ChannelPeak(instance, "0", "0", "", "");  // opens the stream
    std::int64_t total = 0;
    for (int call = 0; call < kCalls; ++call) {
        for (int i = 0; i < packetsPerCall; ++i) platform.captureClient.pushFloats(kChannels, samples);
        const std::int64_t start = ticks();
        if (packetsPerCall >= 0) ChannelPeak(instance, "0", "0", "", "");
        total += ticks() - start;
    }
    dllshutdown(instance);
    closeAudioEndpoint();
    return static_cast<double>(total) / kCalls;
}

// The floor of the per-sample work: one plain pass over the packet's
// samples, frame by frame.
volatile float floorSink;
double ticksPerFloorPass(const std::vector<float>& samples) {
    constexpr int kPasses = 2000;
    const std::int64_t start = ticks();
    for (int pass = 0; pass < kPasses; ++pass) {
        float peak[kChannels] = {};
        float sum[kChannels] = {};
        const float* x = samples.data();
        for (unsigned frame = 0; frame < kPacketFrames; ++frame)
            for (unsigned c = 0; c < kChannels; ++c, ++x) {
                if (std::fabs(*x) > peak[c]) peak[c] = std::fabs(*x);
                sum[c] += *x * *x;
            }
        floorSink = peak[0] + peak[1] + sum[0] + sum[1];
    }
    return static_cast<double>(ticks() - start) / kPasses;
}

struct Row {
    const char* name;
    ModuleSettings settings;
    int packets;  // -1: the timer alone
    double best = 0;
};

}  // namespace

int main() {
    const std::vector<float> samples = packet();
    Row rows[] = {
        {"timer", {}, -1},
        {"endpoint", {}, 0},
        {"capture, no packet", {.meter = MeterChoice::Capture}, 0},
        {"capture, 10 ms packet", {.meter = MeterChoice::Capture}, 1},
        {"capture, 10 ms packet, RMS", {.meter = MeterChoice::Capture, .level = LevelKind::Rms}, 1},
    };
    double floorBest = 0;
    for (int round = 0; round < kRounds; ++round) {
        for (Row& row : rows) {
            const double t = ticksPerCall(row.settings, row.packets, samples);
            if (round == 0 || t < row.best) row.best = t;
        }
        const double f = ticksPerFloorPass(samples);
        if (round == 0 || f < floorBest) floorBest = f;
    }
    const double tick = nsPerTick();
    const double timer = rows[0].best * tick;
    auto ns = [&](int i) { return rows[i].best * tick - timer; };
    std::printf("ChannelPeak per call over the platform double (%s, fastest of %d rounds of %d calls, rows in turn;\n"
                "less the timer's own %.1f ns a call):\n",
                kTimer, kRounds, kCalls, timer);
    for (int i = 1; i < 5; ++i) std::printf("  %-28s %8.1f ns\n", rows[i].name, ns(i));
    const double noPacket = ns(2) / ns(1);
    std::printf("the capture path without a packet ÷ the endpoint path: %.2fx (goal: at most %.1fx) %s\n", noPacket,
                kGoal, noPacket <= kGoal ? "met" : "MISSED");
    const double floorNs = floorBest * tick / kPacketSamples;
    std::printf("per sample of the 10 ms packet (%u samples; the call less the no-packet call), against a plain loop\n"
                "over the same samples, frame by frame, keeping each channel's largest magnitude and sum of squares\n"
                "(%.3f ns a sample; goal: at most %.1fx):\n",
                kPacketSamples, floorNs, kGoal);
    double perSample[2];
    for (int i = 3; i < 5; ++i) {
        perSample[i - 3] = (ns(i) - ns(2)) / kPacketSamples / floorNs;
        std::printf("  %-28s %8.3f ns  %6.2fx  %s\n", rows[i].name, (ns(i) - ns(2)) / kPacketSamples, perSample[i - 3],
                    perSample[i - 3] <= kGoal ? "met" : "MISSED");
    }
    std::printf("goal capture/no-packet %.2fx\n", noPacket);
    std::printf("goal capture/per-sample %.2fx\n", perSample[0]);
    std::printf("goal capture/per-sample,RMS %.2fx\n", perSample[1]);
    return 0;
}
