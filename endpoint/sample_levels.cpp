#include "endpoint/sample_levels.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// The ring's periods per window: enough that the window moves in small
// steps, few enough that a read sums them at once.
constexpr unsigned kPeriodsPerWindow = 64;

// An integer sample left-justified in 32 bits (its sign at the top), and the
// factor that makes full scale 1.
constexpr float kIntegerScale = 1.0f / 2147483648.0f;

// Samples summed at a time in float; each block's sums go on in double, so
// that a lane sums at most kBlockSamples / 16 squares in float.
constexpr unsigned kBlockSamples = 1024;
// Four floats in a vector register (SSE2 on both targets; another
// processor's compiler makes what it can of them).
using Floats4 = float __attribute__((vector_size(16)));
using Ints4 = std::int32_t __attribute__((vector_size(16)));
// The lanes of a block: a multiple of four and of the channel count, at
// least 16 (four vectors in flight); at most 4 x 31 for 31 channels.
constexpr unsigned kMostLanes = 128;
unsigned lanesFor(unsigned channels) {
    unsigned lanes = channels % 4 == 0 ? channels : channels % 2 == 0 ? 2 * channels : 4 * channels;
    while (lanes < 16) lanes *= 2;
    return lanes;
}

std::int32_t readInt16(const BYTE* p) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) << 16 | static_cast<std::uint32_t>(p[1]) << 24);
}
std::int32_t readInt24(const BYTE* p) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) << 8 | static_cast<std::uint32_t>(p[1]) << 16 |
                                     static_cast<std::uint32_t>(p[2]) << 24);
}
std::int32_t readInt32(const BYTE* p) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                                     static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24);
}

// Each lane's largest magnitude and sum of squares of count float samples
// (whole frames): lane j takes the samples j, j + lanes, j + 2 lanes...
// With lanes a multiple of the channel count every lane holds one channel,
// and the lanes are independent, four to a vector register, so the loop
// runs at the processor's throughput, not at one addition's latency.
// kVectors: lanes / 4 where the compiler may keep them in registers, 0 for
// any other count.
struct LaneSums {
    float peak[kMostLanes];
    float sum[kMostLanes];
};

template <unsigned kVectors>
void sumLanes(const BYTE* bytes, std::size_t count, unsigned lanes, LaneSums& out) {
    const unsigned vectors = kVectors != 0 ? kVectors : lanes / 4;
    constexpr unsigned kRoom = kVectors != 0 ? kVectors : kMostLanes / 4;
    Floats4 peak[kRoom];
    Floats4 sum[kRoom];
    for (unsigned k = 0; k < vectors; ++k) peak[k] = sum[k] = Floats4{};
    const Ints4 magnitudeBits = {0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF};
    std::size_t i = 0;
    for (; i + 4 * vectors <= count; i += 4 * vectors)
#pragma GCC unroll 8
        for (unsigned k = 0; k < vectors; ++k) {
            Floats4 x;
            std::memcpy(&x, bytes + (i + 4 * k) * sizeof(float), sizeof x);
            const auto magnitude = reinterpret_cast<Floats4>(reinterpret_cast<Ints4>(x) & magnitudeBits);
            peak[k] = magnitude > peak[k] ? magnitude : peak[k];
            sum[k] += x * x;
        }
    std::memcpy(out.peak, peak, 16 * vectors);
    std::memcpy(out.sum, sum, 16 * vectors);
    // The last frames, fewer than the lanes, one sample at a time.
    for (unsigned j = 0; i + j < count; ++j) {
        float x;
        std::memcpy(&x, bytes + (i + j) * sizeof(float), sizeof x);
        const float magnitude = std::fabs(x);
        if (magnitude > out.peak[j]) out.peak[j] = magnitude;
        out.sum[j] += x * x;
    }
}

// count integer samples of the format as floats at full scale 1: exact up
// to 24 valid bits; more round to the nearest float, as the magnitude of the
// exact value would.
void toFloats(const SampleFormat& format, const BYTE* data, std::size_t count, float* out) {
    const std::uint32_t mask = format.validMask;
    auto scaled = [mask](std::int32_t v) {
        return static_cast<float>(static_cast<std::int32_t>(static_cast<std::uint32_t>(v) & mask)) * kIntegerScale;
    };
    switch (format.kind) {
        case SampleKind::Int16:
            for (std::size_t i = 0; i < count; ++i) out[i] = scaled(readInt16(data + 2 * i));
            break;
        case SampleKind::Int24:
            for (std::size_t i = 0; i < count; ++i) out[i] = scaled(readInt24(data + 3 * i));
            break;
        case SampleKind::Int32:
            for (std::size_t i = 0; i < count; ++i) out[i] = scaled(readInt32(data + 4 * i));
            break;
        case SampleKind::Float32: break;
    }
}

unsigned containerBytes(SampleKind kind) {
    switch (kind) {
        case SampleKind::Int16: return 2;
        case SampleKind::Int24: return 3;
        case SampleKind::Float32:
        case SampleKind::Int32: return 4;
    }
    return 0;
}

}  // namespace

bool readSampleFormat(const WAVEFORMATEX* format, SampleFormat& out) {
    if (!format) return false;
    WORD tag = format->wFormatTag;
    const unsigned container = format->wBitsPerSample;
    unsigned valid = container;
    if (tag == WAVE_FORMAT_EXTENSIBLE) {
        if (format->cbSize < sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX)) return false;
        WAVEFORMATEXTENSIBLE extensible;
        std::memcpy(&extensible, format, sizeof extensible);
        if (extensible.SubFormat == kSubtypePcm)
            tag = WAVE_FORMAT_PCM;
        else if (extensible.SubFormat == kSubtypeIeeeFloat)
            tag = WAVE_FORMAT_IEEE_FLOAT;
        else
            return false;
        if (extensible.Samples.wValidBitsPerSample != 0) valid = extensible.Samples.wValidBitsPerSample;
    }
    SampleFormat f;
    if (tag == WAVE_FORMAT_IEEE_FLOAT && container == 32 && valid == 32)
        f.kind = SampleKind::Float32;
    else if (tag == WAVE_FORMAT_PCM && container == 16)
        f.kind = SampleKind::Int16;
    else if (tag == WAVE_FORMAT_PCM && container == 24)
        f.kind = SampleKind::Int24;
    else if (tag == WAVE_FORMAT_PCM && container == 32)
        f.kind = SampleKind::Int32;
    else
        return false;
    if (valid == 0 || valid > container) return false;
    f.validMask = 0xFFFFFFFFu << (32 - valid);
    f.channels = format->nChannels;
    f.frameBytes = format->nBlockAlign;
    f.rate = format->nSamplesPerSec;
    if (f.channels < 1 || f.channels > kMaxStreamChannels || f.rate == 0) return false;
    if (f.frameBytes != f.channels * containerBytes(f.kind)) return false;
    out = f;
    return true;
}

bool SampleLevels::prepare(const SampleFormat& format, unsigned windowMs) {
    release();
    std::uint64_t window = (static_cast<std::uint64_t>(format.rate) * windowMs + 500) / 1000;
    if (window == 0) window = 1;
    const std::uint64_t periodFrames = (window + kPeriodsPerWindow - 1) / kPeriodsPerWindow;
    const auto periods = static_cast<unsigned>((window + periodFrames - 1) / periodFrames);
    auto* sums = static_cast<double*>(std::calloc(static_cast<std::size_t>(periods) * format.channels, sizeof(double)));
    if (!sums) return false;
    quiet_ = false;
    quiet();
    silentFrames_ = 0;
    for (double& sum : partial_) sum = 0.0;
    partialFrames_ = next_ = filled_ = 0;
    format_ = format;
    sums_ = sums;
    periods_ = periods;
    periodFrames_ = static_cast<std::uint32_t>(periodFrames);
    return true;
}

void SampleLevels::release() {
    std::free(sums_);
    sums_ = nullptr;
}

void SampleLevels::endPeriod() {
    const unsigned channels = format_.channels;
    double* ring = sums_ + static_cast<std::size_t>(next_) * channels;
    for (unsigned c = 0; c < channels; ++c) {
        ring[c] = partial_[c];
        partial_[c] = 0.0;
    }
    partialFrames_ = 0;
    next_ = next_ + 1 == periods_ ? 0 : next_ + 1;
    if (filled_ < periods_) ++filled_;
}

void SampleLevels::addRun(const BYTE* data, std::uint32_t frames) {
    const unsigned channels = format_.channels;
    const std::uint32_t blockFrames = kBlockSamples / channels;
    float block[kBlockSamples];
    while (frames > 0) {
        const std::uint32_t n = frames < blockFrames ? frames : blockFrames;
        const std::size_t samples = static_cast<std::size_t>(n) * channels;
        if (format_.kind == SampleKind::Float32) {
            accumulate(data, samples);
        } else {
            toFloats(format_, data, samples, block);
            accumulate(block, samples);
        }
        data += static_cast<std::size_t>(n) * format_.frameBytes;
        frames -= n;
    }
    for (unsigned c = 0; c < channels; ++c) fresh_[c] = true;
}

void SampleLevels::accumulate(const void* samples, std::size_t count) {
    const unsigned channels = format_.channels;
    const unsigned lanes = lanesFor(channels);
    LaneSums sums;
    const auto* bytes = static_cast<const BYTE*>(samples);
    switch (lanes) {
        case 16: sumLanes<4>(bytes, count, lanes, sums); break;
        case 24: sumLanes<6>(bytes, count, lanes, sums); break;
        case 32: sumLanes<8>(bytes, count, lanes, sums); break;
        default: sumLanes<0>(bytes, count, lanes, sums); break;
    }
    for (unsigned j = 0, c = 0; j < lanes; ++j, c = c + 1 == channels ? 0 : c + 1) {
        if (sums.peak[j] > peaks_[c]) peaks_[c] = sums.peak[j];
        partial_[c] += static_cast<double>(sums.sum[j]);
    }
}

void SampleLevels::add(const BYTE* data, std::uint32_t frames) {
    if (!sums_ || !data) return;
    quiet_ = false;
    silentFrames_ = 0;
    while (frames > 0) {
        std::uint32_t run = periodFrames_ - partialFrames_;
        if (run > frames) run = frames;
        addRun(data, run);
        data += static_cast<std::size_t>(run) * format_.frameBytes;
        frames -= run;
        partialFrames_ += run;
        if (partialFrames_ == periodFrames_) endPeriod();
    }
}

void SampleLevels::addSilence(std::uint64_t frames) {
    if (!sums_) return;
    // Beyond a whole window the ring is only zeros.
    const std::uint64_t most = windowFrames() + periodFrames_;
    // Quiet, and silent for a whole window already: nothing changes.
    if (quiet_ && silentFrames_ >= most) return;
    if (frames > most) frames = most;
    silentFrames_ += frames;
    for (unsigned c = 0; c < format_.channels; ++c) fresh_[c] = true;
    while (frames > 0) {
        std::uint64_t run = periodFrames_ - partialFrames_;
        if (run > frames) run = frames;
        frames -= run;
        partialFrames_ += static_cast<std::uint32_t>(run);
        if (partialFrames_ == periodFrames_) endPeriod();
    }
}

float SampleLevels::takePeak(unsigned channel) {
    if (channel >= format_.channels) return 0.0f;
    if (fresh_[channel]) {
        taken_[channel] = peaks_[channel];
        peaks_[channel] = 0.0f;
        fresh_[channel] = false;
    }
    return taken_[channel];
}

void SampleLevels::quiet() {
    if (quiet_) return;
    quiet_ = true;
    for (unsigned c = 0; c < kMaxStreamChannels; ++c) {
        peaks_[c] = taken_[c] = 0.0f;
        fresh_[c] = false;
    }
}

float SampleLevels::rms(unsigned channel) const {
    if (!sums_ || channel >= format_.channels) return 0.0f;
    const std::uint64_t frames = static_cast<std::uint64_t>(filled_) * periodFrames_ + partialFrames_;
    if (frames == 0) return 0.0f;
    double sum = partial_[channel];
    for (unsigned i = 0; i < filled_; ++i) sum += sums_[static_cast<std::size_t>(i) * format_.channels + channel];
    return static_cast<float>(std::sqrt(sum / static_cast<double>(frames)));
}
