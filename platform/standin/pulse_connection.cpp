/*
 * Takes a PulseAudio connection down in an order its mainloop thread allows, and switches
 * libpulse's logging through the environment around the process's first context.
 */
#include "platform/standin/pulse_connection.h"

#include <atomic>
#include <cstdlib>

namespace pulse_backend {

void endConnection(pa_threaded_mainloop*& loop, pa_context*& context, pa_stream*& stream) {
    if (!loop) return;
    {
        LoopLock lock(loop);
        if (stream) {
            // Callbacks go first: disconnecting changes the state, which they would report as a
            // failure.
            pa_stream_set_state_callback(stream, nullptr, nullptr);
            pa_stream_set_read_callback(stream, nullptr, nullptr);
            if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) pa_stream_disconnect(stream);
        }
        if (context) {
            pa_context_set_state_callback(context, nullptr, nullptr);
            pa_context_set_subscribe_callback(context, nullptr, nullptr);
            if (PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) pa_context_disconnect(context);
        }
    }
    // Outside the lock's scope: this joins the thread, which needs the lock to finish.
    pa_threaded_mainloop_stop(loop);
    if (stream) pa_stream_unref(stream);
    if (context) pa_context_unref(context);
    // Last, since the context was made on this loop's API.
    pa_threaded_mainloop_free(loop);
    stream = nullptr;
    context = nullptr;
    loop = nullptr;
}

namespace {

std::atomic<bool> firstContextMade{false};

}  // namespace

FirstContextLogsAside::FirstContextLogsAside() {
    if (firstContextMade.exchange(true)) return;
    if (std::getenv("PULSE_LOG") || std::getenv("PULSE_LOG_SYSLOG") || std::getenv("PULSE_LOG_JOURNAL")) return;
    set_ = setenv("PULSE_LOG_JOURNAL", "1", 0) == 0;
}

void FirstContextLogsAside::restore() {
    // Unsetting restores the environment, as the constructor found the variable absent; a second
    // call does nothing.
    if (set_) unsetenv("PULSE_LOG_JOURNAL");
    set_ = false;
}

}  // namespace pulse_backend
