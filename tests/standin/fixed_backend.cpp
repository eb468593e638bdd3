/*
 * Keeps a pretend audio system in namespace-level state and serves it through the function table
 * fixedBackend. Its open function hands out reference-counted devices that read the shared atomics
 * on each call, so a test's change shows in devices already open. Devices remember the generation
 * they were opened in, and loseDevice() outdates them by raising the shared one. Watchers each run
 * a thread that sleeps on watchWake until changeDefault() raises the change count, then call their
 * sink.
 */
#include "fixed_backend.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

namespace fixed_backend {
namespace {

std::atomic<bool> offered{true};
std::atomic<bool> mutedNow{false};
std::atomic<float> playing{0.0f};
// A device is gone once the system's generation has moved past its own.
std::atomic<std::uint64_t> generation{0};

// The watchers wait here for changes of the default device.
std::mutex watchMutex;
std::condition_variable watchWake;
// Guarded by watchMutex. A count rather than a flag, so that each watcher can compare it with its
// own seen_ and none uses up a change for another.
std::uint64_t changes = 0;

class FixedDevice final : public StandinDevice {
public:
    void addRef() override { references_.fetch_add(1, std::memory_order_relaxed); }
    void release() override {
        // Acquire and release ordering makes what other threads did with the device before their
        // release() visible to the thread that deletes it.
        if (references_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }
    HRESULT state() const override {
        // A device opened at generation 0 answers S_OK until loseDevice() makes it 1. One opened
        // after that holds 1 and works.
        return generation.load() == generation_ ? S_OK : AUDCLNT_E_DEVICE_INVALIDATED;
    }
    unsigned channelCount() const override { return kChannels; }
    StandinVolumeRange volumeRange() const override { return {-96.0f, 0.0f, 0.5f}; }
    float channelLevelDb(unsigned) const override { return kLevelDb; }
    bool muted() const override { return mutedNow.load(); }
    HRESULT startMeter() override {
        meterStarted_.store(true);
        return meterState();
    }
    HRESULT meterState() const override {
        // Before startMeter() the answer is the same as for a lost device.
        return meterStarted_.load() && state() == S_OK ? S_OK : AUDCLNT_E_DEVICE_INVALIDATED;
    }
    void peaks(float* values) const override {
        const float peak = mutedNow.load() ? 0.0f : playing.load();
        for (unsigned i = 0; i < kChannels; ++i) values[i] = peak;
    }
    DWORD meterHardwareMask() const override { return 0; }
    const char* id() const override { return kDeviceId; }
    const char* friendlyName() const override { return kDeviceName; }

private:
    ~FixedDevice() = default;

    // The count starts at one for the caller that opened the device.
    std::atomic<int> references_{1};
    const std::uint64_t generation_ = generation.load();
    std::atomic<bool> meterStarted_{false};
};

// Reports every change of the default device from a thread of its own.
class FixedWatcher final : public StandinWatcher {
public:
    explicit FixedWatcher(StandinWatchSink& sink) : sink_(sink) {
        std::lock_guard<std::mutex> lock(watchMutex);
        // Changes made before the watcher existed are not reported. The new thread blocks on the
        // mutex in run() until this constructor lets go of it.
        seen_ = changes;
        thread_ = std::thread([this] { run(); });
    }
    void stop() override {
        {
            std::lock_guard<std::mutex> lock(watchMutex);
            // Set under the lock, so the change can't fall between the waiting thread's test and
            // its sleep and be missed.
            stopping_ = true;
        }
        watchWake.notify_all();
        // The thread uses this object's members, so it has to end before the delete. stop() can't
        // be called from within a report, because run() holds watchMutex there.
        thread_.join();
        delete this;
    }

private:
    void run() {
        std::unique_lock<std::mutex> lock(watchMutex);
        for (;;) {
            watchWake.wait(lock, [this] { return stopping_ || changes != seen_; });
            if (stopping_) return;
            seen_ = changes;
            // Reported under the lock, so that stop() waits for a report in
            // flight.
            sink_.defaultDeviceChanged();
        }
    }

    StandinWatchSink& sink_;
    std::uint64_t seen_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace

void reset() {
    // The generation and the change count are left alone: lost devices stay lost and no watcher
    // wakes.
    offered = true;
    mutedNow = false;
    playing = 0.0f;
}
void offerDevice(bool offer) { offered = offer; }
void setMuted(bool muted) { mutedNow = muted; }
void play(float peak) { playing = peak; }
void loseDevice() { ++generation; }
void changeDefault() {
    {
        std::lock_guard<std::mutex> lock(watchMutex);
        ++changes;
    }
    watchWake.notify_all();
}

}  // namespace fixed_backend

const StandinBackend fixedBackend = {
    "fixed",
    [](EDataFlow flow, const char* id) -> StandinDevice* {
        using namespace fixed_backend;
        // A null id asks for the default device, which here is the same one.
        if (!offered.load() || flow != eRender || (id && std::strcmp(id, kDeviceId) != 0)) return nullptr;
        return new (std::nothrow) FixedDevice();
    },
    [](EDataFlow flow, StandinDeviceName* names, unsigned room) -> unsigned {
        using namespace fixed_backend;
        // The entry names[0] is written below, so a list without room has to leave here.
        if (!offered.load() || flow != eRender || room == 0) return 0;
        std::snprintf(names[0].id, sizeof names[0].id, "%s", kDeviceId);
        std::snprintf(names[0].friendlyName, sizeof names[0].friendlyName, "%s", kDeviceName);
        return 1;
    },
    [](StandinWatchSink& sink) -> StandinWatcher* { return new (std::nothrow) fixed_backend::FixedWatcher(sink); }};
