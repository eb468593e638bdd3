#include "platform/standin/pulse_connection.h"

#include <pulse/proplist.h>

#include <pthread.h>
#include <time.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace pulse_backend {

namespace {

// A loop being ended: its thread ends the connection, says so and quits;
// whoever collects it joins the thread and frees the rest.
struct Retired {
    pa_threaded_mainloop* loop;
    pa_context* context;  // null once its thread has let go of it
    void (*finish)(void*);
    void* owner;
    bool ended = false;  // under retiredLock
    Retired* next = nullptr;
};

// Plain pthread objects, never destroyed: a child made by fork() ends
// without touching what the parent's threads may have held (the module
// ends no connection in a child: they are the parent's).
pthread_mutex_t retiredLock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t retiredEnded = PTHREAD_COND_INITIALIZER;
Retired* retiredList = nullptr;  // the retired loops not yet collected
unsigned liveLoops = 0;          // loops made and neither ended nor retired

// How long a retired loop's thread is waited for, once no loop is live,
// before the connection is ended from the waiting thread instead (a thread
// that never ran).
constexpr long kOwnThreadWaitNs = 500'000'000;

// On the loop's own thread, under its lock, as a once event: the context
// let go of, the waiter told, the loop quit.
void endOnOwnThread(pa_mainloop_api* api, void* userdata) {
    auto* retired = static_cast<Retired*>(userdata);
    if (retired->context) {
        if (PA_CONTEXT_IS_GOOD(pa_context_get_state(retired->context))) pa_context_disconnect(retired->context);
        pa_context_unref(retired->context);
    }
    pthread_mutex_lock(&retiredLock);
    retired->context = nullptr;
    retired->ended = true;
    pthread_cond_broadcast(&retiredEnded);
    pthread_mutex_unlock(&retiredLock);
    api->quit(api, 0);
}

// Joins the loop's thread and frees what is left: the context too when the
// thread did not end it. With retiredLock not held.
void collect(pa_threaded_mainloop* loop, pa_context* context, void (*finish)(void*), void* owner) {
    pa_threaded_mainloop_stop(loop);
    if (context) {
        if (PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) pa_context_disconnect(context);
        pa_context_unref(context);
    }
    pa_threaded_mainloop_free(loop);
    if (finish) finish(owner);
}

// Takes out of the list, with retiredLock held, every one when no loop is
// live any more (each waited for, up to the bound), else those that have
// ended; answers them as a list.
Retired* takeCollectable() {
    timespec bound;
    clock_gettime(CLOCK_MONOTONIC, &bound);
    bound.tv_nsec += kOwnThreadWaitNs;
    bound.tv_sec += bound.tv_nsec / 1'000'000'000;
    bound.tv_nsec %= 1'000'000'000;
    Retired* taken = nullptr;
    for (Retired** link = &retiredList; *link;) {
        Retired* retired = *link;
        const bool wanted = liveLoops == 0;
        while (wanted && !retired->ended &&
               pthread_cond_clockwait(&retiredEnded, &retiredLock, CLOCK_MONOTONIC, &bound) == 0) {
        }
        if (wanted || retired->ended) {
            *link = retired->next;
            retired->next = taken;
            taken = retired;
        } else {
            link = &retired->next;
        }
    }
    return taken;
}

// One loop fewer is live: collects what is due then (see takeCollectable).
void collectDue() {
    pthread_mutex_lock(&retiredLock);
    if (liveLoops > 0) --liveLoops;
    Retired* taken = takeCollectable();
    pthread_mutex_unlock(&retiredLock);
    while (taken) {
        Retired* next = taken->next;
        collect(taken->loop, taken->context, taken->finish, taken->owner);
        delete taken;
        taken = next;
    }
}

// The context's callbacks off, with the loop's lock held.
void silence(pa_context* context) {
    if (!context) return;
    pa_context_set_state_callback(context, nullptr, nullptr);
    pa_context_set_subscribe_callback(context, nullptr, nullptr);
}

}  // namespace

pa_threaded_mainloop* newConnectionLoop(const char* threadName) {
    pa_threaded_mainloop* loop = pa_threaded_mainloop_new();
    if (!loop) return nullptr;
    pa_threaded_mainloop_set_name(loop, threadName);
    pthread_mutex_lock(&retiredLock);
    ++liveLoops;
    pthread_mutex_unlock(&retiredLock);
    return loop;
}

// The loop's thread is stopped first and the context ended here: a thread
// that has slept since the last query wakes once, to quit, and no answer of
// it has to wake this thread again (each wake of a thread that slept costs
// an unload 0.02 to 0.3 ms on a busy machine, measured).
void endConnection(pa_threaded_mainloop*& loop, pa_context*& context) {
    if (!loop) return;
    {
        LoopLock lock(loop);
        silence(context);
    }
    collect(loop, context, nullptr, nullptr);
    loop = nullptr;
    context = nullptr;
    collectDue();
}

void retireConnection(pa_threaded_mainloop*& loop, pa_context*& context, void (*finish)(void*), void* owner) {
    if (!loop) return;
    pa_threaded_mainloop* const ending = loop;
    pa_context* const endingContext = context;
    // Its thread may end it as soon as the lock below is let go.
    auto* retired = new (std::nothrow) Retired{loop, context, finish, owner};
    {
        LoopLock lock(loop);
        silence(context);
        if (retired) pa_mainloop_api_once(pa_threaded_mainloop_get_api(loop), endOnOwnThread, retired);
    }
    loop = nullptr;
    context = nullptr;
    if (retired) {
        pthread_mutex_lock(&retiredLock);
        retired->next = retiredList;
        retiredList = retired;
        pthread_mutex_unlock(&retiredLock);
    } else {
        // Out of memory for the record: ended from this thread.
        collect(ending, endingContext, finish, owner);
    }
    collectDue();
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
    // Unsetting restores the environment, as the constructor found the variable absent; a second
    // call does nothing.
    if (set_) unsetenv("PULSE_LOG_JOURNAL");
    set_ = false;
}

bool PulseConnection::open(std::chrono::milliseconds budget, const char* threadName, void (*lost)(void*) noexcept,
                           void* userdata) {
    lost_ = lost;
    lostUserdata_ = userdata;
    if (serverStalled()) return false;
    FirstContextLogsAside logsAside;
    loop_ = newConnectionLoop(threadName);
    if (!loop_) return false;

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

namespace {

// A stream that the server has not yet answered cannot be disconnected
// (libpulse refuses until it is ready): it is disconnected once it is.
// The context's own reference keeps it until it has ended, or until the
// context ends.
void endOnceReady(pa_stream* stream, void*) {
    if (pa_stream_get_state(stream) == PA_STREAM_READY) pa_stream_disconnect(stream);
}

}  // namespace

void endRecordStream(pa_stream*& stream) {
    if (!stream) return;
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    const pa_stream_state_t state = pa_stream_get_state(stream);
    pa_stream_set_state_callback(stream, state == PA_STREAM_CREATING ? endOnceReady : nullptr, nullptr);
    if (state == PA_STREAM_READY) pa_stream_disconnect(stream);
    pa_stream_unref(stream);
    stream = nullptr;
}

}  // namespace pulse_backend
