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
constexpr double kIntegerScale = 1.0 / 2147483648.0;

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
    quiet();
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

template <class Read>
void SampleLevels::addFrames(const BYTE* data, std::uint32_t frames, Read read) {
    const unsigned channels = format_.channels;
    const unsigned step = format_.frameBytes / channels;
    while (frames > 0) {
        std::uint32_t run = periodFrames_ - partialFrames_;
        if (run > frames) run = frames;
        for (unsigned c = 0; c < channels; ++c) {
            const BYTE* p = data + c * step;
            float peak = peaks_[c];
            double sum = partial_[c];
            for (std::uint32_t i = 0; i < run; ++i, p += format_.frameBytes) {
                const double x = read(p);
                const auto magnitude = static_cast<float>(std::fabs(x));
                if (magnitude > peak) peak = magnitude;
                sum += x * x;
            }
            peaks_[c] = peak;
            partial_[c] = sum;
            fresh_[c] = true;
        }
        data += static_cast<std::size_t>(run) * format_.frameBytes;
        frames -= run;
        partialFrames_ += run;
        if (partialFrames_ == periodFrames_) endPeriod();
    }
}

void SampleLevels::add(const BYTE* data, std::uint32_t frames) {
    if (!sums_ || !data) return;
    const std::uint32_t mask = format_.validMask;
    auto integer = [mask](std::int32_t v) {
        return static_cast<double>(static_cast<std::int32_t>(static_cast<std::uint32_t>(v) & mask)) * kIntegerScale;
    };
    switch (format_.kind) {
        case SampleKind::Float32:
            addFrames(data, frames, [](const BYTE* p) {
                float x;
                std::memcpy(&x, p, sizeof x);
                return static_cast<double>(x);
            });
            break;
        case SampleKind::Int16: addFrames(data, frames, [&](const BYTE* p) { return integer(readInt16(p)); }); break;
        case SampleKind::Int24: addFrames(data, frames, [&](const BYTE* p) { return integer(readInt24(p)); }); break;
        case SampleKind::Int32: addFrames(data, frames, [&](const BYTE* p) { return integer(readInt32(p)); }); break;
    }
}

void SampleLevels::addSilence(std::uint64_t frames) {
    if (!sums_) return;
    // Beyond a whole window the ring is only zeros.
    const std::uint64_t most = windowFrames() + periodFrames_;
    if (frames > most) frames = most;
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
