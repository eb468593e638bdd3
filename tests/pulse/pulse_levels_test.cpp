// The stand-in's arithmetic without a server: levels in dB, the division by
// the sink volume, and the cutting of the monitor stream into periods.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "platform/standin/peak_snapshot.h"
#include "platform/standin/period_peaks.h"
#include "platform/standin/pulse_levels.h"

using namespace pulse_levels;
using PeriodPeaks = standin::PeriodPeaks<PA_CHANNELS_MAX>;
using PeakSnapshot = standin::PeakSnapshot<PA_CHANNELS_MAX>;

namespace {

std::vector<std::vector<float>> periodsOf(const std::vector<float>& samples, unsigned channels,
                                          std::size_t framesPerPeriod, std::size_t piece) {
    PeriodPeaks periods;
    periods.reset(channels, framesPerPeriod);
    std::vector<std::vector<float>> out;
    auto done = [&](const float* peaks) { out.emplace_back(peaks, peaks + channels); };
    for (std::size_t at = 0; at < samples.size(); at += piece)
        periods.feed(samples.data() + at, std::min(piece, samples.size() - at), done);
    return out;
}

}  // namespace

TEST(PulseLevels, LevelInDbClampsAtTheRangeMinimum) {
    EXPECT_FLOAT_EQ(levelDb(PA_VOLUME_NORM), 0.0f);
    EXPECT_NEAR(levelDb(52057), -6.0f, 0.01f);  // what pactl's -6dB sets
    EXPECT_EQ(levelDb(PA_VOLUME_MUTED), kMinDb);
    EXPECT_EQ(levelDb(1), kMinDb);  // about -289 dB
    EXPECT_GT(levelDb(PA_VOLUME_NORM * 3 / 2), 10.0f);  // 150 % is above 0 dB and stays so
}

TEST(PulseLevels, PeakBeforeTheVolume) {
    struct Case {
        float monitor;
        pa_volume_t volume;
        bool muted;
        bool volumeInMonitor;
        float expected;
    } cases[] = {
        {0.5f, PA_VOLUME_NORM, false, true, 0.5f},
        {0.2506f, 52057, false, true, 0.5f},   // -6 dB divided out
        {0.2506f, 52057, false, false, 0.2506f},  // monitor before the volume: as it is
        {0.5f, 52057, true, true, 0.0f},       // muted
        {0.5f, PA_VOLUME_MUTED, false, true, 0.0f},
        {0.9f, 52057, false, true, 1.0f},      // never above full scale
        {NAN, PA_VOLUME_NORM, false, true, 0.0f},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(preVolumePeak(c.monitor, c.volume, c.muted, c.volumeInMonitor), c.expected, 0.002f)
            << "monitor " << c.monitor << " volume " << c.volume << " muted " << c.muted;
}

// A monitor that clipped at full scale tells only that the signal before
// the volume was at least full scale divided by the volume: that is what it
// reads, whichever sign clipped; below the clip level the division is exact.
TEST(PulseLevels, AClippedMonitorReadsFullScaleDividedByTheVolume) {
    const pa_volume_t v150 = PA_VOLUME_NORM * 3 / 2;  // 3.375 linear
    const float s16 = clipLevel(PA_SAMPLE_S16LE);
    const float u8 = clipLevel(PA_SAMPLE_U8);
    struct Case {
        float monitor;
        pa_volume_t volume;
        float clip;
        double expected;
    } cases[] = {
        {1.0f, v150, s16, 1 / 3.375},                // clipped negative samples (-32768)
        {32767.0f / 32768, v150, s16, 1 / 3.375},    // clipped positive ones only
        {0.84375f, v150, s16, 0.25},                 // not clipped: exact
        {1.6875f, v150, 0.0f, 0.5},                  // a float monitor does not clip
        {127.0f / 128, v150, u8, 1 / 3.375},
        {0.98f, v150, u8, 0.98 / 3.375},
        {1.0f, PA_VOLUME_NORM, s16, 1.0},
        {1.0f, 52057, s16, 1.0},                     // below 100 %: never above full scale
    };
    for (const Case& c : cases)
        EXPECT_NEAR(preVolumePeak(c.monitor, c.volume, false, true, c.clip), c.expected, 1e-7)
            << "monitor " << c.monitor << " volume " << c.volume << " clip " << c.clip;
    EXPECT_EQ(clipLevel(PA_SAMPLE_FLOAT32LE), 0.0f);
    EXPECT_EQ(clipLevel(PA_SAMPLE_FLOAT32BE), 0.0f);
    EXPECT_LT(clipLevel(PA_SAMPLE_S24LE), 1.0f);
    EXPECT_GT(clipLevel(PA_SAMPLE_S24LE), s16);
}

// Where a sink's monitor taps the signal, from the sink's own properties.
TEST(PulseLevels, MonitorBeforeOrAfterTheVolume) {
    struct Case {
        const char* channelVolumes;  // monitor.channel-volumes, or absent
        bool pipewireNode;
        bool hardwareVolume;
        bool after;
    } cases[] = {
        {nullptr, true, false, false},  // PipeWire ALSA sink or adapter node
        {"true", true, false, true},    // pipewire-pulse's module-null-sink
        {"1", true, false, true},
        {"false", true, false, false},
        {"false", true, true, false},
        {nullptr, false, false, true},  // PulseAudio, software volume
        {nullptr, false, true, false},  // PulseAudio, volume in the device
    };
    for (const Case& c : cases)
        EXPECT_EQ(monitorAfterVolume(c.channelVolumes, c.pipewireNode, c.hardwareVolume), c.after)
            << (c.channelVolumes ? c.channelVolumes : "(absent)") << " node " << c.pipewireNode << " hw "
            << c.hardwareVolume;
}

// The stream arrives in pieces of any size; the periods must not depend on
// where the pieces end, not even inside a frame.
TEST(PulseLevels, PeriodsDoNotDependOnHowTheStreamIsCut) {
    const unsigned channels = 2;
    const std::size_t framesPerPeriod = 48;
    std::vector<float> samples;
    for (std::size_t frame = 0; frame < framesPerPeriod * 5 + 7; ++frame) {
        const float left = 0.1f * static_cast<float>(frame / framesPerPeriod + 1);  // 0.1, 0.2, ...
        samples.push_back(frame % 3 == 0 ? -left : left / 2);
        samples.push_back(frame == 100 ? 0.9f : 0.05f);
    }
    const auto whole = periodsOf(samples, channels, framesPerPeriod, samples.size());
    ASSERT_EQ(whole.size(), 5u);  // the 7 frames left over make no period
    for (std::size_t p = 0; p < whole.size(); ++p) {
        EXPECT_NEAR(whole[p][0], 0.1f * static_cast<float>(p + 1), 1e-6f) << "period " << p;
        EXPECT_FLOAT_EQ(whole[p][1], p == 2 ? 0.9f : 0.05f) << "period " << p;
    }
    for (std::size_t piece : {1u, 3u, 47u, 97u})
        EXPECT_EQ(periodsOf(samples, channels, framesPerPeriod, piece), whole) << "pieces of " << piece;
}

TEST(PulseLevels, SnapshotHandsOverTheLatestPeriod) {
    PeakSnapshot snapshot;
    float out[2] = {7.0f, 7.0f};
    EXPECT_EQ(snapshot.read(out, 2), 0);  // nothing published yet
    const float first[2] = {0.5f, 0.25f};
    const float second[2] = {0.125f, 1.0f};
    snapshot.publish(first, 2, 10);
    snapshot.publish(second, 2, 20);
    EXPECT_EQ(snapshot.read(out, 2), 20);
    EXPECT_EQ(out[0], 0.125f);
    EXPECT_EQ(out[1], 1.0f);
}
