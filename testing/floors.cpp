/*
 * Answers the module's six queries by the shortest direct route and checks those answers against
 * the module's own. The outer functions call the endpoint's interfaces unchecked and write into
 * one static buffer. Those in `whole` take an instance, check for failures, write into its result
 * text and hand unusual settings back to the module. Both share the parsers, the number writers,
 * the cached amplitude and the fixed texts, but keep separate fall-off histories.
 * agreeingWithTheModule clears these histories, then compares all three answers round by round on
 * a fake platform.
 */
#include "testing/floors.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>

#include "endpoint/audio_endpoint.h"
#include "endpoint/default_device_follower.h"
#include "plugin/exports.h"
#include "plugin/instance.h"
#include "plugin/query_works.h"
#include "testing/fake_platform.h"
#include "text/number_text.h"

namespace floors {
namespace {

// The unchecked functions below all answer in this buffer, so an answer lasts until the next such
// call and must be copied to be kept.
char text[kTextRoom];

// Parameter texts as the workloads and the agreement check write them:
// empty, or a sign and at most 15 digits with an optional point.
std::int32_t readInt(const char* p, std::int32_t defaultValue) {
    // An empty text means the parameter was left out, which differs from "0".
    if (*p == '\0') return defaultValue;
    const bool negative = *p == '-';
    p += negative;
    // Reading stops at the first character that is no digit, so "1.5" gives 1. The digits must fit
    // a 32-bit signed integer.
    std::int32_t n = 0;
    for (; *p >= '0' && *p <= '9'; ++p) n = n * 10 + (*p - '0');
    return negative ? -n : n;
}

// Indexed by the number of decimals, 0 to 15. Each entry is exact as a double, which the single
// rounding in readReal depends on.
constexpr double kPowersOf10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8,
                                  1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

// Gathers all digits as one integer and divides by the power of ten for the decimals: "1.25"
// becomes 125 with two decimals, then 125 / 100. Fifteen digits stay below 2^53, so the integer
// converts to double exactly.
float readReal(const char* p, float defaultValue) {
    if (*p == '\0') return defaultValue;
    const bool negative = *p == '-';
    p += negative;
    std::uint64_t digits = 0;
    // -1 means no point seen yet, which keeps digits of the integer part from being counted as
    // decimals.
    int decimals = -1;
    for (;; ++p) {
        if (*p >= '0' && *p <= '9') {
            digits = digits * 10 + static_cast<unsigned>(*p - '0');
            // Adds one once the point has been passed and zero before it.
            decimals += decimals >= 0;
        } else if (*p == '.') {
            decimals = 0;
        } else {
            break;
        }
    }
    // Both exact doubles: one correctly rounded division.
    const double value = static_cast<double>(digits) / kPowersOf10[decimals < 0 ? 0 : decimals];
    return static_cast<float>(negative ? -value : value);
}

// The pair for n starts at offset 2 * n: 42 is found at offset 84.
constexpr char kPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Needs n below 100. Writes no terminator and returns the place after the pair, so calls can be
// chained.
char* twoDigits(char* out, std::uint32_t n) {
    std::memcpy(out, kPairs + 2 * n, 2);
    return out + 2;
}

// Digits written from the last, without a copy.
char* unsignedDigits(char* out, std::uint32_t n) { return number_text::appendUnsigned(out, n); }

// A float scaled by 10^decimals (decimals 1 or 6 at most 7) is exact in a
// double; rounded to nearest, ties to even, as printf does.
template <unsigned Unit>
bool roundedScaled(double value, std::uint32_t& whole) {
    const double scaled = value * Unit;
    // Written as a negated comparison so that NaN is turned away along with infinity and large
    // values. The bound keeps the cast defined and leaves room for rounding up by one without
    // wrapping.
    if (!(scaled < 4294967295.0)) return false;
    whole = static_cast<std::uint32_t>(scaled);
    const double fraction = scaled - whole;
    // A tie goes up only from an odd number. With Unit 1000000, 0.0078125 scales to 7812.5 and
    // stays 7812, while 0.0234375 scales to 23437.5 and becomes 23438.
    whole += fraction > 0.5 || (fraction == 0.5 && (whole & 1u));
    return true;
}

// "%.6f" of a float's value.
[[gnu::always_inline]] inline void fixed6(char* text, float f) {
    char* out = text;
    double value = f;
    // Tests the sign bit, not value < 0, so that negative zero keeps its minus sign as in printf.
    if (std::signbit(value)) {
        *out++ = '-';
        value = -value;
    }
    std::uint32_t whole;
    // From about 4294.967 upwards the scaled value no longer fits. The fallback starts again at
    // text with the signed f, overwriting any minus sign already written.
    if (!roundedScaled<1000000>(value, whole)) return writeFixed(text, f, 6);
    out = unsignedDigits(out, whole / 1000000);
    std::uint32_t rest = whole % 1000000;
    *out++ = '.';
    // Pairs keep the leading zeros of the decimals: a rest of 7812 is written as 00, 78, 12.
    out = twoDigits(out, rest / 10000);
    out = twoDigits(out, rest / 100 % 100);
    out = twoDigits(out, rest % 100);
    *out = '\0';
}

// "%.1f" of a float's value times 100 (exact in a double).
[[gnu::always_inline]] inline void fixed1Percent(char* text, float f) {
    char* out = text;
    std::uint32_t whole;
    // Scaling by 1000 gives tenths of a percent: 0.5 becomes 500 and reads "50.0". Negative values
    // and NaN fail the first test and go to the general writer.
    if (!(f >= 0.0f) || !roundedScaled<1000>(f, whole)) return writeFixed(text, f * 100.0, 1);
    out = unsignedDigits(out, whole / 10);
    *out++ = '.';
    *out++ = static_cast<char>('0' + whole % 10);
    *out = '\0';
}

// 10^(level/20) as the answers need it, for the latest level.
float amplitude(float levelDb) {
    // The starting pair is already a true one: all-zero bits are 0 dB, whose amplitude is 1.
    static std::uint32_t lastBits = 0;
    static float lastAmplitude = 1.0f;
    const auto bits = std::bit_cast<std::uint32_t>(levelDb);
    // One level is remembered, so channels with different levels asked in turn recompute each
    // time. Comparing bits makes -0.0 count as a new level, which costs a pow but gives the same
    // amplitude.
    if (bits != lastBits) {
        lastBits = bits;
        // The quotient is rounded to float before pow and the result again after it. Dropping
        // either rounding could change the last printed digits. -20 dB gives an exponent of -1 and
        // an amplitude of 0.1.
        lastAmplitude = static_cast<float>(std::pow(10.0, static_cast<double>(static_cast<float>(levelDb / 20.0))));
    }
    return lastAmplitude;
}

// Room for 64 channels; the unchecked ChannelPeak relies on the endpoint having no more.
float peaks[64];
// The last peak shown per slot, before gain and weighting; 0 means there is nothing to fall from.
float shownPeak[8];

// The fixed texts of the open device.
std::uint32_t textsOpens = 0;
char countText[16];
char rangeText[64];
// Counts the terminator too, so one memcpy of this length yields a finished string.
std::size_t rangeLength = 0;

// Rebuilds the count and range texts when the endpoint's open counter has moved since the last
// build. A change to the channel count or range without a new open would go unnoticed here.
void renewFixedTexts() {
    const AudioEndpoint& e = audioEndpoint;
    if (textsOpens == e.opens) return;
    textsOpens = e.opens;
    writeInt(countText, static_cast<std::int32_t>(e.meteringChannelCount));
    char* out = appendWord(rangeText, "min: ");
    out = appendGeneral(out, e.volumeMinDb);
    out = appendWord(out, ", max: ");
    out = appendGeneral(out, e.volumeMaxDb);
    out = appendWord(out, ", incr: ");
    out = appendGeneral(out, e.volumeIncrementDb);
    *out = '\0';
    rangeLength = static_cast<std::size_t>(out - rangeText) + 1;
}

}  // namespace

// Needs an open endpoint with both interfaces, a channel below the channel count and a slot below
// 8; nothing here tests them.
const char* ChannelPeak(std::size_t slot, const char* channelText, const char* weightingText, const char* decayText,
                        const char* gainText) {
    const auto channel = static_cast<std::uint32_t>(readInt(channelText, 0));
    const std::int32_t weighting = readInt(weightingText, 0);
    const float decay = readReal(decayText, 0.05f);
    const float gain = readReal(gainText, 1.0f);
    const AudioEndpoint& e = audioEndpoint;
    e.audioMeter->GetChannelsPeakValues(e.meteringChannelCount, peaks);
    const float peak = peaks[channel];
    float& prev = shownPeak[slot];
    // Works in double and rounds back to float at each step. The order of roundings is part of the
    // result, since the printed text is compared character by character.
    const float delta = static_cast<float>(static_cast<double>(peak) - prev);
    // With 0.8 shown last and a decay of 0.05, a peak of 0.3 shows as 0.75, while a peak of 0.78
    // is within one decay and shows as it is.
    const float shown = prev != 0.0f && -static_cast<double>(decay) > delta
                            ? static_cast<float>(static_cast<double>(prev) - decay)
                            : peak;
    // Stored before gain and weighting, so changing those settings between calls does not disturb
    // the fall-off.
    prev = shown;
    float value = static_cast<float>(static_cast<double>(static_cast<float>(shown * 100.0)) * gain);
    if (weighting != 0) {
        BOOL mute = 0;
        e.endpointVolume->GetMute(&mute);
        float level = 0.0f;
        // A muted endpoint gives 0 whatever its level, so the level is fetched only when it will
        // be used.
        if (mute == 0) e.endpointVolume->GetChannelVolumeLevel(channel, &level);
        value = mute != 0 ? 0.0f : static_cast<float>(static_cast<double>(amplitude(level)) * value);
    }
    fixed6(text, value);
    return text;
}

const char* SystemVolume(const char* channelText, const char* untaperText) {
    const auto channel = static_cast<std::uint32_t>(readInt(channelText, 0));
    const float untaper = readReal(untaperText, 1.0f);
    float level = 0.0f;
    audioEndpoint.endpointVolume->GetChannelVolumeLevel(channel, &level);
    const float a = amplitude(level);
    // An exponent of 1 skips pow. At -20 dB an untaper of 0.5 raises 0.1 to about 0.3162, which
    // reads "31.6".
    fixed1Percent(text, untaper == 1.0f ? a : static_cast<float>(std::pow(static_cast<double>(a), static_cast<double>(untaper))));
    return text;
}

const char* SystemMute() {
    BOOL mute = 0;
    audioEndpoint.endpointVolume->GetMute(&mute);
    text[0] = mute != 0 ? '1' : '0';
    text[1] = '\0';
    return text;
}

const char* ChannelCount() {
    renewFixedTexts();
    // Copies the whole array at a fixed size, terminator included, so no length has to be kept.
    std::memcpy(text, countText, sizeof countText);
    return text;
}

const char* HardwareFlags() {
    DWORD mask = 0;
    audioEndpoint.audioMeter->QueryHardwareSupport(&mask);
    *unsignedDigits(text, mask) = '\0';
    return text;
}

const char* VolumeRange() {
    renewFixedTexts();
    std::memcpy(text, rangeText, rangeLength);
    return text;
}

namespace whole {
namespace {

// Hides the outer array of the same name within this namespace; its size is the channel limit
// ChannelPeak tests below.
float peaks[64];
// Kept apart from the outer history: when both paths answer the same round, a shared one would
// decay twice.
float shownPeak[kCallerSlots];

// Only the default settings take the whole paths.
bool usual() { return !followingDefaultDevice() && meterReading == MeterReading::Endpoint; }

}  // namespace

const char* ChannelPeak(PluginInstance* instance, const char* channelText, const char* weightingText,
                        const char* decayText, const char* gainText) {
    const AudioEndpoint& e = audioEndpoint;
    // A device with more channels than the array holds goes to the module, before anything is
    // written to peaks.
    if (!usual() || e.meteringChannelCount > std::size(peaks)) [[unlikely]]
        return ::ChannelPeak(instance, channelText, weightingText, decayText, gainText);
    if (!instance) return ChannelPeakQuery.errorText;
    char* out = renewResultText(instance);
    const std::size_t slot = slotIndexOf(instance);
    // A negative channel turns into a huge unsigned number, so the single comparison with the
    // channel count rejects it too.
    const auto channel = static_cast<std::uint32_t>(readInt(channelText, 0));
    const std::int32_t weighting = readInt(weightingText, 0);
    const float decay = readReal(decayText, 0.05f);
    const float gain = readReal(gainText, 1.0f);
    if (channel >= e.meteringChannelCount) {
        writeText(out, "Bad channel ID");
        return out;
    }
    // Comes after the range test, so a channel the device lacks is reported as a bad ID even when
    // it is also past this limit.
    if (channel >= kPeakChannels) {
        writeText(out, channel_peak::kTooManyChannels);
        return out;
    }
    // A failed read returns before the history is touched, so the next good peak falls from the
    // last one shown.
    if (!e.audioMeter || FAILED(e.audioMeter->GetChannelsPeakValues(e.meteringChannelCount, peaks))) {
        writeText(out, ChannelPeakQuery.errorText);
        return out;
    }
    float shown = peaks[channel];
    // An instance whose slot lies beyond the table gets the bare peak, without fall-off.
    if (slot < kCallerSlots) {
        float& prev = shownPeak[slot];
        const float delta = static_cast<float>(static_cast<double>(shown) - prev);
        if (prev != 0.0f && -static_cast<double>(decay) > delta) shown = static_cast<float>(static_cast<double>(prev) - decay);
        prev = shown;
    }
    float value = static_cast<float>(static_cast<double>(static_cast<float>(shown * 100.0)) * gain);
    // Without a volume interface the peak is answered unweighted instead of as an error.
    if (weighting != 0 && e.endpointVolume) {
        BOOL mute = 0;
        e.endpointVolume->GetMute(&mute);
        float level = 0.0f;
        if (mute == 0) e.endpointVolume->GetChannelVolumeLevel(channel, &level);
        value = mute != 0 ? 0.0f : static_cast<float>(static_cast<double>(amplitude(level)) * value);
    }
    fixed6(out, value);
    return out;
}

const char* SystemVolume(PluginInstance* instance, const char* channelText, const char* untaperText) {
    if (!usual()) [[unlikely]]
        return ::SystemVolume(instance, channelText, untaperText);
    if (!instance) return SystemVolumeQuery.errorText;
    char* out = renewResultText(instance);
    const auto channel = static_cast<std::uint32_t>(readInt(channelText, 0));
    const float untaper = readReal(untaperText, 1.0f);
    const AudioEndpoint& e = audioEndpoint;
    float level = 0.0f;
    // The channel is not checked against the count here; one the endpoint does not know shows up
    // as a failed call and gives the error text.
    if (!e.endpointVolume || FAILED(e.endpointVolume->GetChannelVolumeLevel(channel, &level))) {
        writeText(out, SystemVolumeQuery.errorText);
        return out;
    }
    const float a = amplitude(level);
    fixed1Percent(out, untaper == 1.0f ? a : static_cast<float>(std::pow(static_cast<double>(a), static_cast<double>(untaper))));
    return out;
}

const char* SystemMute(PluginInstance* instance) {
    if (!usual()) [[unlikely]]
        return ::SystemMute(instance);
    if (!instance) return SystemMuteQuery.errorText;
    char* out = renewResultText(instance);
    const AudioEndpoint& e = audioEndpoint;
    BOOL mute = 0;
    if (!e.endpointVolume || FAILED(e.endpointVolume->GetMute(&mute))) {
        writeText(out, SystemMuteQuery.errorText);
        return out;
    }
    out[0] = mute != 0 ? '1' : '0';
    out[1] = '\0';
    return out;
}

const char* ChannelCount(PluginInstance* instance) {
    if (!usual()) [[unlikely]]
        return ::ChannelCount(instance);
    if (!instance) return ChannelCountQuery.errorText;
    char* out = renewResultText(instance);
    // Written afresh from the endpoint's field, not from the cached countText, and with no
    // interface call that could fail.
    writeInt(out, static_cast<std::int32_t>(audioEndpoint.meteringChannelCount));
    return out;
}

const char* HardwareFlags(PluginInstance* instance) {
    if (!usual()) [[unlikely]]
        return ::HardwareFlags(instance);
    if (!instance) return HardwareFlagsQuery.errorText;
    char* out = renewResultText(instance);
    const AudioEndpoint& e = audioEndpoint;
    DWORD mask = 0;
    if (!e.audioMeter || FAILED(e.audioMeter->QueryHardwareSupport(&mask))) {
        writeText(out, HardwareFlagsQuery.errorText);
        return out;
    }
    *unsignedDigits(out, mask) = '\0';
    return out;
}

const char* VolumeRange(PluginInstance* instance) {
    if (!usual()) [[unlikely]]
        return ::VolumeRange(instance);
    if (!instance) return VolumeRangeQuery.errorText;
    char* out = renewResultText(instance);
    renewFixedTexts();
    std::memcpy(out, rangeText, rangeLength);
    return out;
}

}  // namespace whole

// Clears both fall-off histories. The amplitude and fixed-text caches can stay, as they are
// checked against the level and the open counter on each use.
void reset() {
    for (float& p : shownPeak) p = 0.0f;
    for (float& p : whole::shownPeak) p = 0.0f;
}

// Returns an empty string when every round agrees, otherwise a description of the first
// difference. The inputs follow from the seed, so a reported round can be reached again.
std::string agreeingWithTheModule(FakePlatform& platform, PluginInstance* instance, unsigned seed, int rounds) {
    std::mt19937 random(seed);
    auto uniform = [&random](double low, double high) {
        return std::uniform_real_distribution<double>(low, high)(random);
    };
    auto below = [&random](unsigned n) { return static_cast<unsigned>(random() % n); };
    // Parameter texts: the usual ones and random short decimals.
    char decimals[4][32];
    // `which` picks the buffer, so the decay, gain and untaper texts of one round can exist side
    // by side.
    auto realText = [&](int which) -> const char* {
        static const char* const usual[] = {"", "0", "1", "2", "0.05", "0.1", "0.5", "1.5", "-1", "10"};
        if (below(2) == 0) return usual[below(std::size(usual))];
        // The width pads with zeros and does not cut: width 2 with 7 gives "07", with 1234 all
        // four digits. The result stays well within the 15 digits readReal accepts.
        std::snprintf(decimals[which], sizeof decimals[which], "%s%u.%0*u", below(8) == 0 ? "-" : "",
                      below(20), static_cast<int>(1 + below(4)), below(10000));
        return decimals[which];
    };
    // Must not be zero, because below() divides by it when the channel is drawn.
    const unsigned channels = platform.meter.channelCount;
    // The module's own history is not cleared here, so the instance should have shown no peak
    // before the first round.
    reset();
    for (int round = 0; round < rounds; ++round) {
        // About one peak in eight is exactly zero, which exercises the case where the next round
        // has nothing to fall from.
        for (float& p : platform.meter.peaks) p = below(8) == 0 ? 0.0f : static_cast<float>(uniform(0.0, 1.0));
        for (float& l : platform.volume.levelsDb)
            l = below(4) == 0 ? static_cast<float>(-0.375 * below(257)) : static_cast<float>(uniform(-96.0, 6.0));
        platform.volume.mute = below(6) == 0;
        platform.meter.hardwareMask = below(8);

        char channel[12];
        // Drawn from the existing channels, since the unchecked functions index with it directly;
        // the bad-channel answers are therefore not compared.
        std::snprintf(channel, sizeof channel, "%u", below(channels));
        const char* weighting = below(2) == 0 ? "0" : "1";
        const char* decay = realText(0);
        const char* gain = realText(1);
        const char* untaper = below(3) == 0 ? realText(2) : "";
        // The answers are held as strings because the functions reuse their buffers; each text is
        // copied before the next call overwrites it.
        struct Answers {
            const char* query;
            std::string ours, floor, whole;
        } answers[] = {
            {"ChannelPeak", ::ChannelPeak(instance, channel, weighting, decay, gain),
             ChannelPeak(0, channel, weighting, decay, gain), whole::ChannelPeak(instance, channel, weighting, decay, gain)},
            {"SystemVolume", ::SystemVolume(instance, channel, untaper), SystemVolume(channel, untaper),
             whole::SystemVolume(instance, channel, untaper)},
            {"SystemMute", ::SystemMute(instance), SystemMute(), whole::SystemMute(instance)},
            {"ChannelCount", ::ChannelCount(instance), ChannelCount(), whole::ChannelCount(instance)},
            {"HardwareFlags", ::HardwareFlags(instance), HardwareFlags(), whole::HardwareFlags(instance)},
            {"VolumeRange", ::VolumeRange(instance), VolumeRange(), whole::VolumeRange(instance)},
        };
        for (const Answers& a : answers)
            if (a.ours != a.floor || a.ours != a.whole)
                return std::string(a.query) + " round " + std::to_string(round) + " (channel " + channel +
                       ", weighting " + weighting + ", decay '" + decay + "', gain '" + gain + "', untaper '" +
                       untaper + "'): module '" + a.ours + "', floor '" + a.floor + "', whole path '" + a.whole + "'";
    }
    return {};
}

}  // namespace floors
