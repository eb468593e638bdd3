// A backend to start a new one from: copy this file to backend_NAME.cpp,
// rename skeletonBackend to NAMEBackend and "skeleton" to "NAME", add
// SONDREL_BACKEND(NAME, inOrder) to backend_list.h, and put the system's
// calls where the comments say. As it stands its system is one silent
// stereo playback device that is always there; it is not in the list and
// serves nobody, but the contract suite runs it, so it keeps to the
// contract in backend.h as it is.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/standin/backend.h"

namespace {

constexpr const char* kId = "skeleton-speakers";
constexpr const char* kFriendlyName = "Skeleton Speakers";
constexpr unsigned kChannels = 2;

class SkeletonDevice final : public StandinDevice {
public:
    void addRef() override { references_.fetch_add(1, std::memory_order_relaxed); }
    // The last release ends the device; a device with threads or a
    // connection of its own ends them here, before it returns.
    void release() override {
        if (references_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }

    // Everything below answers from memory: a device whose system changes
    // keeps what its own thread learns in atomics and answers from them.
    // Once the device has gone, state() answers AUDCLNT_E_DEVICE_INVALIDATED
    // for good.
    HRESULT state() const override { return S_OK; }
    const char* id() const override { return kId; }
    const char* friendlyName() const override { return kFriendlyName; }
    unsigned channelCount() const override { return kChannels; }
    StandinVolumeRange volumeRange() const override { return {-96.0f, 0.0f, 1.0f}; }
    float channelLevelDb(unsigned) const override { return 0.0f; }
    bool muted() const override { return false; }

    // May wait for the system, for a bounded time; called once per meter.
    HRESULT startMeter() override {
        metering_.store(true, std::memory_order_release);
        return meterState();
    }
    HRESULT meterState() const override {
        return metering_.load(std::memory_order_acquire) && state() == S_OK ? S_OK : AUDCLNT_E_DEVICE_INVALIDATED;
    }
    // Each channel's largest sample of the latest period, before the volume.
    void peaks(float* values) const override {
        for (unsigned i = 0; i < kChannels; ++i) values[i] = 0.0f;
    }
    DWORD meterHardwareMask() const override { return 0; }

private:
    ~SkeletonDevice() = default;

    std::atomic<int> references_{1};
    std::atomic<bool> metering_{false};
};

// Connects to the system and opens the flow's default device (id null) or
// the one of that ID, within a bounded time; null when there is none.
StandinDevice* open(EDataFlow flow, const char* id) {
    if (flow != eRender || (id && std::strcmp(id, kId) != 0)) return nullptr;
    return new (std::nothrow) SkeletonDevice();
}

// The system's active devices of the flow, every one open() can open.
unsigned list(EDataFlow flow, StandinDeviceName* names, unsigned room) {
    if (flow != eRender || room == 0) return 0;
    std::snprintf(names[0].id, sizeof names[0].id, "%s", kId);
    std::snprintf(names[0].friendlyName, sizeof names[0].friendlyName, "%s", kFriendlyName);
    return 1;
}

}  // namespace

// Not in the list, so declared here; a listed backend is declared by
// backend.h. A system that can report a new default device also sets
// .watch (see the watch contract in backend.h).
extern const StandinBackend skeletonBackend;
const StandinBackend skeletonBackend = {
    .name = "skeleton",
    .openDevice = open,
    .listDevices = list,
};
