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
        if (flow == eRender && role == eConsole) defaultChanged.store(true, std::memory_order_release);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR, DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR, const PROPERTYKEY) override { return S_OK; }
};

DefaultDeviceClient client;
// The enumerator that holds the registration; the endpoint owns it.
IMMDeviceEnumerator* registeredWith = nullptr;

// Whether queries check the held device. A device that is found gone, opened
// again and then found gone again before it ever answered stays as it is
// until the next notification: reopening it on every query would only
// repeat the same open.
bool checking = true;
bool reopenedForLoss = false;
bool answeredSinceReopen = false;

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
    for (float& peak : e.channelPeaks) peak = 0.0f;
    ++e.deviceSwitches;
    const bool comStarted = SUCCEEDED(comLibrary.coInitialize(nullptr));
    openEndpointInterfaces();
    registerClient();
    if (comStarted) comLibrary.coUninitialize();
}

}  // namespace

namespace follow_detail {

bool following = false;

void reopenIfWanted() {
    if (defaultChanged.exchange(false, std::memory_order_acq_rel)) {
        reopen();
        checking = true;
        reopenedForLoss = false;
        return;
    }
    if (!checking) return;
    if (!heldDeviceInvalidated()) {
        answeredSinceReopen = true;
        return;
    }
    if (reopenedForLoss && !answeredSinceReopen) {
        checking = false;
        return;
    }
    reopen();
    reopenedForLoss = true;
    answeredSinceReopen = false;
}

}  // namespace follow_detail

void startFollowingDefaultDevice() {
    defaultChanged.store(false, std::memory_order_relaxed);
    checking = true;
    reopenedForLoss = false;
    registerClient();
    follow_detail::following = true;
}

void stopFollowingDefaultDevice() {
    follow_detail::following = false;
    unregisterClient();
}

void abandonFollowingDefaultDevice() {
    follow_detail::following = false;
    registeredWith = nullptr;
}

bool followingRegistered() { return registeredWith != nullptr; }
