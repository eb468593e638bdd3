/*
 * Tells a sink when the default playback or capture device may have changed, or when the server
 * has gone. Each watcher has a mainloop thread of its own and learns the default names either from
 * a registered host or, when no host can be asked, over its own context. followHosts chooses
 * between the two and runs again at each wake and retry; takeDefaults compares the names from
 * either way with the last ones. The registry mutex guards the lists of hosts and watchers and the
 * known names. Where both locks are held, the mainloop lock is taken first.
 */
#include "platform/standin/pulse_watcher.h"

#include <pulse/timeval.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <new>

namespace pulse_backend {

namespace {

template <auto callback>
constexpr auto watcherGuarded = guarded<callback, PulseWatcher>;

}  // namespace

// Null when the wake descriptor, the loop or its thread cannot be had. A server that cannot be
// reached is no failure here: the watcher is returned all the same and tries again by timer.
PulseWatcher* PulseWatcher::start(StandinWatchSink& sink, PulseWatchers& watchers) {
    auto* watcher = new (std::nothrow) PulseWatcher(sink, watchers);
    if (!watcher) return nullptr;
    watcher->wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    // Without a descriptor the loop stays null, so one branch below cleans up after either
    // failure.
    watcher->loop_ = watcher->wakeFd_ >= 0 ? newConnectionLoop("sondrel-watch") : nullptr;
    if (!watcher->loop_ || pa_threaded_mainloop_start(watcher->loop_) < 0) {
        endConnection(watcher->loop_, watcher->context_);
        if (watcher->wakeFd_ >= 0) close(watcher->wakeFd_);
        delete watcher;
        return nullptr;
    }
    // The loop's thread runs already: its lock keeps onWake out until the event is stored, the
    // watcher registered and the first followHosts done.
    LoopLock lock(watcher->loop_);
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(watcher->loop_);
    watcher->wakeEvent_ = api->io_new(api, watcher->wakeFd_, PA_IO_EVENT_INPUT, watcherGuarded<&PulseWatcher::onWake>,
                                      watcher);
    {
        std::lock_guard<std::mutex> registry(watchers.mutex_);
        watcher->next_ = watchers.list_;
        watchers.list_ = watcher;
        watchers.watching_.fetch_add(1, std::memory_order_acq_rel);
    }
    // A host asks for the defaults; without one the watcher connects.
    watcher->followHosts();
    return watcher;
}

void PulseWatcher::stop() {
    {
        // No host reports to this watcher from here on.
        std::lock_guard<std::mutex> registry(watchers_.mutex_);
        // Walks the links instead of the watchers, so that taking out the first one needs no case
        // of its own.
        for (PulseWatcher** link = &watchers_.list_; *link; link = &(*link)->next_)
            if (*link == this) {
                *link = next_;
                break;
            }
        watchers_.watching_.fetch_sub(1, std::memory_order_acq_rel);
    }
    {
        LoopLock lock(loop_);
        // Set under the mainloop lock, which callbacks hold while they run, so a later one is sure
        // to see it.
        stopping_ = true;
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
        if (retry_) api->time_free(retry_);
        retry_ = nullptr;
        if (wakeEvent_) api->io_free(wakeEvent_);
        wakeEvent_ = nullptr;
    }
    // No report runs from here on: every callback that could make one finds
    // stopping_ or is off. The watcher stays until its thread has ended.
    retireConnection(loop_, context_, &PulseWatcher::finishStop, this);
}

void PulseWatcher::finishStop(void* watcher) {
    auto* self = static_cast<PulseWatcher*>(watcher);
    // Closed only now: the io event is freed and no host finds this watcher in the list, so
    // nothing can write to a descriptor number that has been reused.
    close(self->wakeFd_);
    delete self;
}

void PulseWatchers::hostCame(PulseHost& host) {
    std::lock_guard<std::mutex> registry(mutex_);
    host.nextHost_ = hosts_;
    hosts_ = &host;
    for (PulseWatcher* watcher = list_; watcher; watcher = watcher->next_) watcher->wake();
}

// After a loss the sink hears at once, and missed_ makes the next answer count as a change even if
// the server comes back with the same defaults. A host that leaves without a loss only wakes the
// watchers, which may then have to connect themselves.
void PulseWatchers::hostWent(PulseHost& host, bool lost) {
    std::lock_guard<std::mutex> registry(mutex_);
    for (PulseHost** link = &hosts_; *link; link = &(*link)->nextHost_)
        if (*link == &host) {
            *link = host.nextHost_;
            break;
        }
    host.nextHost_ = nullptr;
    for (PulseWatcher* watcher = list_; watcher; watcher = watcher->next_) {
        if (lost) {
            // The server has gone: the device goes with it.
            watcher->missed_ = true;
            watcher->sink_.defaultDeviceChanged();
        }
        watcher->wake();
    }
}

// False when no host lets itself be held or the one held cannot ask; followHosts then connects the
// watcher itself. The hold keeps the host usable between the unlock and the question.
bool PulseWatchers::askAHost() {
    // The host is asked outside the lock: a host's own thread takes this
    // lock with its mainloop lock held.
    PulseHost* held = nullptr;
    {
        std::lock_guard<std::mutex> registry(mutex_);
        for (PulseHost* host = hosts_; host && !held; host = host->nextHost_)
            if (host->holdForWatchers()) held = host;
    }
    if (!held) return false;
    const bool asked = held->askDefaultsForWatchers();
    held->releaseForWatchers();
    return asked;
}

// The sinks are called with the registry mutex held, which is not recursive: defaultDeviceChanged
// must not come back into a method that takes it.
void PulseWatchers::hostDefaults(const char* sink, const char* source) {
    std::lock_guard<std::mutex> registry(mutex_);
    for (PulseWatcher* watcher = list_; watcher; watcher = watcher->next_)
        if (watcher->takeDefaults(sink, source)) watcher->sink_.defaultDeviceChanged();
}

bool PulseWatchers::isKnownDefault(bool capture, const char* name) {
    if (!name) return false;
    std::lock_guard<std::mutex> registry(mutex_);
    // The first watcher with current names decides. One that has missed changes is passed over, as
    // its names may be old; with none left the answer is false.
    for (PulseWatcher* watcher = list_; watcher; watcher = watcher->next_)
        if (watcher->sinkKnown_ && !watcher->missed_)
            return (capture ? watcher->defaultSource_ : watcher->defaultSink_) == name;
    return false;
}

// Wakes add up in the descriptor's counter: three before the thread gets to run leave 3, which a
// single read takes back to 0, for one followHosts.
void PulseWatcher::wake() {
    const std::uint64_t one = 1;
    if (write(wakeFd_, &one, sizeof one) < 0) {
        // Full: it is woken already.
    }
}

// Call with the registry mutex held. For answers A, A, B the results are true, false, true; a
// second B after missed_ was set gives true again.
bool PulseWatcher::takeDefaults(const char* sinkName, const char* sourceName) {
    const char* sink = sinkName ? sinkName : "";
    const char* source = sourceName ? sourceName : "";
    // The first answer is reported too: the default may have moved while
    // the device was opened and before this watch began.
    const bool changed = missed_ || !sinkKnown_ || defaultSink_ != sink || defaultSource_ != source;
    missed_ = false;
    sinkKnown_ = true;
    defaultSink_ = sink;
    defaultSource_ = source;
    return changed;
}

// Runs with the mainloop lock held. The registry mutex is let go before askAHost, which takes it
// itself.
void PulseWatcher::followHosts() {
    if (stopping_) return;
    bool hosted, known;
    {
        std::lock_guard<std::mutex> registry(watchers_.mutex_);
        hosted = watchers_.hosts_ != nullptr;
        known = sinkKnown_;
    }
    // Defaults not read yet come through a host's answer too.
    if (hosted && (known || watchers_.askAHost())) {
        dropConnection();
        if (retry_) pa_threaded_mainloop_get_api(loop_)->time_free(retry_);
        retry_ = nullptr;
    } else if (!context_ && !retry_) {
        // Reached only with neither a context nor a timer, so repeated wakes never start a second
        // connection beside one under way.
        connect();
    }
}

void PulseWatcher::dropConnection() {
    if (!context_) return;
    // The callbacks go first: disconnecting moves the context to its terminated state, and onState
    // would take that for a lost server, report it and set a timer.
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_set_subscribe_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    context_ = nullptr;
    ready_ = false;
}

void PulseWatcher::connect() {
    dropConnection();
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Sondrel watch");
    if (!context_) return retryLater();
    pa_context_set_state_callback(context_, watcherGuarded<&PulseWatcher::onState>, this);
    // Watching alone does not start a server. A context that failed stays in context_ until
    // onRetry drops it.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) retryLater();
}

void PulseWatcher::retryLater() {
    // One timer at a time: a failed connect and a failed state may both lead here.
    if (stopping_ || retry_) return;
    {
        std::lock_guard<std::mutex> registry(watchers_.mutex_);
        missed_ = true;
    }
    struct timeval when;
    pa_gettimeofday(&when);
    pa_timeval_add(&when, kRetryDelayUs);
    retry_ = pa_threaded_mainloop_get_api(loop_)->time_new(pa_threaded_mainloop_get_api(loop_), &when,
                                                            watcherGuarded<&PulseWatcher::onRetry>, this);
}

void PulseWatcher::askDefaultSink() {
    // Letting go of the operation does not cancel it; the answer still reaches onServerInfo.
    if (pa_operation* ask = pa_context_get_server_info(context_, watcherGuarded<&PulseWatcher::onServerInfo>, this))
        pa_operation_unref(ask);
}

void PulseWatcher::onState(pa_context* context, void* userdata) {
    auto* watcher = static_cast<PulseWatcher*>(userdata);
    switch (pa_context_get_state(context)) {
    case PA_CONTEXT_READY: {
        noteServerAnswered();
        watcher->ready_ = true;
        pa_context_set_subscribe_callback(context, watcherGuarded<&PulseWatcher::onEvent>, watcher);
        const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SINK |
                                                                 PA_SUBSCRIPTION_MASK_SOURCE);
        // Subscribed before the defaults are asked for, so that a change between the two still
        // brings an event.
        if (pa_operation* subscribed = pa_context_subscribe(context, mask, nullptr, nullptr))
            pa_operation_unref(subscribed);
        watcher->askDefaultSink();
        break;
    }
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
        if (watcher->stopping_) break;
        // Only a connection that was ready counts as a server lost; a failed attempt just waits
        // for the next one, without a report.
        if (watcher->ready_) {
            // The server has gone: the device goes with it.
            watcher->ready_ = false;
            watcher->sink_.defaultDeviceChanged();
        }
        watcher->retryLater();  // the context is replaced there, outside its own callback
        break;
    default:
        break;
    }
}

void PulseWatcher::onEvent(pa_context*, pa_subscription_event_type_t type, std::uint32_t, void* userdata) {
    // A new default, or a sink or source that came or went (which may move
    // a default).
    const unsigned facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    if (facility == PA_SUBSCRIPTION_EVENT_SERVER || facility == PA_SUBSCRIPTION_EVENT_SINK ||
        facility == PA_SUBSCRIPTION_EVENT_SOURCE)
        static_cast<PulseWatcher*>(userdata)->askDefaultSink();
}

void PulseWatcher::onServerInfo(pa_context*, const pa_server_info* info, void* userdata) {
    auto* watcher = static_cast<PulseWatcher*>(userdata);
    // No info means the question failed: the known names stay as they are.
    if (!info || watcher->stopping_) return;
    {
        std::lock_guard<std::mutex> registry(watcher->watchers_.mutex_);
        if (watcher->takeDefaults(info->default_sink_name, info->default_source_name))
            watcher->sink_.defaultDeviceChanged();
    }
    // A host may serve from now on; the context is let go outside its own
    // callback.
    watcher->wake();
}

void PulseWatcher::onRetry(pa_mainloop_api* api, pa_time_event* event, const struct timeval*, void* userdata) {
    auto* watcher = static_cast<PulseWatcher*>(userdata);
    // The timer and the old context both go before followHosts, which connects only when it finds
    // neither.
    api->time_free(event);
    watcher->retry_ = nullptr;
    if (watcher->stopping_) return;
    watcher->dropConnection();
    watcher->followHosts();
}

void PulseWatcher::onWake(pa_mainloop_api*, pa_io_event*, int fd, pa_io_event_flags_t, void* userdata) {
    std::uint64_t count;
    // The read empties the counter; left unread, the descriptor would stay readable and the loop
    // would call this again and again.
    if (read(fd, &count, sizeof count) < 0) {
        // Nothing to read: woken already.
    }
    static_cast<PulseWatcher*>(userdata)->followHosts();
}

}  // namespace pulse_backend
