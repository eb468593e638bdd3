#include "platform/standin/pulse_connection.h"

#include <pulse/proplist.h>

#include <atomic>
#include <cstdlib>

namespace pulse_backend {

void endConnection(pa_threaded_mainloop*& loop, pa_context*& context) {
    if (!loop) return;
    {
        LoopLock lock(loop);
        if (context) {
            pa_context_set_state_callback(context, nullptr, nullptr);
            pa_context_set_subscribe_callback(context, nullptr, nullptr);
            if (PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) pa_context_disconnect(context);
        }
    }
    pa_threaded_mainloop_stop(loop);
    if (context) pa_context_unref(context);
    pa_threaded_mainloop_free(loop);
    context = nullptr;
    loop = nullptr;
}

namespace {

std::atomic<bool> firstContextMade{false};

// When a wait ran out on a server that had not answered since (0: none), in
// steady-clock milliseconds.
std::atomic<long long> stalledAtMs{0};

long long nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

bool serverStalled() {
    const long long at = stalledAtMs.load(std::memory_order_acquire);
    return at != 0 && nowMs() - at < kStallMemoryMs;
}

void noteServerStalled() { stalledAtMs.store(nowMs(), std::memory_order_release); }

void noteServerAnswered() { stalledAtMs.store(0, std::memory_order_release); }

FirstContextLogsAside::FirstContextLogsAside() {
    if (firstContextMade.exchange(true)) return;
    if (std::getenv("PULSE_LOG") || std::getenv("PULSE_LOG_SYSLOG") || std::getenv("PULSE_LOG_JOURNAL")) return;
    set_ = setenv("PULSE_LOG_JOURNAL", "1", 0) == 0;
}

void FirstContextLogsAside::restore() {
    if (set_) unsetenv("PULSE_LOG_JOURNAL");
    set_ = false;
}

bool PulseConnection::open(std::chrono::milliseconds budget, const char* threadName, void (*lost)(void*) noexcept,
                           void* userdata) {
    lost_ = lost;
    lostUserdata_ = userdata;
    if (serverStalled()) return false;
    FirstContextLogsAside logsAside;
    loop_ = pa_threaded_mainloop_new();
    if (!loop_) return false;
    pa_threaded_mainloop_set_name(loop_, threadName);

    pa_proplist* properties = pa_proplist_new();
    if (!properties) return false;
    pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, "Sondrel");
    pa_proplist_sets(properties, PA_PROP_APPLICATION_ID, "sondrel.meter");
    context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop_), "Sondrel", properties);
    logsAside.restore();
    pa_proplist_free(properties);
    if (!context_) return false;
    pa_context_set_state_callback(context_, guarded<&PulseConnection::onState, PulseConnection>, this);

    // Success here does not prove that the thread exists (see waitForCallback).
    if (pa_threaded_mainloop_start(loop_) < 0) return false;

    LoopLock lock(loop_);
    deadline_ = std::chrono::steady_clock::now() + budget;
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;
    for (;;) {
        const pa_context_state_t state = pa_context_get_state(context_);
        if (state == PA_CONTEXT_READY) {
            noteServerAnswered();
            return true;
        }
        if (!PA_CONTEXT_IS_GOOD(state) || !waitForCallback()) return false;
    }
}

// The wait is on this thread's clock, so it ends on time also when the
// server thread never runs: libpulse's thread start can report success for
// a thread that could not be created.
bool PulseConnection::waitForCallback() {
    if (failed_) return false;
    if (std::chrono::steady_clock::now() >= deadline_) {
        noteServerStalled();
        return false;
    }
    std::uint64_t seen;
    {
        // Read before the loop is unlocked: a callback that runs from then
        // on counts as new.
        std::lock_guard<std::mutex> guard(wakeMutex_);
        seen = wakeups_;
    }
    pa_threaded_mainloop_unlock(loop_);
    bool woken;
    {
        std::unique_lock<std::mutex> guard(wakeMutex_);
        woken = woken_.wait_until(guard, deadline_, [&] { return wakeups_ != seen; });
    }
    pa_threaded_mainloop_lock(loop_);
    if (!woken && !failed_) noteServerStalled();
    return woken && !failed_;
}

bool PulseConnection::waitFor(pa_operation* operation) {
    if (!operation) return false;
    bool inTime = true;
    while (inTime && pa_operation_get_state(operation) == PA_OPERATION_RUNNING &&
           PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)))
        inTime = waitForCallback();
    const bool done = !failed_ && pa_operation_get_state(operation) == PA_OPERATION_DONE;
    if (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) pa_operation_cancel(operation);
    pa_operation_unref(operation);
    return done;
}

void PulseConnection::wake() {
    {
        std::lock_guard<std::mutex> guard(wakeMutex_);
        ++wakeups_;
    }
    woken_.notify_all();
}

void PulseConnection::fail() noexcept {
    failed_ = true;
    try {
        wake();
    } catch (...) {
        // A waiter then ends at its deadline.
    }
}

// On the server thread: wakes a waiting open(), and tells the owner once
// the connection has gone.
void PulseConnection::onState(pa_context* context, void* userdata) {
    auto* connection = static_cast<PulseConnection*>(userdata);
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context)) && connection->lost_)
        connection->lost_(connection->lostUserdata_);
}

void endRecordStream(pa_stream*& stream) {
    if (!stream) return;
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) pa_stream_disconnect(stream);
    pa_stream_unref(stream);
    stream = nullptr;
}

}  // namespace pulse_backend
