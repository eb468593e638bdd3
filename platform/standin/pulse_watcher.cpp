#include "platform/standin/pulse_watcher.h"

#include <pulse/timeval.h>

#include <new>

namespace pulse_backend {

namespace {

template <auto callback>
constexpr auto watcherGuarded = guarded<callback, PulseWatcher>;

}  // namespace

PulseWatcher* PulseWatcher::start(StandinWatchSink& sink) {
    auto* watcher = new (std::nothrow) PulseWatcher(sink);
    if (!watcher) return nullptr;
    watcher->loop_ = pa_threaded_mainloop_new();
    if (!watcher->loop_) {
        delete watcher;
        return nullptr;
    }
    pa_threaded_mainloop_set_name(watcher->loop_, "sondrel-watch");
    if (pa_threaded_mainloop_start(watcher->loop_) < 0) {
        pa_threaded_mainloop_free(watcher->loop_);
        delete watcher;
        return nullptr;
    }
    LoopLock lock(watcher->loop_);
    watcher->connect();
    return watcher;
}

void PulseWatcher::stop() {
    {
        LoopLock lock(loop_);
        stopping_ = true;
        if (retry_) pa_threaded_mainloop_get_api(loop_)->time_free(retry_);
        retry_ = nullptr;
    }
    pa_stream* noStream = nullptr;
    endConnection(loop_, context_, noStream);  // no report runs afterwards
    delete this;
}

void PulseWatcher::connect() {
    if (context_) {
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_set_subscribe_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
    }
    ready_ = false;
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Sondrel watch");
    if (!context_) return retryLater();
    pa_context_set_state_callback(context_, watcherGuarded<&PulseWatcher::onState>, this);
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) retryLater();
}

void PulseWatcher::retryLater() {
    if (stopping_ || retry_) return;
    missed_ = true;
    struct timeval when;
    pa_gettimeofday(&when);
    pa_timeval_add(&when, kRetryDelayUs);
    retry_ = pa_threaded_mainloop_get_api(loop_)->time_new(pa_threaded_mainloop_get_api(loop_), &when,
                                                            watcherGuarded<&PulseWatcher::onRetry>, this);
}

void PulseWatcher::askDefaultSink() {
    if (pa_operation* ask = pa_context_get_server_info(context_, watcherGuarded<&PulseWatcher::onServerInfo>, this))
        pa_operation_unref(ask);
}

void PulseWatcher::onState(pa_context* context, void* userdata) {
    auto* watcher = static_cast<PulseWatcher*>(userdata);
    switch (pa_context_get_state(context)) {
    case PA_CONTEXT_READY: {
        watcher->ready_ = true;
        pa_context_set_subscribe_callback(context, watcherGuarded<&PulseWatcher::onEvent>, watcher);
        const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SINK |
                                                                 PA_SUBSCRIPTION_MASK_SOURCE);
        if (pa_operation* subscribed = pa_context_subscribe(context, mask, nullptr, nullptr))
            pa_operation_unref(subscribed);
        watcher->askDefaultSink();
        break;
    }
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
        if (watcher->stopping_) break;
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
    if (!info || watcher->stopping_) return;
    const std::string sink = info->default_sink_name ? info->default_sink_name : "";
    const std::string source = info->default_source_name ? info->default_source_name : "";
    // The first answer is reported too: the default may have moved while
    // the device was opened and before this watch was connected.
    const bool changed = watcher->missed_ || !watcher->sinkKnown_ || sink != watcher->defaultSink_ ||
                         source != watcher->defaultSource_;
    watcher->missed_ = false;
    watcher->sinkKnown_ = true;
    watcher->defaultSink_ = sink;
    watcher->defaultSource_ = source;
    if (changed) watcher->sink_.defaultDeviceChanged();
}

void PulseWatcher::onRetry(pa_mainloop_api* api, pa_time_event* event, const struct timeval*, void* userdata) {
    auto* watcher = static_cast<PulseWatcher*>(userdata);
    api->time_free(event);
    watcher->retry_ = nullptr;
    if (!watcher->stopping_) watcher->connect();
}

}  // namespace pulse_backend
