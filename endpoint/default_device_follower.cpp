#include "endpoint/default_device_follower.h"

#include <atomic>
#include <cwchar>

#include "endpoint/audio_endpoint.h"
#include "platform/com_library.h"
#include "platform/monotonic_clock.h"

namespace {

// Set by the notification thread, taken by the next query.
std::atomic<bool> defaultChanged{false};

// One static client for the module's lifetime: the enumerator holds a plain
// pointer to it, and a notification late in flight finds it still there.
// It only sets the flag.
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
// When a query may try again, in clockMs() time.
std::int64_t retryAt = 0;
// The held device was opened after a loss and has not answered since.
bool lossReopened = false;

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

// The answers that say the device, or the audio service behind it, is gone:
// the objects held will not answer again.
bool isLoss(HRESULT result) {
    return result == AUDCLNT_E_DEVICE_INVALIDATED || result == AUDCLNT_E_SERVICE_NOT_RUNNING ||
           result == RPC_E_DISCONNECTED || result == HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE);
}

// Whether a call through the held interfaces answers that the device is lost.
bool heldDeviceLost() {
    const AudioEndpoint& e = audioEndpoint;
    if (e.audioMeter) {
        UINT count = 0;
        return isLoss(e.audioMeter->GetMeteringChannelCount(&count));
    }
    if (e.endpointVolume) {
        BOOL mute = 0;
        return isLoss(e.endpointVolume->GetMute(&mute));
    }
    return false;
}

// Whether two devices have the same ID; a device whose ID cannot be read
// counts as another one.
bool sameDevice(IMMDevice* a, IMMDevice* b) {
    LPWSTR idA = nullptr;
    LPWSTR idB = nullptr;
    const bool same = SUCCEEDED(a->GetId(&idA)) && SUCCEEDED(b->GetId(&idB)) && idA && idB &&
                      std::wcscmp(idA, idB) == 0;
    comLibrary.coTaskMemFree(idA);
    comLibrary.coTaskMemFree(idB);
    return same;
}

// Everything given up in the unload order: the registration, then the four
// references.
void dropEndpoint() {
    unregisterClient();
    releaseEndpointInterfaces();
    openDeviceInterfaces();  // no device: its facts read 0
}

// Brings the endpoint to the chosen device as it is now (by default the
// flow's default device): the enumerator and the registration made where
// missing, the device looked up after the registration (so a change from
// then on sets the flag again), and the device switched when it is another
// one. An enumerator held from before that answers as
// lost is replaced once. True when a device is held and the client registered.
bool catchUp() {
    AudioEndpoint& e = audioEndpoint;
    for (int attempt = 0; attempt < 2; ++attempt) {
        const bool fresh = !e.deviceEnumerator;
        if (fresh)
            comLibrary.coCreateInstance(kClsidMMDeviceEnumerator, nullptr, CLSCTX_INPROC_SERVER,
                                        kIidIMMDeviceEnumerator, e.deviceEnumerator.putVoid());
        if (!e.deviceEnumerator) break;
        if (!registeredWith) registerClient();
        ComRef<IMMDevice> current;
        const HRESULT found = findChosenDevice(e.deviceEnumerator.get(), current.put());
        if (isLoss(found)) {
            current.reset();
            dropEndpoint();
            ++e.deviceSwitches;
            if (fresh) break;
            continue;
        }
        if (current && e.endpointDevice && sameDevice(current.get(), e.endpointDevice.get()))
            return registeredWith != nullptr;
        if (e.endpointDevice || current) ++e.deviceSwitches;
        releaseDeviceInterfaces();
        if (current) *e.endpointDevice.put() = current.detach();
        openDeviceInterfaces();
        return e.endpointDevice && registeredWith;
    }
    return false;
}

// Runs one catch-up with COM initialised on this thread for as long as it
// runs (the new objects are then called from whatever thread queries, as
// those opened at load are), and times a retry when it fell short.
void catchUpOnThisThread() {
    const bool comStarted = SUCCEEDED(comLibrary.coInitialize(nullptr));
    const bool settled = catchUp();
    if (comStarted) comLibrary.coUninitialize();
    follow_detail::state = settled ? FollowState::watching : FollowState::retrying;
    if (!settled) retryAt = follow_detail::clockMs() + kFollowRetryMs;
}

}  // namespace

namespace follow_detail {

FollowState state = FollowState::off;

std::int64_t steadyClockMs() { return monotonicMs(); }
std::int64_t (*clockMs)() = steadyClockMs;

void reopenIfWanted() {
    if (state == FollowState::starting) {
        defaultChanged.store(false, std::memory_order_relaxed);
        return catchUpOnThisThread();
    }
    if (defaultChanged.exchange(false, std::memory_order_acq_rel)) return catchUpOnThisThread();
    const AudioEndpoint& e = audioEndpoint;
    if (e.audioMeter || e.endpointVolume) {
        if (!heldDeviceLost()) {
            lossReopened = false;
        } else if (!lossReopened) {
            // The service behind it may have gone too: the enumerator and
            // the registration are made anew.
            lossReopened = true;
            dropEndpoint();
            return catchUpOnThisThread();
        } else {
            // Lost again before it ever answered: the same open would only
            // find the same; tried again when the retry is due.
            dropEndpoint();
            state = FollowState::retrying;
            retryAt = clockMs() + kFollowRetryMs;
            return;
        }
    }
    if (state == FollowState::retrying && clockMs() >= retryAt) catchUpOnThisThread();
}

}  // namespace follow_detail

void startFollowingDefaultDevice() {
    defaultChanged.store(false, std::memory_order_relaxed);
    lossReopened = false;
    follow_detail::state = FollowState::starting;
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
