#include "endpoint/default_device_follower.h"

#include <cwchar>

#include "platform/com_library.h"
#include "platform/helper_thread.h"
#include "platform/monotonic_clock.h"

namespace follow_detail {

std::atomic<std::uint32_t> word{static_cast<std::uint32_t>(FollowState::off)};

}  // namespace follow_detail

namespace {

using follow_detail::kDefaultChanged;
using follow_detail::kHeldLost;
using follow_detail::kStateBits;
using follow_detail::stateIn;
using follow_detail::word;

// Notes what the next catch-up is for.
void note(std::uint32_t what) { word.fetch_or(what); }
// Takes a note: whether it was there.
bool takeNote(std::uint32_t what) { return (word.fetch_and(~what) & what) != 0; }
bool noted(std::uint32_t what) { return (word.load() & what) != 0; }

// Turns following on or off, with nothing noted.
void setState(FollowState state) { word.store(static_cast<std::uint32_t>(state)); }

// Moves following from one state to another, unless it has left the first
// meanwhile (turned off by the unload); the notes stay.
void moveState(FollowState from, FollowState to) {
    std::uint32_t now = word.load();
    while (stateIn(now) == from &&
           !word.compare_exchange_weak(now, (now & ~kStateBits) | static_cast<std::uint32_t>(to))) {
    }
}
// A catch-up has been started and has not ended.
std::atomic<bool> catchingUp{false};
// When a query may try again, in clockMs() time: after a failed catch-up,
// and after one for a loss (a device lost again at once waits this long).
std::atomic<std::int64_t> retryAt{0};
std::atomic<std::int64_t> lossRetryAt{0};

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
        if (flow == audioEndpoint.flow && role == eConsole) note(kDefaultChanged);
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
        if (audioEndpoint.chosenDevice[0]) note(kDefaultChanged);
    }
};

DefaultDeviceClient client;
// The enumerator that holds the registration: always the one of the record
// published (or about to be), which keeps it alive. Changed only by a
// catch-up and by the unload.
std::atomic<IMMDeviceEnumerator*> registeredWith{nullptr};

void unregisterClient() {
    if (IMMDeviceEnumerator* enumerator = registeredWith.exchange(nullptr))
        enumerator->UnregisterEndpointNotificationCallback(&client);
}

// Moves the registration to the enumerator (or tries it again there).
void registerWith(IMMDeviceEnumerator* enumerator) {
    if (registeredWith.load() == enumerator) return;
    unregisterClient();
    if (enumerator && SUCCEEDED(enumerator->RegisterEndpointNotificationCallback(&client)))
        registeredWith.store(enumerator);
}

// The answers that say the device, or the audio service behind it, is gone:
// the objects held will not answer again.
bool isLoss(HRESULT result) {
    return result == AUDCLNT_E_DEVICE_INVALIDATED || result == AUDCLNT_E_SERVICE_NOT_RUNNING ||
           result == RPC_E_DISCONNECTED || result == HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE);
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

// Whether the record's device still answers its volume or meter: not gone.
bool stillAnswers(const AudioEndpoint& e) {
    if (!e.endpointDevice) return false;
    BOOL muted = 0;
    if (e.endpointVolume) return !isLoss(e.endpointVolume->GetMute(&muted));
    UINT channels = 0;
    if (e.audioMeter) return !isLoss(e.audioMeter->GetMeteringChannelCount(&channels));
    return false;
}

// Brings the published record to the chosen device as it is now (by default
// the flow's default device): the registration made where missing, the
// device looked up after it (so a change from then on sets the flag again),
// and a new record published when the device is another one. After a loss, or when the held enumerator answers
// as lost, a new enumerator is made. Only this replaces the published
// record. True when a device is held and the client registered.
bool catchUp(bool lost) {
    const AudioEndpoint& held = publishedEndpoint();
    AudioEndpoint* next = spareEndpoint();
    if (!next) return false;  // every other record still read: tried again later
    bool fresh = lost || !held.deviceEnumerator;
    HRESULT found = E_FAIL;
    for (;;) {
        if (fresh) {
            comLibrary.coCreateInstance(kClsidMMDeviceEnumerator, nullptr, CLSCTX_INPROC_SERVER,
                                        kIidIMMDeviceEnumerator, next->deviceEnumerator.putVoid());
        } else {
            next->deviceEnumerator = held.deviceEnumerator;
        }
        if (!next->deviceEnumerator) break;
        registerWith(next->deviceEnumerator.get());
        found = findChosenDevice(next->deviceEnumerator.get(), next->endpointDevice.put());
        if (!isLoss(found) || fresh) break;
        fresh = true;
    }
    if (isLoss(found) || !next->deviceEnumerator) {
        // The service is away: nothing of it is kept.
        unregisterClient();
        next->endpointDevice.reset();
        next->deviceEnumerator.reset();
        fresh = true;
    }
    // A device that still answers is not given up for none (the new one
    // could not be opened, the server full, say): it stays, with the
    // registration on its enumerator, and the retry looks again.
    if (!next->endpointDevice && !lost && stillAnswers(held)) {
        registerWith(held.deviceEnumerator.get());
        returnSpareEndpoint(*next);
        return false;
    }
    if (!fresh && ((next->endpointDevice && held.endpointDevice &&
                    sameDevice(next->endpointDevice.get(), held.endpointDevice.get())) ||
                   (!next->endpointDevice && !held.endpointDevice))) {
        returnSpareEndpoint(*next);
        return held.endpointDevice && registeredWith.load();
    }
    next->opens = held.opens;
    openDeviceInterfaces(*next);
    next->deviceSwitches = held.deviceSwitches + 1;
    const bool settled = next->endpointDevice && registeredWith.load();
    publishEndpoint(*next);
    return settled;
}

// One catch-up, with COM initialised on its thread for as long as it runs
// (the new objects are then called from whatever thread queries, as those
// opened at load are); a retry is timed when it fell short.
void runCatchUp() {
    const bool comStarted = SUCCEEDED(comLibrary.coInitialize(nullptr));
    takeNote(kDefaultChanged);
    const bool lost = takeNote(kHeldLost);
    if (lost) lossRetryAt.store(follow_detail::clockMs() + kFollowRetryMs);
    const bool settled = catchUp(lost);
    if (comStarted) comLibrary.coUninitialize();
    if (!settled) retryAt.store(follow_detail::clockMs() + kFollowRetryMs);
    const FollowState running = stateIn(word.load());
    if (running != FollowState::off) moveState(running, settled ? FollowState::watching : FollowState::retrying);
    catchingUp.store(false);
}

bool startOnHelperThread(void (*work)()) { return startHelperThread(work); }

}  // namespace

namespace follow_detail {

std::int64_t steadyClockMs() { return monotonicMs(); }
std::int64_t (*clockMs)() = steadyClockMs;
bool (*startCatchUp)(void (*work)()) = startOnHelperThread;
void (*awaitCatchUp)() = stopHelperThread;

void catchUpIfWanted() {
    if (catchingUp.load()) return;  // the query answers from what it has
    const FollowState now = stateIn(word.load());
    bool wanted = now == FollowState::starting || noted(kDefaultChanged);
    if (!wanted && noted(kHeldLost)) wanted = clockMs() >= lossRetryAt.load();
    if (!wanted && now == FollowState::retrying) wanted = clockMs() >= retryAt.load();
    if (!wanted || catchingUp.exchange(true)) return;
    if (!startCatchUp(runCatchUp)) {
        retryAt.store(clockMs() + kFollowRetryMs);
        const FollowState running = stateIn(word.load());
        if (running != FollowState::off) moveState(running, FollowState::retrying);
        catchingUp.store(false);
    }
}

void noteLoss(const AudioEndpoint& endpoint, HRESULT result) {
    if (isLoss(result) && &endpoint == &publishedEndpoint()) note(kHeldLost);
}

}  // namespace follow_detail

void startFollowingDefaultDevice() {
    retryAt.store(0);
    lossRetryAt.store(0);
    setState(FollowState::starting);
}

void stopFollowingDefaultDevice() {
    setState(FollowState::off);
    follow_detail::awaitCatchUp();
    setState(FollowState::off);
    unregisterClient();
}

void abandonFollowingDefaultDevice() {
    setState(FollowState::off);
    registeredWith.store(nullptr);
}

bool followingRegistered() { return registeredWith.load() != nullptr; }
