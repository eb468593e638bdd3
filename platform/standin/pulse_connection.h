// What the PulseAudio device and watcher share: each runs its own connection
// on its own pa_threaded_mainloop; this holds its lock, ends it, and hands
// libpulse callbacks that cannot throw into it. PulseConnection is a
// device's connection, made within a budget.
#pragma once

#include <pulse/context.h>
#include <pulse/operation.h>
#include <pulse/stream.h>
#include <pulse/subscribe.h>
#include <pulse/thread-mainloop.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <tuple>

namespace pulse_backend {

// Holds the mainloop lock for one scope of the calling thread.
class LoopLock {
public:
    explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
    ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

private:
    pa_threaded_mainloop* loop_;
};

// A connection's mainloop, its thread named threadName (not yet started),
// or null. It counts as live until endConnection or retireConnection.
pa_threaded_mainloop* newConnectionLoop(const char* threadName);

// Ends a connection: the context's state and subscription callbacks off,
// the loop's thread (if it was started) stopped, then the context
// disconnected and unreferenced on the calling thread, everything freed.
// Returns once that is done, and, when it was the last live loop, once
// every retired one below is done too. Both become null; either may be
// null. Not on the loop's own thread.
void endConnection(pa_threaded_mainloop*& loop, pa_context*& context);

// The same for a started loop, without waiting for it: its thread ends the
// connection (a once event, the first it dispatches) and itself while the
// caller goes on, so that the connections of an unload end side by side,
// and finish(owner) runs once the thread has been joined. Until then an
// answer to an operation may still reach the owner's callbacks: the owner
// stays, its callbacks doing nothing, and finish frees it. Joined by the
// end of the last live loop (or, when this is the last, before it
// returns), or sooner by any end once it is over.
void retireConnection(pa_threaded_mainloop*& loop, pa_context*& context, void (*finish)(void*), void* owner);

// Ends a record stream with the mainloop lock held: its callbacks off,
// disconnected (one still being created as soon as the server has made
// it, so that no stream that nobody reads stays on the server),
// unreferenced, and the pointer null. Null is left as it is.
void endRecordStream(pa_stream*& stream);

// libpulse writes its messages (a cookie it cannot read, a socket it cannot
// make) to the process's stderr, and decides where once per process, from
// its PULSE_LOG* variables, at its first message; making a context always
// gives one (reading client.conf, at debug level). From the module's first
// libpulse call (the device's, at load) to its first pa_context_new, PULSE_LOG_JOURNAL is set (the
// messages go to the system's journal, or nowhere without one), unless the
// host has chosen libpulse's logging itself; the environment is then put
// back as it was.
class FirstContextLogsAside {
public:
    FirstContextLogsAside();
    ~FirstContextLogsAside() { restore(); }
    // Once the context is made (or could not be).
    void restore();
    FirstContextLogsAside(const FirstContextLogsAside&) = delete;
    FirstContextLogsAside& operator=(const FirstContextLogsAside&) = delete;

private:
    bool set_ = false;
};

// Every callback is handed to libpulse as guarded<callback, Owner>, which
// runs it and then tells its owner, the callback's last argument (its
// userdata): callbackDone(). libpulse is C and cannot unwind: should the
// callback throw (out of memory), the owner's callbackFailed() runs instead.
// An owner makes Guarded its friend when those two are private.
template <auto callback, class Owner>
struct Guarded;
template <class Owner, class... Args, void (*callback)(Args...)>
struct Guarded<callback, Owner> {
    static void call(Args... args) noexcept {
        Owner* owner = static_cast<Owner*>(std::get<sizeof...(Args) - 1>(std::tuple<Args...>(args...)));
        try {
            callback(args...);
            owner->callbackDone();
        } catch (...) {
            owner->callbackFailed();
        }
    }
};
template <auto callback, class Owner>
constexpr auto guarded = &Guarded<callback, Owner>::call;

// A server that let a wait of ours run out its budget is not waited for
// again until a connection to it has become ready (the watcher keeps trying
// without waiting for it) or kStallMemoryMs have passed: so the calls of
// one load (a device by ID looked for in each flow, then among the names)
// share one budget, and an unload does not wait for a catch-up's open.
constexpr long kStallMemoryMs = 5000;
bool serverStalled();
void noteServerStalled();
void noteServerAnswered();

// A connection to the server on a pa_threaded_mainloop of its own, made
// within a budget, and how its maker waits for the server's answers.
//
// The waits are on a clock and a condition of this object, not on the
// mainloop: libpulse can report a started loop whose thread could not be
// created, and a timer on that thread would then never fire. The owner of
// the callbacks on this connection calls wake() after each one (its
// callbackDone()) and fail() when one could not do its work.
class PulseConnection {
public:
    PulseConnection() = default;
    ~PulseConnection() { end(); }
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    // Makes the mainloop (its thread named threadName) and the context,
    // connects with libpulse's own server lookup (no server name of ours, no
    // autospawn) and waits until the context is ready. The budget starts
    // when the connection is asked for: what comes before is local work.
    // lost(userdata) runs on the server thread when the context has failed
    // or ended. False when no server answers within the budget, and at once
    // while the server is known to be stalled (see serverStalled).
    bool open(std::chrono::milliseconds budget, const char* threadName, void (*lost)(void*) noexcept,
              void* userdata);
    // Ends the connection (see endConnection); no callback of it runs after.
    void end() { endConnection(loop_, context_); }

    pa_threaded_mainloop* loop() const { return loop_; }
    pa_context* context() const { return context_; }
    pa_mainloop_api* api() const { return pa_threaded_mainloop_get_api(loop_); }

    // With the mainloop lock held, while open()'s budget lasts: lets the
    // server thread run until a callback has run (true) or the budget is
    // spent or a callback failed (false).
    bool waitForCallback();
    // Waits for the operation (null: it could not be asked) and answers
    // whether it is done; cancels it otherwise, and unrefs it.
    bool waitFor(pa_operation* operation);

    // On the server thread, after a callback: a waiter looks again.
    void wake();
    // A callback could not do its work: every wait fails from now on.
    void fail() noexcept;

private:
    template <auto callback, class Owner>
    friend struct Guarded;
    static void onState(pa_context* context, void* self);
    void callbackDone() { wake(); }
    void callbackFailed() noexcept { fail(); }

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    void (*lost_)(void*) noexcept = nullptr;
    void* lostUserdata_ = nullptr;

    // A count of the callbacks' wake-ups, and the time by which waits give
    // up, on the opening thread's own clock.
    std::mutex wakeMutex_;
    std::condition_variable woken_;
    std::uint64_t wakeups_ = 0;
    std::chrono::steady_clock::time_point deadline_;
    bool failed_ = false;  // under the mainloop lock
};

}  // namespace pulse_backend
