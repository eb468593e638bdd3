// The PulseAudio backend's watcher, for the enumerator's notification
// clients: reports changes of the server's default sink or source and the
// loss and return of the server. While an opened device of this backend is
// connected (a host), the watcher holds no connection of its own: a host
// asks the server for the defaults when the watch begins, and the hosts
// pass it the server's defaults and their loss of the server, so a module
// that follows the default is one client of the server, never two, not even
// for a moment (a second connection can be refused by a full server, and
// its retry then lands amid the next change). Without a host it connects by
// itself. Its callbacks, too, go through guarded: one that throws makes it
// connect again.
#pragma once

#include <pulse/context.h>
#include <pulse/mainloop-api.h>
#include <pulse/introspect.h>
#include <pulse/subscribe.h>
#include <pulse/thread-mainloop.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/standin/backend.h"
#include "platform/standin/pulse_connection.h"

namespace pulse_backend {

class PulseWatcher;

// A connected device as the watchers see it: one that can ask the server
// for its defaults on its own connection.
class PulseHost {
public:
    // Keeps the host alive while the watchers ask it; false once it is
    // ending. Each hold is given back with releaseForWatchers.
    virtual bool holdForWatchers() = 0;
    virtual void releaseForWatchers() = 0;
    // Asks the server for the defaults, which come back through
    // PulseWatchers::hostDefaults; false when the connection cannot ask. It
    // takes the host's mainloop lock.
    virtual bool askDefaultsForWatchers() = 0;

protected:
    ~PulseHost() = default;

private:
    friend class PulseWatchers;
    PulseHost* nextHost_ = nullptr;  // in the watchers' list of hosts
};

// The watchers of one backend and its connected devices (its hosts): each
// device and each watcher is handed the one it belongs to. A device reports
// here, from any thread and never with a watcher's lock held.
class PulseWatchers {
public:
    constexpr PulseWatchers() = default;
    PulseWatchers(const PulseWatchers&) = delete;
    PulseWatchers& operator=(const PulseWatchers&) = delete;

    // Whether any watcher runs: a host then passes it the defaults.
    bool anyWatching() const { return watching_.load(std::memory_order_acquire) > 0; }
    // A device connected (hostCame) or no more (hostWent; lost: its
    // connection failed, so the server may have gone).
    void hostCame(PulseHost& host);
    void hostWent(PulseHost& host, bool lost);
    // Has one of the hosts ask the server for the defaults; false when none
    // could. Called with no lock of the watchers or of a host held.
    bool askAHost();
    // The defaults in a host's answer of the server's info.
    void hostDefaults(const char* sink, const char* source);
    // Whether a running watcher has read the default sink (capture: source)
    // as name, and the server has not been lost since.
    bool isKnownDefault(bool capture, const char* name);

private:
    friend class PulseWatcher;
    // Taken after a watcher's own lock or a device's, never before one.
    std::mutex mutex_;
    PulseWatcher* list_ = nullptr;  // the running watchers
    PulseHost* hosts_ = nullptr;    // the connected devices
    std::atomic<unsigned> watching_{0};
};

// Watches the server for the enumerator's notification clients: reports a
// change of the default sink's or source's name, the loss of the server,
// and its return.
// A lost or absent server is tried again every kRetryDelay on the watcher's
// own thread, so no caller ever waits for it.
class PulseWatcher final : public StandinWatcher {
public:
    // A watcher among the watchers, with the devices of that backend as its
    // hosts.
    static PulseWatcher* start(StandinWatchSink& sink, PulseWatchers& watchers);
    void stop() override;

private:
    friend class PulseWatchers;
    static constexpr pa_usec_t kRetryDelayUs = 200'000;

    PulseWatcher(StandinWatchSink& sink, PulseWatchers& watchers) : sink_(sink), watchers_(watchers) {}
    ~PulseWatcher() = default;
    // What stop() leaves, once the watcher's thread has ended.
    static void finishStop(void* watcher);

    // On the watcher's thread with the mainloop lock held, as are all below.
    void connect();
    void dropConnection();
    void retryLater();
    void askDefaultSink();
    // Connects or lets go after a host came or went.
    void followHosts();
    // Takes the defaults of an answer (the watchers' lock held): whether to
    // report them.
    bool takeDefaults(const char* sink, const char* source);
    void wake();

    static void onState(pa_context* context, void* self);
    static void onEvent(pa_context*, pa_subscription_event_type_t type, std::uint32_t, void* self);
    static void onServerInfo(pa_context*, const pa_server_info* info, void* self);
    static void onRetry(pa_mainloop_api* api, pa_time_event* event, const struct timeval*, void* self);
    static void onWake(pa_mainloop_api*, pa_io_event*, int fd, pa_io_event_flags_t, void* self);

    template <auto callback, class Owner>
    friend struct Guarded;
    void callbackDone() {}
    // A callback could not do its work: connect again, and report the
    // default sink as changed once the server answers.
    void callbackFailed() noexcept {
        ready_ = false;
        retryLater();
    }

    StandinWatchSink& sink_;
    PulseWatchers& watchers_;
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_time_event* retry_ = nullptr;
    // Woken (an eventfd) when a host comes or goes.
    int wakeFd_ = -1;
    pa_io_event* wakeEvent_ = nullptr;
    PulseWatcher* next_ = nullptr;  // in the watchers' list
    bool stopping_ = false;
    bool ready_ = false;
    // Below: under the watchers' lock.
    // The server was absent or lost since the last report: its (re)appearance
    // is a change too.
    bool missed_ = false;
    bool sinkKnown_ = false;  // the defaults below have been read
    std::string defaultSink_;
    std::string defaultSource_;
};

}  // namespace pulse_backend
