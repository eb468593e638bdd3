// What the PulseAudio device and watcher share: each runs its own connection
// on its own pa_threaded_mainloop; this holds its lock, ends it, and hands
// libpulse callbacks that cannot throw into it.
#pragma once

#include <pulse/context.h>
#include <pulse/stream.h>
#include <pulse/subscribe.h>
#include <pulse/thread-mainloop.h>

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

// Ends a connection run on its own mainloop thread: callbacks off, the
// stream and the context disconnected, the thread stopped (nothing of ours
// runs on it afterwards), everything freed. Each part may be null.
void endConnection(pa_threaded_mainloop*& loop, pa_context*& context, pa_stream*& stream);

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

}  // namespace pulse_backend
