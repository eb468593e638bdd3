// A witness of the server beside the module in the live tests: one client
// connection, made at start and kept, that records what the server tells
// its clients. Each line it writes starts with the milliseconds since it
// started:
//   ready default=SINK                  connected and subscribed
//   heard default=SINK                  after a server event, the default read then
//   heard input                         a sink input came, changed or went
//   asked default=SINK playing=SINK,... for each line on stdin: asked again over
//                                       the same connection (the sinks with an
//                                       uncorked input)
// It ends at the end of its input, or with 1 when the connection fails.
#include <pulse/mainloop.h>
#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/subscribe.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdint>
#include <map>
#include <set>
#include <string>

namespace {

const auto started = std::chrono::steady_clock::now();

double ms() { return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count(); }

struct Witness {
    pa_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    // The answer being gathered for an "asked" line.
    std::string askedDefault;
    std::map<std::uint32_t, std::string> sinks;
    std::set<std::string> playing;
};

void say(const std::string& line) {
    std::printf("%.1f %s\n", ms(), line.c_str());
    std::fflush(stdout);
}

void onHeardInfo(pa_context*, const pa_server_info* info, void*) {
    if (info) say(std::string("heard default=") + (info->default_sink_name ? info->default_sink_name : ""));
}

void onReadyInfo(pa_context*, const pa_server_info* info, void*) {
    if (info) say(std::string("ready default=") + (info->default_sink_name ? info->default_sink_name : ""));
}

void onAskedInfo(pa_context*, const pa_server_info* info, void* self) {
    auto* witness = static_cast<Witness*>(self);
    witness->askedDefault = info && info->default_sink_name ? info->default_sink_name : "";
    witness->sinks.clear();
    witness->playing.clear();
}

void onAskedSink(pa_context*, const pa_sink_info* info, int eol, void* self) {
    if (eol == 0 && info) static_cast<Witness*>(self)->sinks[info->index] = info->name ? info->name : "";
}

void onAskedInput(pa_context*, const pa_sink_input_info* info, int eol, void* self) {
    auto* witness = static_cast<Witness*>(self);
    if (eol == 0) {
        if (info && !info->corked) witness->playing.insert(witness->sinks[info->sink]);
        return;
    }
    std::string line = "asked default=" + witness->askedDefault + " playing=";
    for (const std::string& sink : witness->playing) line += (line.back() == '=' ? "" : ",") + sink;
    say(line);
}

void unref(pa_operation* operation) {
    if (operation) pa_operation_unref(operation);
}

void onEvent(pa_context* context, pa_subscription_event_type_t type, std::uint32_t, void*) {
    switch (type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) {
    case PA_SUBSCRIPTION_EVENT_SERVER: unref(pa_context_get_server_info(context, onHeardInfo, nullptr)); break;
    case PA_SUBSCRIPTION_EVENT_SINK_INPUT: say("heard input"); break;
    default: break;
    }
}

void onSubscribed(pa_context* context, int success, void* self) {
    if (!success) {
        say("failed to subscribe");
        pa_mainloop_quit(static_cast<Witness*>(self)->loop, 1);
        return;
    }
    unref(pa_context_get_server_info(context, onReadyInfo, nullptr));
}

void onState(pa_context* context, void* self) {
    auto* witness = static_cast<Witness*>(self);
    switch (pa_context_get_state(context)) {
    case PA_CONTEXT_READY:
        pa_context_set_subscribe_callback(context, onEvent, witness);
        unref(pa_context_subscribe(
            context, static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SINK_INPUT),
            onSubscribed, witness));
        break;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
        say("connection failed");
        pa_mainloop_quit(witness->loop, 1);
        break;
    default:
        break;
    }
}

void onInput(pa_mainloop_api*, pa_io_event*, int fd, pa_io_event_flags_t, void* self) {
    auto* witness = static_cast<Witness*>(self);
    char buffer[64];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) {
        pa_mainloop_quit(witness->loop, 0);
        return;
    }
    if (pa_context_get_state(witness->context) != PA_CONTEXT_READY) return;
    // One answer per read: the test asks one line at a time.
    unref(pa_context_get_server_info(witness->context, onAskedInfo, witness));
    unref(pa_context_get_sink_info_list(witness->context, onAskedSink, witness));
    unref(pa_context_get_sink_input_info_list(witness->context, onAskedInput, witness));
}

}  // namespace

int main(int argc, char**) {
    if (argc != 1) {
        std::fprintf(stderr, "usage: pulse_default_witness <REQUESTS >RECORD\n");
        return 2;
    }
    Witness witness;
    witness.loop = pa_mainloop_new();
    if (!witness.loop) return 1;
    pa_mainloop_api* api = pa_mainloop_get_api(witness.loop);
    witness.context = pa_context_new(api, "Sondrel test witness");
    if (!witness.context) return 1;
    pa_context_set_state_callback(witness.context, onState, &witness);
    if (pa_context_connect(witness.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        say("connection failed");
        return 1;
    }
    api->io_new(api, STDIN_FILENO, PA_IO_EVENT_INPUT, onInput, &witness);
    int result = 1;
    pa_mainloop_run(witness.loop, &result);
    pa_context_disconnect(witness.context);
    pa_context_unref(witness.context);
    pa_mainloop_free(witness.loop);
    return result;
}
