// What a mixer's level meter does, for comparison with the module's meter:
// records the default sink's monitor, every channel, with the server's peak
// detection at 40 readings a second, and keeps the latest peaks, until
// SIGTERM or SIGINT.
//   sondrel_meter_reference
#include <pulse/pulseaudio.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

constexpr unsigned kReadingsPerSecond = 40;

// Global so that fail can stop the loop from inside a callback.
pa_mainloop* loop = nullptr;
pa_stream* stream = nullptr;
float latest[PA_CHANNELS_MAX];
volatile std::sig_atomic_t stopping = 0;

// Quitting makes the next prepare, poll or dispatch in main answer a negative number, which breaks
// the loop. As `stopping` is still 0 then, the program exits with 1.
void fail(const char* what) {
    std::fprintf(stderr, "sondrel_meter_reference: %s\n", what);
    pa_mainloop_quit(loop, 1);
}

void onRead(pa_stream* s, std::size_t, void*) {
    const void* data = nullptr;
    std::size_t bytes = 0;
    while (pa_stream_readable_size(s) > 0) {
        // Zero bytes mean an empty buffer, and there is nothing to drop. Null data with a size is
        // a hole in the recording: the copy is skipped, but the drop below must still happen or
        // the loop would meet the same hole again.
        if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0) return;
        if (data) {
            // Only the end of a fragment longer than `latest` is kept. With 32 channels at most,
            // `latest` holds 128 bytes, so of 200 bytes the copy starts at byte 72.
            const std::size_t n = bytes < sizeof latest ? bytes : sizeof latest;
            std::memcpy(latest, static_cast<const char*>(data) + bytes - n, n);
        }
        pa_stream_drop(s);
    }
}

void onSink(pa_context* c, const pa_sink_info* info, int eol, void*) {
    // The server answers a query by name with the sink and then a closing call whose eol is not 0.
    // The test of `stream` keeps a second answer from opening another stream.
    if (eol != 0 || stream) return;
    if (!info) return fail("no default sink");
    pa_sample_spec format;
    format.format = PA_SAMPLE_FLOAT32NE;
    // With peak detection each sample is the peak of its span: a sink at 48000 Hz gives one
    // reading for every 1200 frames.
    format.rate = kReadingsPerSecond;
    format.channels = info->sample_spec.channels;
    stream = pa_stream_new(c, "level meter (reference)", &format, &info->channel_map);
    if (!stream) return fail("no stream");
    pa_stream_set_read_callback(stream, onRead, nullptr);
    pa_buffer_attr attributes;
    // All bits set is the value that leaves a field to the server; only fragsize is then chosen.
    // For stereo floats one reading is 2 * 4 = 8 bytes.
    std::memset(&attributes, 0xff, sizeof attributes);
    attributes.fragsize = static_cast<std::uint32_t>(pa_frame_size(&format));  // one reading
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_PEAK_DETECT | PA_STREAM_ADJUST_LATENCY |
                                                      PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(stream, info->monitor_source_name, &attributes, flags) < 0) fail("no connection");
}

void onServer(pa_context* c, const pa_server_info* info, void*) {
    if (!info || !info->default_sink_name) return fail("no server information");
    // Gives up only this program's reference to the operation; the callback still comes.
    pa_operation_unref(pa_context_get_sink_info_by_name(c, info->default_sink_name, onSink, nullptr));
}

void onContext(pa_context* c, void*) {
    const pa_context_state_t state = pa_context_get_state(c);
    if (state == PA_CONTEXT_READY) pa_operation_unref(pa_context_get_server_info(c, onServer, nullptr));
    // The states on the way to ready count as good, so only a failed or ended connection gets
    // here.
    if (!PA_CONTEXT_IS_GOOD(state)) fail("the server connection failed");
}

}  // namespace

int main(int argc, char**) {
    if (argc != 1) {
        std::fprintf(stderr, "usage: sondrel_meter_reference\n");
        return 2;
    }
    struct sigaction action {};
    action.sa_handler = [](int) { stopping = 1; };
    sigaction(SIGTERM, &action, nullptr);  // no SA_RESTART: the poll ends
    sigaction(SIGINT, &action, nullptr);
    loop = pa_mainloop_new();
    pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "sondrel meter reference");
    pa_context_set_state_callback(context, onContext, nullptr);
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        std::fprintf(stderr, "sondrel_meter_reference: no server\n");
        return 1;
    }
    // A signal ends the poll; the loop then sees `stopping`.
    while (!stopping) {
        if (pa_mainloop_prepare(loop, -1) < 0 || pa_mainloop_poll(loop) < 0 || pa_mainloop_dispatch(loop) < 0) break;
    }
    if (stream) pa_stream_unref(stream);
    // Disconnecting changes the state to terminated, which would call onContext and report a
    // failure on a normal exit.
    pa_context_set_state_callback(context, nullptr, nullptr);
    pa_context_disconnect(context);
    pa_context_unref(context);
    pa_mainloop_free(loop);
    return stopping ? 0 : 1;
}
