#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "endpoint/sample_levels.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

WAVEFORMATEXTENSIBLE formatOf(WORD tag, unsigned channels, unsigned bits, unsigned validBits = 0,
                              const GUID& subFormat = kSubtypePcm, unsigned rate = 48000) {
    WAVEFORMATEXTENSIBLE f{};
    f.Format.wFormatTag = tag;
    f.Format.nChannels = static_cast<WORD>(channels);
    f.Format.nSamplesPerSec = rate;
    f.Format.wBitsPerSample = static_cast<WORD>(bits);
    f.Format.nBlockAlign = static_cast<WORD>(channels * bits / 8);
    f.Format.nAvgBytesPerSec = rate * f.Format.nBlockAlign;
    if (tag == WAVE_FORMAT_EXTENSIBLE) {
        f.Format.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
        f.Samples.wValidBitsPerSample = static_cast<WORD>(validBits);
        f.SubFormat = subFormat;
    }
    return f;
}

std::vector<BYTE> floats(const std::vector<float>& samples) {
    std::vector<BYTE> bytes(samples.size() * sizeof(float));
    std::memcpy(bytes.data(), samples.data(), bytes.size());
    return bytes;
}

struct FormatCase {
    const char* name;
    WAVEFORMATEXTENSIBLE format;
    std::vector<BYTE> frames;  // whole frames of the format
    std::vector<float> peaks;  // per channel
};

class FormatRead : public ::testing::TestWithParam<FormatCase> {};

}  // namespace

TEST_P(FormatRead, PeaksAreTheLargestMagnitudeAtFullScaleOne) {
    const FormatCase& c = GetParam();
    SampleFormat format;
    ASSERT_TRUE(readSampleFormat(&c.format.Format, format));
    SampleLevels levels;
    ASSERT_TRUE(levels.prepare(format, 300));
    levels.add(c.frames.data(), static_cast<std::uint32_t>(c.frames.size() / format.frameBytes));
    for (unsigned ch = 0; ch < c.peaks.size(); ++ch) EXPECT_EQ(levels.takePeak(ch), c.peaks[ch]) << "channel " << ch;
}

INSTANTIATE_TEST_SUITE_P(
    Formats, FormatRead,
    ::testing::Values(
        FormatCase{"Float", formatOf(WAVE_FORMAT_IEEE_FLOAT, 2, 32), floats({0.25f, -0.5f, -0.75f, 0.125f}),
                   {0.75f, 0.5f}},
        // -32768 is full scale; 0x4000 is one half.
        FormatCase{"Int16", formatOf(WAVE_FORMAT_PCM, 2, 16), {0x00, 0x40, 0x00, 0x80, 0x00, 0xE0, 0x00, 0x00},
                   {0.5f, 1.0f}},
        FormatCase{"Int24Packed", formatOf(WAVE_FORMAT_PCM, 1, 24), {0x00, 0x00, 0x40, 0x00, 0x00, 0xC0},
                   {0.5f}},
        FormatCase{"Int32", formatOf(WAVE_FORMAT_PCM, 1, 32), {0x00, 0x00, 0x00, 0x20}, {0.25f}},
        // 24 valid bits in a 32-bit container: the low byte is not signal.
        FormatCase{"Extensible24In32",
                   formatOf(WAVE_FORMAT_EXTENSIBLE, 1, 32, 24),
                   {0xFF, 0x00, 0x00, 0x40},
                   {0.5f}},
        FormatCase{"Extensible20In24",
                   formatOf(WAVE_FORMAT_EXTENSIBLE, 1, 24, 20),
                   {0x0F, 0x00, 0x40},
                   {0.5f}},
        FormatCase{"ExtensibleFloatSixChannels",
                   formatOf(WAVE_FORMAT_EXTENSIBLE, 6, 32, 32, kSubtypeIeeeFloat),
                   floats({0.1f, 0.2f, 0.3f, 0.4f, 0.5f, -0.6f}),
                   {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f}}),
    [](const auto& info) { return info.param.name; });

TEST(SampleFormat, FormatsTheMeterCannotReadAreRefused) {
    struct Case {
        const char* name;
        WAVEFORMATEXTENSIBLE format;
    };
    WAVEFORMATEXTENSIBLE shortExtensible = formatOf(WAVE_FORMAT_EXTENSIBLE, 2, 16, 16);
    shortExtensible.Format.cbSize = 10;
    WAVEFORMATEXTENSIBLE badAlign = formatOf(WAVE_FORMAT_PCM, 2, 16);
    badAlign.Format.nBlockAlign = 6;
    const GUID otherSubtype = {0x00000092, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
    const Case cases[] = {
        {"8-bit", formatOf(WAVE_FORMAT_PCM, 2, 8)},
        {"64-bit float", formatOf(WAVE_FORMAT_IEEE_FLOAT, 2, 64)},
        {"no channel", formatOf(WAVE_FORMAT_PCM, 0, 16)},
        {"33 channels", formatOf(WAVE_FORMAT_IEEE_FLOAT, 33, 32)},
        {"no rate", formatOf(WAVE_FORMAT_PCM, 2, 16, 0, kSubtypePcm, 0)},
        {"other tag", formatOf(0x0092, 2, 16)},
        {"other subtype", formatOf(WAVE_FORMAT_EXTENSIBLE, 2, 16, 16, otherSubtype)},
        {"valid beyond container", formatOf(WAVE_FORMAT_EXTENSIBLE, 2, 16, 20)},
        {"float with fewer valid bits", formatOf(WAVE_FORMAT_EXTENSIBLE, 2, 32, 24, kSubtypeIeeeFloat)},
        {"extensible without its fields", shortExtensible},
        {"frame size not the channels' samples", badAlign},
    };
    for (const Case& c : cases) {
        SampleFormat format;
        EXPECT_FALSE(readSampleFormat(&c.format.Format, format)) << c.name;
    }
    SampleFormat format;
    EXPECT_FALSE(readSampleFormat(nullptr, format));
    const WAVEFORMATEXTENSIBLE most = formatOf(WAVE_FORMAT_IEEE_FLOAT, 32, 32);
    EXPECT_TRUE(readSampleFormat(&most.Format, format));
}

namespace {

class Levels : public ::testing::Test {
protected:
    // Mono float at 48 kHz with the window given.
    void prepare(unsigned windowMs, unsigned channels = 1, unsigned rate = 48000) {
        const WAVEFORMATEXTENSIBLE f = formatOf(WAVE_FORMAT_IEEE_FLOAT, channels, 32, 0, kSubtypePcm, rate);
        ASSERT_TRUE(readSampleFormat(&f.Format, format));
        ASSERT_TRUE(levels.prepare(format, windowMs));
    }
    // ms milliseconds of a sine of that amplitude and frequency on every
    // channel, from sample `at` on, in packets of 10 ms.
    void sine(double amplitude, double hz, unsigned ms) {
        const unsigned frames = format.rate * ms / 1000;
        std::vector<float> samples;
        for (unsigned i = 0; i < frames; ++i) {
            const auto x = static_cast<float>(amplitude * std::sin(2 * kPi * hz * static_cast<double>(at++) / format.rate));
            for (unsigned c = 0; c < format.channels; ++c) samples.push_back(x);
        }
        const unsigned packet = format.rate / 100;
        for (unsigned i = 0; i < frames; i += packet) {
            const std::vector<float> part(samples.begin() + i * format.channels,
                                          samples.begin() + std::min(frames, i + packet) * format.channels);
            const std::vector<BYTE> bytes = floats(part);
            levels.add(bytes.data(), static_cast<std::uint32_t>(part.size() / format.channels));
        }
    }
    SampleFormat format;
    SampleLevels levels;
    unsigned long at = 0;
};

}  // namespace

TEST_F(Levels, ASteadySineReadsItsAmplitudeOverRootTwo) {
    struct Case {
        unsigned rate;
        unsigned windowMs;
        double hz;
    };
    for (const Case c : {Case{48000, 300, 1000}, Case{44100, 300, 440}, Case{48000, 10, 1000},
                         Case{48000, 5000, 1000}, Case{96000, 37, 1000}}) {
        SCOPED_TRACE(c.rate);
        SCOPED_TRACE(c.windowMs);
        at = 0;
        prepare(c.windowMs, 1, c.rate);
        sine(0.5, c.hz, c.windowMs * 2 + 20);
        EXPECT_NEAR(levels.rms(0), 0.5 / std::sqrt(2.0), 1e-3);
        EXPECT_NEAR(levels.takePeak(0), 0.5, 1e-4);
        // The window is the one asked for, to within 1/64 of it.
        const double windowFrames = c.rate * c.windowMs / 1000.0;
        EXPECT_GE(static_cast<double>(levels.windowFrames()), windowFrames - 0.5);
        EXPECT_LE(static_cast<double>(levels.windowFrames()), windowFrames * (1 + 1.0 / 64) + 1);
    }
}

TEST_F(Levels, TheWindowMovesAndSilenceReadsZeroAfterIt) {
    prepare(100);  // 4800 frames: 64 periods of 75
    const std::vector<BYTE> loud = floats(std::vector<float>(4800, 0.5f));
    levels.add(loud.data(), 4800);
    EXPECT_FLOAT_EQ(levels.rms(0), 0.5f);
    // Half a window of silence: half the energy.
    levels.addSilence(2400);
    EXPECT_NEAR(levels.rms(0), 0.5 * std::sqrt(0.5), 1e-3);
    // A whole window of it (and the period being filled): nothing left.
    levels.addSilence(2400 + 75);
    EXPECT_EQ(levels.rms(0), 0.0f);
    // Before a whole window has come, what came counts.
    SampleLevels fresh;
    ASSERT_TRUE(fresh.prepare(format, 100));
    EXPECT_EQ(fresh.rms(0), 0.0f);
    fresh.add(loud.data(), 100);
    EXPECT_FLOAT_EQ(fresh.rms(0), 0.5f);
}

TEST_F(Levels, EachChannelsPeakIsSinceThatChannelWasLastRead) {
    prepare(300, 2);
    const std::vector<BYTE> first = floats({0.9f, 0.1f, 0.2f, 0.3f});
    levels.add(first.data(), 2);
    EXPECT_EQ(levels.takePeak(0), 0.9f);
    const std::vector<BYTE> second = floats({0.2f, 0.4f});
    levels.add(second.data(), 1);
    // Channel 0 counts only the new frame; channel 1 both packets.
    EXPECT_EQ(levels.takePeak(0), 0.2f);
    EXPECT_EQ(levels.takePeak(1), 0.4f);
    // No sample since: the last value stays, until the stream is quiet.
    EXPECT_EQ(levels.takePeak(1), 0.4f);
    levels.quiet();
    EXPECT_EQ(levels.takePeak(1), 0.0f);
    // A silent packet is samples of 0.
    levels.add(first.data(), 2);
    EXPECT_EQ(levels.takePeak(0), 0.9f);
    levels.addSilence(480);
    EXPECT_EQ(levels.takePeak(0), 0.0f);
    EXPECT_EQ(levels.takePeak(7), 0.0f);  // beyond the stream's channels
}

namespace {

// Samples of a stream of the format, as bytes, with each channel's exact
// largest magnitude and sum of squares (of the values the format holds).
struct Stream {
    std::vector<BYTE> bytes;
    std::vector<double> peaks;
    std::vector<double> sums;
};

// frames frames in which channel c swings up to (c + 1) / (channels + 1) of
// full scale, with one spike of its own at a frame of its own, in the
// format's sample kind (16, 24 or 32 bits, or float).
Stream streamOf(SampleKind kind, unsigned channels, unsigned frames) {
    Stream s;
    s.peaks.assign(channels, 0.0);
    s.sums.assign(channels, 0.0);
    unsigned seed = 12345;
    for (unsigned f = 0; f < frames; ++f)
        for (unsigned c = 0; c < channels; ++c) {
            seed = seed * 1103515245u + 12345u;
            double x = (static_cast<double>(seed >> 8 & 0xFFFF) / 32768.0 - 1.0) * (c + 1) / (channels + 1);
            if (f == (37 * c + 11) % frames) x = c % 2 ? -0.96 + 0.001 * c : 0.97 - 0.001 * c;
            double held = 0;
            switch (kind) {
                case SampleKind::Float32: {
                    const auto v = static_cast<float>(x);
                    held = v;
                    const auto* p = reinterpret_cast<const BYTE*>(&v);
                    s.bytes.insert(s.bytes.end(), p, p + 4);
                    break;
                }
                case SampleKind::Int16: {
                    const auto v = static_cast<std::int32_t>(std::lround(x * 32767));
                    held = v / 32768.0;
                    s.bytes.insert(s.bytes.end(), {static_cast<BYTE>(v), static_cast<BYTE>(v >> 8)});
                    break;
                }
                case SampleKind::Int24: {
                    const auto v = static_cast<std::int32_t>(std::lround(x * 8388607));
                    held = v / 8388608.0;
                    s.bytes.insert(s.bytes.end(),
                                   {static_cast<BYTE>(v), static_cast<BYTE>(v >> 8), static_cast<BYTE>(v >> 16)});
                    break;
                }
                case SampleKind::Int32: {
                    const auto v = static_cast<std::int32_t>(std::lround(x * 2147483647.0));
                    held = v / 2147483648.0;
                    s.bytes.insert(s.bytes.end(), {static_cast<BYTE>(v), static_cast<BYTE>(v >> 8),
                                                   static_cast<BYTE>(v >> 16), static_cast<BYTE>(v >> 24)});
                    break;
                }
            }
            s.peaks[c] = std::max(s.peaks[c], std::fabs(held));
            s.sums[c] += held * held;
        }
    return s;
}

}  // namespace

// The samples are summed in lanes that each hold one channel: whatever the
// channel count, every channel gets its own samples' peak, exactly, and their
// RMS, in packets of any size and across the blocks they are summed in.
TEST(SampleLevelsByChannels, EveryChannelHasItsOwnPeakAndRms) {
    struct Kind {
        WORD tag;
        unsigned bits;
        SampleKind kind;
    };
    const Kind kinds[] = {{WAVE_FORMAT_IEEE_FLOAT, 32, SampleKind::Float32},
                          {WAVE_FORMAT_PCM, 16, SampleKind::Int16},
                          {WAVE_FORMAT_PCM, 24, SampleKind::Int24},
                          {WAVE_FORMAT_PCM, 32, SampleKind::Int32}};
    for (const Kind& k : kinds)
        for (unsigned channels : {1u, 2u, 3u, 5u, 6u, 7u, 8u, 12u, 16u, 17u, 24u, 31u, 32u}) {
            SCOPED_TRACE(k.bits);
            SCOPED_TRACE(channels);
            const WAVEFORMATEXTENSIBLE f = formatOf(k.tag, channels, k.bits);
            SampleFormat format;
            ASSERT_TRUE(readSampleFormat(&f.Format, format));
            SampleLevels levels;
            // A window longer than the samples: the RMS is over all of them.
            ASSERT_TRUE(levels.prepare(format, 5000));
            const unsigned frames = 1500 + channels;
            const Stream s = streamOf(k.kind, channels, frames);
            unsigned at = 0;
            for (unsigned size : {1u, 7u, 480u, 1u, frames}) {
                const unsigned n = std::min(size, frames - at);
                levels.add(s.bytes.data() + static_cast<std::size_t>(at) * format.frameBytes, n);
                at += n;
            }
            ASSERT_EQ(at, frames);
            for (unsigned c = 0; c < channels; ++c) {
                EXPECT_EQ(levels.takePeak(c), static_cast<float>(s.peaks[c])) << "channel " << c;
                const double rms = std::sqrt(s.sums[c] / frames);
                EXPECT_NEAR(levels.rms(c), rms, rms * 1e-6) << "channel " << c;
            }
        }
}

// A stream quiet for longer than the window is skipped over at no cost; the
// first sample after it reads at once.
TEST_F(Levels, AfterALongQuietTheNextSampleReads) {
    prepare(100);
    const std::vector<BYTE> loud = floats(std::vector<float>(480, 0.5f));
    levels.add(loud.data(), 480);
    EXPECT_EQ(levels.takePeak(0), 0.5f);
    for (int i = 0; i < 3; ++i) {
        levels.quiet();
        levels.addSilence(48000);
    }
    EXPECT_EQ(levels.takePeak(0), 0.0f);
    EXPECT_EQ(levels.rms(0), 0.0f);
    const std::vector<BYTE> one = floats({-0.25f});
    levels.add(one.data(), 1);
    EXPECT_EQ(levels.takePeak(0), 0.25f);
    EXPECT_GT(levels.rms(0), 0.0f);
    levels.quiet();
    EXPECT_EQ(levels.takePeak(0), 0.0f);
}
