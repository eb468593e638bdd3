#include "endpoint/default_device_follower.h"

#include <atomic>

#include "endpoint/audio_endpoint.h"
#include "platform/com_library.h"

namespace {

// Set by the notification thread, taken by the next query.
std::atomic<bool> defaultChanged{false};

// One static client for the module's lifetime: the enumerator holds a plain
// pointer to it, and a notification late in flight finds it still there.
class DefaultDeviceClient final : public IMMNotificationClient {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        if (iid == kIidIUnknown || iid == kIidIMMNotificationClient) {
            *object = static_cast<IMMNotificationClient*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // Not counted: the object is never freed.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow flow, ERole role, LPCWSTR) override {
        if (flow == audioEndpoint.flow && role == eConsole) defaultChanged.store(true, std::memory_order_release);
        return S_OK;
    }
    // A chosen device may be the one that came (back): it is looked for again.
    HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR, DWORD newState) override {
        if (newState == DEVICE_STATE_ACTIVE) deviceArrived();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR) override {
        deviceArrived();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR, const PROPERTYKEY) override { return S_OK; }

private:
    // The choice is fixed before the client registers.
    static void deviceArrived() {
        if (audioEndpoint.chosenDevice[0]) defaultChanged.store(true, std::memory_order_release);
    }
};

DefaultDeviceClient client;
// The enumerator that holds the registration; the endpoint owns it.
IMMDeviceEnumerator* registeredWith = nullptr;

void registerClient() {
    IMMDeviceEnumerator* enumerator = audioEndpoint.deviceEnumerator.get();
    if (enumerator && SUCCEEDED(enumerator->RegisterEndpointNotificationCallback(&client)))
        registeredWith = enumerator;
}

void unregisterClient() {
    if (IMMDeviceEnumerator* enumerator = registeredWith) {
        registeredWith = nullptr;
        enumerator->UnregisterEndpointNotificationCallback(&client);
    }
}

// Whether a call through the held interfaces answers that the device is gone.
bool heldDeviceInvalidated() {
    const AudioEndpoint& e = audioEndpoint;
    if (e.audioMeter) {
        UINT count = 0;
        return e.audioMeter->GetMeteringChannelCount(&count) == AUDCLNT_E_DEVICE_INVALIDATED;
    }
    if (e.endpointVolume) {
        BOOL mute = 0;
        return e.endpointVolume->GetMute(&mute) == AUDCLNT_E_DEVICE_INVALIDATED;
    }
    return false;
}

// The old device given up in the unload order, then the load steps after COM
// again, with COM initialised on this thread for as long as they run. The
// new objects are then called from whatever thread queries, as those opened
// at load are.
void reopen() {
    AudioEndpoint& e = audioEndpoint;
    unregisterClient();
    releaseEndpointInterfaces();
    ++e.deviceSwitches;
    const bool comStarted = SUCCEEDED(comLibrary.coInitialize(nullptr));
    openEndpointInterfaces();
    registerClient();
    if (comStarted) comLibrary.coUninitialize();
}

}  // namespace

namespace follow_detail {

FollowState state = FollowState::off;

// A notification opens the new default device and starts watching it. A
// held device found gone is opened again once; found gone again before it
// ever answered, it stays as it is until the next notification: reopening
// it on every query would only repeat the same open.
void reopenIfWanted() {
    if (defaultChanged.exchange(false, std::memory_order_acq_rel)) {
        reopen();
        state = FollowState::watching;
        return;
    }
    if (state == FollowState::givenUp) return;
    if (!heldDeviceInvalidated()) {
        state = FollowState::watching;
        return;
    }
    if (state == FollowState::reopenedForLoss) {
        state = FollowState::givenUp;
        return;
    }
    reopen();
    state = FollowState::reopenedForLoss;
}

}  // namespace follow_detail

void startFollowingDefaultDevice() {
    defaultChanged.store(false, std::memory_order_relaxed);
    registerClient();
    follow_detail::state = FollowState::watching;
}

void stopFollowingDefaultDevice() {
    follow_detail::state = FollowState::off;
    unregisterClient();
}

void abandonFollowingDefaultDevice() {
    follow_detail::state = FollowState::off;
    registeredWith = nullptr;
}

bool followingRegistered() { return registeredWith != nullptr; }
