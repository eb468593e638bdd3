// The PulseAudio stand-in's meter arithmetic against plain models: the
// monitor stream cut into 25 ms periods (PeriodPeaks) in pieces of any
// length, with holes; the peak before the volume (preVolumePeak) for any
// monitor peak, volume, mute state and sample format, whose clip level the
// model derives itself; and the snapshot that
// hands the latest period over (PeakSnapshot), with any channel counts.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/standin/peak_snapshot.h"
#include "platform/standin/period_peaks.h"
#include "platform/standin/pulse_levels.h"

using namespace pulse_levels;
using PeriodPeaks = standin::PeriodPeaks<PA_CHANNELS_MAX>;
using PeakSnapshot = standin::PeakSnapshot<PA_CHANNELS_MAX>;

namespace {

[[noreturn]] void fail(const char* what, double ours, double expected) {
    std::fprintf(stderr, "%s: ours %a, the model %a\n", what, ours, expected);
    std::abort();
}

bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Any float, NaN and infinities among them, now and then a plain one or
// one at an edge: full scale and the clip levels, either sign.
float pickSample(FuzzedDataProvider& in) {
    static const float kEdges[] = {0.0f, -0.0f, 1.0f, -1.0f, 32767.0f / 32768, -32767.0f / 32768, 127.0f / 128,
                                   0.5f, 1.6875f, 8388607.0f / 8388608, NAN, INFINITY, -INFINITY, 1e-45f};
    switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0:
        return in.PickValueInArray(kEdges);
    case 1:
        return in.ConsumeFloatingPointInRange<float>(-1.5f, 1.5f);
    default:
        break;
    }
    const std::uint32_t bits = in.ConsumeIntegral<std::uint32_t>();
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// The periods of an interleaved stream, frame by frame.
std::vector<std::vector<float>> modelPeriods(const std::vector<float>& stream, unsigned channels,
                                             std::size_t framesPerPeriod) {
    std::vector<std::vector<float>> periods;
    const std::size_t frames = stream.size() / channels;
    for (std::size_t first = 0; first + framesPerPeriod <= frames; first += framesPerPeriod) {
        std::vector<float> peaks(channels, 0.0f);
        for (std::size_t frame = first; frame < first + framesPerPeriod; ++frame)
            for (unsigned c = 0; c < channels; ++c) {
                const float magnitude = std::fabs(stream[frame * channels + c]);
                if (!std::isnan(magnitude) && magnitude > peaks[c]) peaks[c] = magnitude;
            }
        periods.push_back(peaks);
    }
    return periods;
}

void checkPeriods(FuzzedDataProvider& in) {
    const unsigned asked = in.ConsumeIntegralInRange<unsigned>(0, 40);
    const std::uint32_t rate = in.ConsumeIntegralInRange<std::uint32_t>(0, 192000);
    PeriodPeaks periods;
    periods.reset(asked, rate / kPeriodsPerSecond);
    const unsigned channels = std::clamp(asked, 1u, PeriodPeaks::kMaxChannels);
    const std::size_t framesPerPeriod = std::max<std::size_t>(rate / kPeriodsPerSecond, 1);
    if (periods.channels() != channels) fail("channels", periods.channels(), channels);

    std::vector<float> stream;
    std::vector<std::vector<float>> ours;
    auto done = [&](const float* peaks) { ours.emplace_back(peaks, peaks + channels); };
    while (in.remaining_bytes() > 0 && stream.size() < 8192) {
        const std::size_t count = in.ConsumeIntegralInRange<std::size_t>(0, 2000);
        if (in.ConsumeIntegralInRange(0, 3) == 0) {  // a hole in the stream
            periods.feedSilence(count, done);
            stream.insert(stream.end(), count, 0.0f);
            continue;
        }
        std::vector<float> piece;
        for (std::size_t i = 0; i < count && in.remaining_bytes() > 0; ++i) piece.push_back(pickSample(in));
        periods.feed(piece.data(), piece.size(), done);
        stream.insert(stream.end(), piece.begin(), piece.end());
    }
    const auto expected = modelPeriods(stream, channels, framesPerPeriod);
    if (ours.size() != expected.size()) fail("number of periods", ours.size(), expected.size());
    for (std::size_t p = 0; p < ours.size(); ++p)
        for (unsigned c = 0; c < channels; ++c)
            if (!sameBits(ours[p][c], expected[p][c])) fail("period peak", ours[p][c], expected[p][c]);
}

// The largest sample a format holds, as a fraction of full scale, from the
// format's own definition: 2^(bits-1) - 1 of 2^(bits-1) for the signed and
// offset integers, and the G.711 decoders' largest magnitudes (A-law: segment
// 7, step 15; mu-law: the same, less its bias) on a 16-bit scale. Formats
// that do not clip (floats, unknown) give 0.
float modelClipLevel(pa_sample_format_t format) {
    auto integer = [](int bits) { return static_cast<float>((std::ldexp(1.0, bits - 1) - 1) / std::ldexp(1.0, bits - 1)); };
    switch (format) {
    case PA_SAMPLE_U8:
        return integer(8);
    case PA_SAMPLE_ALAW:
        return static_cast<float>(((15 << 4) + 0x108) << 6) / 32768;
    case PA_SAMPLE_ULAW:
        return static_cast<float>((((15 << 3) + 0x84) << 7) - 0x84) / 32768;
    case PA_SAMPLE_S16LE:
    case PA_SAMPLE_S16BE:
        return integer(16);
    case PA_SAMPLE_S24LE:
    case PA_SAMPLE_S24BE:
    case PA_SAMPLE_S24_32LE:
    case PA_SAMPLE_S24_32BE:
        return integer(24);
    case PA_SAMPLE_S32LE:
    case PA_SAMPLE_S32BE:
        return integer(32);
    default:
        return 0.0f;
    }
}

void checkPreVolumePeak(FuzzedDataProvider& in) {
    static const pa_sample_format_t kFormats[] = {
        PA_SAMPLE_U8,    PA_SAMPLE_ALAW,  PA_SAMPLE_ULAW,     PA_SAMPLE_S16LE,     PA_SAMPLE_S16BE,
        PA_SAMPLE_S24LE, PA_SAMPLE_S24BE, PA_SAMPLE_S24_32LE, PA_SAMPLE_S24_32BE,  PA_SAMPLE_S32LE,
        PA_SAMPLE_S32BE, PA_SAMPLE_FLOAT32LE, PA_SAMPLE_FLOAT32BE, PA_SAMPLE_INVALID};
    while (in.remaining_bytes() > 0) {
        const pa_sample_format_t format = in.PickValueInArray(kFormats);
        const float modelClip = modelClipLevel(format);
        // Any sample, or one at the format's clip level or a float step either side.
        float monitor = pickSample(in);
        if (modelClip > 0 && in.ConsumeBool()) {
            monitor = modelClip;
            for (int steps = in.ConsumeIntegralInRange(-3, 3); steps != 0; steps += steps > 0 ? -1 : 1)
                monitor = std::nextafter(monitor, steps > 0 ? 2.0f : 0.0f);
        }
        // Among them 100 %, 150 %, the -100 dB edge (1411 and 1412) and the largest.
        static const pa_volume_t kVolumes[] = {0, 1, 1411, 1412, 52057, PA_VOLUME_NORM, PA_VOLUME_NORM * 3 / 2,
                                               PA_VOLUME_MAX};
        pa_volume_t volume;
        switch (in.ConsumeIntegralInRange(0, 2)) {
        case 0:
            volume = in.PickValueInArray(kVolumes);
            break;
        case 1:
            volume = in.ConsumeIntegralInRange<pa_volume_t>(0, 4 * PA_VOLUME_NORM);
            break;
        default:
            volume = in.ConsumeIntegralInRange<pa_volume_t>(0, PA_VOLUME_MAX);
            break;
        }
        const bool muted = in.ConsumeIntegralInRange(0, 7) == 0;
        const bool volumeInMonitor = in.ConsumeBool();
        // A sink whose format is not known is read without a clip level.
        const bool formatKnown = in.ConsumeBool();
        const float ours = preVolumePeak(monitor, volume, muted, volumeInMonitor, formatKnown ? clipLevel(format) : 0.0f);
        const float clip = formatKnown ? modelClip : 0.0f;

        // The model: PulseAudio's cubic volume, a level in dB of
        // 20 log10(linear) with -100 dB the lowest, a clipped peak taken as
        // full scale, the result within 0..1.
        double expected = 0.0;
        const double linear = std::pow(static_cast<double>(volume) / PA_VOLUME_NORM, 3);
        if (!muted && volume > 0 && 20 * std::log10(linear) > -100.0) {
            double peak = monitor;
            if (clip > 0 && peak >= clip) peak = 1.0;
            if (volumeInMonitor) peak /= linear;
            expected = std::isnan(peak) || peak <= 0 ? 0.0 : std::min(peak, 1.0);
        }
        if (!(ours >= 0.0f && ours <= 1.0f)) fail("peak outside 0..1", ours, expected);
        // As a float: within rounding, also where floats are subnormal.
        if (std::fabs(ours - expected) > std::max(1e-6 * expected, 1e-44)) fail("peak before the volume", ours, expected);
    }
}

void checkSnapshot(FuzzedDataProvider& in) {
    constexpr unsigned kMax = PeakSnapshot::kMaxChannels;
    PeakSnapshot snapshot;
    float model[kMax] = {};
    std::int64_t modelStamp = 0;
    while (in.remaining_bytes() > 0) {
        if (in.ConsumeBool()) {
            const unsigned count = in.ConsumeIntegralInRange<unsigned>(0, kMax + 8);
            std::vector<float> peaks(count);
            for (float& peak : peaks) peak = pickSample(in);
            const std::int64_t stamp = in.ConsumeIntegral<std::int64_t>();
            snapshot.publish(peaks.data(), count, stamp);
            for (unsigned i = 0; i < count && i < kMax; ++i) model[i] = peaks[i];
            modelStamp = stamp;
        } else {
            const unsigned count = in.ConsumeIntegralInRange<unsigned>(0, kMax + 8);
            std::vector<float> out(count + 1, 7.0f);  // one past the end stays untouched
            const std::int64_t stamp = snapshot.read(out.data(), count);
            if (stamp != modelStamp) fail("stamp", static_cast<double>(stamp), static_cast<double>(modelStamp));
            for (unsigned i = 0; i < count; ++i) {
                const float expected = i < kMax ? model[i] : 7.0f;
                if (!sameBits(out[i], expected)) fail("snapshot peak", out[i], expected);
            }
            if (out[count] != 7.0f) fail("written past the channels asked for", out[count], 7.0);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    switch (in.ConsumeIntegralInRange(0, 2)) {
    case 0:
        checkPeriods(in);
        break;
    case 1:
        checkPreVolumePeak(in);
        break;
    default:
        checkSnapshot(in);
        break;
    }
    return 0;
}
