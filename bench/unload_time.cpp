// How long the built module takes to unload: loaded, one query asked (with
// following on it starts the catch-up that registers), then dlclose at once;
// and again once that catch-up has long ended. Times are of dlclose alone.
// Several modules (copies with settings of their own) take turns, cycle by
// cycle, so that a busy spell of the machine falls on all of them alike.
//   sondrel_unload_time CYCLES LABEL:PATH[:BACKEND]...
// BACKEND, when given, is set as SONDREL_BACKEND while that module loads.
// The PATH @libpulse takes a turn without a module: a plain libpulse client
// on a threaded mainloop opens a connection as the module's device does
// (connect, subscribe, the server's and the default sink's info, the sink
// inputs) and ends it as the module does (its thread stopped, then the
// context disconnected and freed); what is timed is that end, the part of
// an unload that is libpulse's own.
#include <dlfcn.h>
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

struct PluginInstance;
using Query0 = const char* (*)(PluginInstance*);
using Startup = PluginInstance* (*)(int, int);
using Shutdown = int (*)(PluginInstance*);

namespace {

using Clock = std::chrono::steady_clock;

struct Module {
    std::string label, path, backend;
    std::vector<double> atOnce, settled;
};

constexpr const char* kPlainClient = "@libpulse";

// Answers wake the waiting opener.
void signalLoop(pa_threaded_mainloop* loop) { pa_threaded_mainloop_signal(loop, 0); }

bool waitFor(pa_threaded_mainloop* loop, pa_operation* operation) {
    if (!operation) return false;
    while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop);
    const bool done = pa_operation_get_state(operation) == PA_OPERATION_DONE;
    pa_operation_unref(operation);
    return done;
}

// The plain client's cycle: the time of its end in ms, or a negative number
// on failure.
double plainClientCycle(std::chrono::milliseconds settle) {
    pa_threaded_mainloop* loop = pa_threaded_mainloop_new();
    if (!loop) return -1;
    pa_context* context = pa_context_new(pa_threaded_mainloop_get_api(loop), "Sondrel unload floor");
    if (!context || pa_threaded_mainloop_start(loop) < 0) {
        if (context) pa_context_unref(context);
        pa_threaded_mainloop_free(loop);
        return -1;
    }
    pa_threaded_mainloop_lock(loop);
    auto onState = [](pa_context*, void* userdata) { signalLoop(static_cast<pa_threaded_mainloop*>(userdata)); };
    pa_context_set_state_callback(context, onState, loop);
    bool ready = pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0;
    while (ready && pa_context_get_state(context) != PA_CONTEXT_READY) {
        ready = PA_CONTEXT_IS_GOOD(pa_context_get_state(context));
        if (ready) pa_threaded_mainloop_wait(loop);
    }
    struct Asked {
        pa_threaded_mainloop* loop;
        std::string sink;
    } asked{loop, {}};
    if (ready) {
        const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SINK |
                                                              PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SINK_INPUT);
        pa_context_set_subscribe_callback(
            context, [](pa_context*, pa_subscription_event_type_t, std::uint32_t, void*) {}, nullptr);
        auto onSuccess = [](pa_context*, int, void* userdata) { signalLoop(static_cast<Asked*>(userdata)->loop); };
        auto onServer = [](pa_context*, const pa_server_info* info, void* userdata) {
            auto* a = static_cast<Asked*>(userdata);
            if (info && info->default_sink_name) a->sink = info->default_sink_name;
            signalLoop(a->loop);
        };
        auto onSink = [](pa_context*, const pa_sink_info*, int, void* userdata) {
            signalLoop(static_cast<Asked*>(userdata)->loop);
        };
        auto onInput = [](pa_context*, const pa_sink_input_info*, int, void* userdata) {
            signalLoop(static_cast<Asked*>(userdata)->loop);
        };
        ready = waitFor(loop, pa_context_subscribe(context, mask, onSuccess, &asked)) &&
                waitFor(loop, pa_context_get_server_info(context, onServer, &asked)) && !asked.sink.empty() &&
                waitFor(loop, pa_context_get_sink_info_by_name(context, asked.sink.c_str(), onSink, &asked)) &&
                waitFor(loop, pa_context_get_sink_input_info_list(context, onInput, &asked));
    }
    pa_threaded_mainloop_unlock(loop);
    if (ready) std::this_thread::sleep_for(settle);

    const auto start = Clock::now();
    pa_threaded_mainloop_lock(loop);
    pa_context_set_state_callback(context, nullptr, nullptr);
    pa_context_set_subscribe_callback(context, nullptr, nullptr);
    pa_threaded_mainloop_unlock(loop);
    pa_threaded_mainloop_stop(loop);
    if (PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) pa_context_disconnect(context);
    pa_context_unref(context);
    pa_threaded_mainloop_free(loop);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (!ready) std::fprintf(stderr, "the plain libpulse client could not connect or ask\n");
    return ready ? ms : -1;
}

// One cycle: the time of dlclose in ms, or a negative number on failure.
double cycle(const Module& m, std::chrono::milliseconds settle) {
    if (m.path == kPlainClient) return plainClientCycle(settle);
    if (!m.backend.empty()) setenv("SONDREL_BACKEND", m.backend.c_str(), 1);
    void* module = dlopen(m.path.c_str(), RTLD_NOW | RTLD_LOCAL);
    unsetenv("SONDREL_BACKEND");
    if (!module) {
        std::fprintf(stderr, "dlopen failed: %s\n", dlerror());
        return -1;
    }
    auto startup = reinterpret_cast<Startup>(dlsym(module, "dllstartup"));
    auto shutdown = reinterpret_cast<Shutdown>(dlsym(module, "dllshutdown"));
    auto count = reinterpret_cast<Query0>(dlsym(module, "ChannelCount"));
    if (!startup || !shutdown || !count) return -1;
    PluginInstance* instance = startup(0, 0);
    count(instance);
    std::this_thread::sleep_for(settle);
    count(instance);
    shutdown(instance);
    const auto start = Clock::now();
    dlclose(module);
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void report(const std::string& label, const char* when, std::vector<double>& ms) {
    std::sort(ms.begin(), ms.end());
    std::printf("unload %s %s: median %.3f ms, 90th percentile %.3f ms, longest %.3f ms (%zu cycles)\n", label.c_str(),
                when, ms[ms.size() / 2], ms[ms.size() * 9 / 10], ms.back(), ms.size());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s CYCLES LABEL:PATH[:BACKEND]... (PATH @libpulse: a plain libpulse client)\n", argv[0]);
        return 2;
    }
    const long cycles = std::atol(argv[1]);
    if (cycles < 1) {
        std::fprintf(stderr, "%s: CYCLES must be at least 1\n", argv[0]);
        return 2;
    }
    std::vector<Module> modules;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto first = arg.find(':');
        if (first == std::string::npos || first == 0) {
            std::fprintf(stderr, "%s: %s is not LABEL:PATH[:BACKEND]\n", argv[0], argv[i]);
            return 2;
        }
        const auto second = arg.find(':', first + 1);
        modules.push_back({arg.substr(0, first), arg.substr(first + 1, second - first - 1),
                           second == std::string::npos ? "" : arg.substr(second + 1), {}, {}});
    }
    // The libraries the module brings (libpulse and its own) stay loaded,
    // as in a host that uses them itself: what is timed is the module's
    // own unload, not the unmapping of libraries.
    if (const char* pinned = std::getenv("SONDREL_UNLOAD_PIN")) dlopen(pinned, RTLD_NOW | RTLD_GLOBAL);
    for (long i = 0; i < cycles; ++i)
        for (Module& m : modules) {
            const double a = cycle(m, std::chrono::milliseconds(0));
            const double b = cycle(m, std::chrono::milliseconds(300));
            if (a < 0 || b < 0) return 1;
            m.atOnce.push_back(a);
            m.settled.push_back(b);
        }
    for (Module& m : modules) {
        report(m.label, "right after the first query", m.atOnce);
        report(m.label, "300 ms after the first query", m.settled);
    }
    return 0;
}
