#include "platform/standin/pulse_sample_stream.h"

#include <pulse/proplist.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/standin/pulse_device.h"

namespace pulse_backend {

namespace {

// The ring holds this much; a reader that reads less often loses the oldest.
constexpr unsigned kRingMs = 2000;
// The fragments asked of the server. 50 ms (20 wake-ups a second) cost
// PulseAudio no more than the meter stream, and PipeWire, whose graph then
// runs in larger steps, next to nothing; 25 ms cost PulseAudio twice the
// meter stream (scripts/bench-meter). Well within the quiet time of the
// capture meter (kCaptureQuietMs), after which no delivery reads as silence.
constexpr unsigned kFragmentMs = 50;

PulseSampleStream* self(void* userdata) { return static_cast<PulseSampleStream*>(userdata); }

template <auto callback>
constexpr auto sampleGuarded = guarded<callback, PulseSampleStream>;

}  // namespace

PulseSampleStream::PulseSampleStream(PulseDevice& device, PulseConnection& connection, const MeterSource& source)
    : device_(device), connection_(connection), source_(source), rate_(source.sampleSpec.rate),
      channels_(source.sampleSpec.channels) {}

PulseSampleStream* PulseSampleStream::open(PulseDevice& device, PulseConnection& connection,
                                           const MeterSource& source) {
    if (!connection.loop() || source.sampleSpec.channels == 0 || source.sampleSpec.rate == 0) return nullptr;
    auto* stream = new (std::nothrow) PulseSampleStream(device, connection, source);
    if (!stream) return nullptr;
    device.addRef();
    stream->capacity_ = static_cast<std::size_t>(stream->rate_) * kRingMs / 1000;
    stream->ring_ = static_cast<float*>(std::calloc(stream->capacity_ * stream->channels_, sizeof(float)));
    if (!stream->ring_ || !device.hostSamples(stream)) {
        stream->release();
        return nullptr;
    }
    return stream;
}

bool PulseSampleStream::connect() {
    pa_sample_spec sampleSpec = source_.sampleSpec;
    sampleSpec.format = PA_SAMPLE_FLOAT32NE;
    pa_proplist* properties = pa_proplist_new();
    if (!properties) return false;
    pa_proplist_sets(properties, PA_PROP_MEDIA_NAME, "Sondrel capture meter");
    stream_ = pa_stream_new_with_proplist(connection_.context(), "Sondrel capture meter", &sampleSpec, &source_.map,
                                          properties);
    pa_proplist_free(properties);
    if (!stream_) return false;
    pa_stream_set_state_callback(stream_, sampleGuarded<&PulseSampleStream::onState>, this);
    pa_stream_set_read_callback(stream_, sampleGuarded<&PulseSampleStream::onRead>, this);
    pa_buffer_attr attributes;
    std::memset(&attributes, 0xff, sizeof attributes);  // (uint32_t)-1: the server's choice
    attributes.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(kFragmentMs * 1000, &sampleSpec));
    // Stay on this source; a sink's monitor lets the sink suspend as if
    // nobody listened.
    auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    if (!source_.keepsAwake) flags = static_cast<pa_stream_flags_t>(flags | PA_STREAM_DONT_INHIBIT_AUTO_SUSPEND);
    return pa_stream_connect_record(stream_, source_.name.c_str(), &attributes, flags) >= 0;
}

void PulseSampleStream::disconnect() {
    if (!stream_) return;
    endRecordStream(stream_);
}

PulseSampleStream::~PulseSampleStream() { std::free(ring_); }

void PulseSampleStream::release() {
    if (ring_) device_.leaveSamples(this);  // ends the record stream
    PulseDevice& device = device_;
    delete this;
    device.release();
}

HRESULT PulseSampleStream::start() {
    if (const HRESULT s = state(); FAILED(s)) return s;
    std::lock_guard<std::mutex> lock(ringMutex_);
    first_ = count_ = 0;
    lost_ = false;
    started_ = true;
    return S_OK;
}

HRESULT PulseSampleStream::state() const {
    if (FAILED(device_.state()) || failed_.load(std::memory_order_acquire)) return AUDCLNT_E_DEVICE_INVALIDATED;
    return S_OK;
}

unsigned PulseSampleStream::take(float* out, unsigned most, bool* gap) {
    std::lock_guard<std::mutex> lock(ringMutex_);
    const std::size_t frames = std::min<std::size_t>(most, count_);
    for (std::size_t i = 0; i < frames; ++i) {
        const std::size_t at = (first_ + i) % capacity_;
        std::memcpy(out + i * channels_, ring_ + at * channels_, channels_ * sizeof(float));
    }
    first_ = (first_ + frames) % capacity_;
    count_ -= frames;
    if (gap) *gap = lost_;
    lost_ = false;
    return static_cast<unsigned>(frames);
}

// On the server thread: frames (null: a hole, read as silence) into the
// ring, the oldest dropped when it is full.
void PulseSampleStream::put(const float* samples, std::size_t frames) {
    std::lock_guard<std::mutex> lock(ringMutex_);
    if (!started_) return;
    for (std::size_t i = 0; i < frames; ++i) {
        if (count_ == capacity_) {
            first_ = (first_ + 1) % capacity_;
            --count_;
            lost_ = true;
        }
        float* to = ring_ + ((first_ + count_) % capacity_) * channels_;
        if (samples)
            std::memcpy(to, samples + i * channels_, channels_ * sizeof(float));
        else
            std::fill(to, to + channels_, 0.0f);
        ++count_;
    }
}

void PulseSampleStream::onState(pa_stream* stream, void* userdata) {
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) self(userdata)->failed_.store(true, std::memory_order_release);
}

void PulseSampleStream::onRead(pa_stream* stream, std::size_t, void* userdata) {
    PulseSampleStream* s = self(userdata);
    const std::size_t frameBytes = s->channels_ * sizeof(float);
    while (pa_stream_readable_size(stream) > 0) {
        const void* data = nullptr;
        std::size_t bytes = 0;
        if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
        s->put(static_cast<const float*>(data), bytes / frameBytes);
        pa_stream_drop(stream);
    }
}

}  // namespace pulse_backend
