/*
 * Implements an audio backend whose devices exist only in memory, driven by a handful of
 * process-wide variables. The steering functions at the end write those variables; open() and the
 * device objects read them at each call, so a device already open sees a new mute state or peak at
 * once. Loss works through a generation counter that each device compares with the value it was
 * born under. Changes of the default travel a second path: setDefault() raises a counter under a
 * mutex, and each watcher's own thread wakes and reports to its sink.
 */
#include "testing/memory_audio.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace test_doubles {
namespace memory_audio {
namespace {

std::atomic<bool> offered{true};
std::atomic<bool> mutedNow{false};
std::atomic<float> playing{0.0f};
std::atomic<unsigned> defaultNumber{0};
std::atomic<bool> hold{false};
std::atomic<bool> waiting{false};
std::atomic<int> alive{0};
// A device is gone once the system's generation has moved past its own.
std::atomic<std::uint64_t> generation{0};

const char* const kIds[kDevices] = {"memory-speakers-0", "memory-speakers-1", "memory-speakers-2"};
const char* const kNames[kDevices] = {"Memory Speakers 0", "Memory Speakers 1", "Memory Speakers 2"};

// Counts its own references from one, held by whoever opened it. The private destructor leaves
// release() as the way to end it, which keeps the count of live devices true.
class MemoryDevice final : public StandinDevice {
public:
    explicit MemoryDevice(unsigned number) : number_(number) { ++alive; }
    void addRef() override { references_.fetch_add(1, std::memory_order_relaxed); }
    void release() override {
        if (references_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }
    HRESULT state() const override {
        // A device opened at generation 0 fails from the moment loseDevices() makes it 1. The
        // counter only grows, so a lost device never recovers, while one opened afterwards works.
        return generation.load() == generation_ ? S_OK : AUDCLNT_E_DEVICE_INVALIDATED;
    }
    const char* id() const override { return kIds[number_]; }
    const char* friendlyName() const override { return kNames[number_]; }
    unsigned channelCount() const override { return channelsOf(number_); }
    StandinVolumeRange volumeRange() const override {
        // The floor follows the channel count: device 2 has 4 channels and so reaches down to -40
        // dB.
        return {-10.0f * static_cast<float>(channelsOf(number_)), 0.0f, 1.0f};
    }
    float channelLevelDb(unsigned) const override { return kLevelDb; }
    bool muted() const override { return mutedNow.load(); }
    HRESULT startMeter() override {
        // Set even on a lost device; the answer then still comes from meterState(), which checks
        // both conditions.
        meterStarted_.store(true);
        return meterState();
    }
    HRESULT meterState() const override {
        return meterStarted_.load() && state() == S_OK ? S_OK : AUDCLNT_E_DEVICE_INVALIDATED;
    }
    void peaks(float* values) const override {
        const float peak = mutedNow.load() ? 0.0f : playing.load();
        for (unsigned i = 0; i < channelCount(); ++i) values[i] = peak;
    }
    DWORD meterHardwareMask() const override { return kHardwareMask; }

private:
    ~MemoryDevice() { --alive; }

    const unsigned number_;
    std::atomic<int> references_{1};
    // Read when the object is constructed, which open() does after any hold. Devices lost during a
    // held open therefore do not affect the one it returns.
    const std::uint64_t generation_ = generation.load();
    std::atomic<bool> meterStarted_{false};
};

// The watchers wait here for changes of the default device.
std::mutex watchMutex;
// Woken with watchMutex, which also guards the change count, the sink list and every watcher's
// seen_, first_ and stopping_.
std::condition_variable watchWake;
std::uint64_t changes = 0;
std::vector<StandinWatchSink*> sinks;

// Reports once as it starts (the default may have moved before the watch
// began) and then every change of the default device, once each, from a
// thread of its own.
class MemoryWatcher final : public StandinWatcher {
public:
    // The lock is held until the thread is stored, and run() begins by taking the same lock, so
    // the thread cannot report before construction is finished. Starting from the current count
    // means older changes are covered by the one initial report.
    explicit MemoryWatcher(StandinWatchSink& sink) : sink_(sink) {
        std::lock_guard<std::mutex> lock(watchMutex);
        seen_ = changes;
        sinks.push_back(&sink_);
        thread_ = new std::thread([this] { run(); });
    }
    void stop() override {
        {
            // This lock must be released before the join below: run() needs the mutex to wake up
            // and see stopping_.
            std::lock_guard<std::mutex> lock(watchMutex);
            stopping_ = true;
            for (auto sink = sinks.begin(); sink != sinks.end(); ++sink)
                if (*sink == &sink_) {
                    sinks.erase(sink);
                    break;
                }
        }
        watchWake.notify_all();
        if (inMaker()) {
            thread_->join();
            delete thread_;
        }
        // In a child of fork() the thread stayed in the parent: there is
        // nothing to join, and its handle is left as it is.
        delete this;
    }

private:
    void run() {
        std::unique_lock<std::mutex> lock(watchMutex);
        for (;;) {
            // The condition is tested before sleeping, so a change or stop made before the thread
            // got here is not missed.
            watchWake.wait(lock, [this] { return stopping_ || first_ || changes != seen_; });
            if (stopping_) return;
            // One report per pass, so quick changes are not merged. With 5 changes at the start
            // and two more before the thread runs, the sink hears the initial report and then one
            // each for 6 and 7. A sink must not call setDefault() from its report, since the mutex
            // is already held.
            if (first_)
                first_ = false;
            else
                ++seen_;
            // Reported under the lock, so that stop() waits for a report in
            // flight.
            sink_.defaultDeviceChanged();
        }
    }

    bool inMaker() const {
#ifndef _WIN32
        return getpid() == maker_;
#else
        return true;
#endif
    }

    StandinWatchSink& sink_;
    std::uint64_t seen_ = 0;
    bool first_ = true;
    bool stopping_ = false;
    std::thread* thread_ = nullptr;
#ifndef _WIN32
    const pid_t maker_ = getpid();
#endif
};

StandinDevice* open(EDataFlow flow, const char* id) {
    if (!offered.load() || flow != eRender) return nullptr;
    unsigned number = defaultNumber.load();
    if (id) {
        // kDevices stands for "no match", as valid numbers end one below it. An unknown ID thus
        // opens nothing, while a null ID keeps the default.
        number = kDevices;
        for (unsigned n = 0; n < kDevices; ++n)
            if (std::strcmp(id, kIds[n]) == 0) number = n;
        if (number == kDevices) return nullptr;
    }
    // The device number is already chosen here, so moving the default during a hold does not
    // change which device this open returns.
    waiting = true;
    while (hold.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    waiting = false;
    return new (std::nothrow) MemoryDevice(number);
}

unsigned list(EDataFlow flow, StandinDeviceName* names, unsigned room) {
    if (!offered.load() || flow != eRender) return 0;
    unsigned count = 0;
    // Stops at the caller's room: with room for 2 it fills two entries and returns 2, not the
    // total of 3.
    for (; count < kDevices && count < room; ++count) {
        std::snprintf(names[count].id, sizeof names[count].id, "%s", kIds[count]);
        std::snprintf(names[count].friendlyName, sizeof names[count].friendlyName, "%s", kNames[count]);
    }
    return count;
}

}  // namespace

unsigned channelsOf(unsigned device) { return 2 + device % kDevices; }
const char* idOf(unsigned device) { return kIds[device % kDevices]; }

// Leaves the generation, the change count and the watchers alone: lost devices stay lost, and
// moving the default back to device 0 is not reported.
void reset() {
    offered = true;
    mutedNow = false;
    playing = 0.0f;
    defaultNumber = 0;
    hold = false;
}
void offerDevices(bool offer) { offered = offer; }
void setMuted(bool muted) { mutedNow = muted; }
void play(float peak) { playing = peak; }
void loseDevices() { ++generation; }
void setDefault(unsigned device) {
    {
        // The number and the count change together under the lock, so a watcher cannot fall asleep
        // between testing the count and the notification. Choosing the current default again still
        // counts as a change.
        std::lock_guard<std::mutex> lock(watchMutex);
        defaultNumber = device % kDevices;
        ++changes;
    }
    watchWake.notify_all();
}
unsigned defaultDevice() { return defaultNumber.load(); }
void holdOpens(bool held) { hold = held; }
bool opening() { return waiting.load(); }
int devicesAlive() { return alive.load(); }
int watchersRunning() {
    std::lock_guard<std::mutex> lock(watchMutex);
    return static_cast<int>(sinks.size());
}
void reportHere() {
    std::lock_guard<std::mutex> lock(watchMutex);
    for (StandinWatchSink* sink : sinks) sink->defaultDeviceChanged();
}

}  // namespace memory_audio

const StandinBackend memoryBackend = {
    .name = "memory-double",
    .openDevice = memory_audio::open,
    .listDevices = memory_audio::list,
    .watch = [](StandinWatchSink& sink) -> StandinWatcher* { return new (std::nothrow) memory_audio::MemoryWatcher(sink); },
};
const StandinBackend* const memoryBackendList[] = {&memoryBackend, nullptr};

}  // namespace test_doubles
