// The stand-in's Core Audio objects, once for every backend: the enumerator
// finds the default playback device through the backend list, and the
// device, its endpoint volume and its meter read that StandinDevice. All
// objects of one device share it, each holding one reference.
//
// What the interfaces answer:
// - GetDefaultAudioEndpoint: for eRender, every role, the device of the
//   first backend that opens one; E_NOTFOUND when none does, and for
//   capture.
// - GetVolumeRange, GetChannelVolumeLevel, GetMute: the device's; for a
//   channel the device lacks, E_INVALIDARG.
// - GetMeteringChannelCount: the device's channels.
// - GetChannelsPeakValues: the device's peaks; the count must be the
//   channel count.
// - QueryHardwareSupport (meter): the device's meter mask.
// - RegisterEndpointNotificationCallback: up to kMaxClients clients
//   (E_OUTOFMEMORY beyond); while any is registered every backend that can
//   watch its system does, and each of their reports reaches every client
//   as OnDefaultDeviceChanged for eRender in the three roles, with no device
//   id.
// - GetId: the device's number in its system, in decimal, freed with
//   CoTaskMemFree (the stand-in's: free).
// - GetDefaultAudioEndpoint opens the device again once a watcher has
//   reported since it was opened, so that it answers the current default.
//   Once Unregister has returned, the client hears nothing more.
// Null out-pointers answer E_POINTER. Once the device has gone, every call
// answers AUDCLNT_E_DEVICE_INVALIDATED. The methods the module does not use
// answer E_NOTIMPL.
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>

#include "platform/standin/backend.h"

namespace {

constexpr GUID kIidIMMDevice = {0xD666063F, 0x1587, 0x4E43, {0x81, 0xF1, 0xB9, 0x48, 0xE8, 0x07, 0x36, 0x3F}};

// How many of the backends can watch their systems.
unsigned watchingBackends(const StandinBackend* const* backends) {
    unsigned count = 0;
    for (const StandinBackend* const* backend = backends; backend && *backend; ++backend)
        if ((*backend)->watch) ++count;
    return count;
}

// Reference counting and QueryInterface for one interface, over a device.
template <class Interface>
class DeviceObject : public Interface {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        if (iid == kIidIUnknown || iid == ownIid()) {
            AddRef();
            *object = static_cast<Interface*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return references_.fetch_add(1, std::memory_order_relaxed) + 1; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = references_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) delete this;
        return left;
    }

protected:
    // Takes a reference of its own to the device (none for null).
    explicit DeviceObject(StandinDevice* device) : device_(device) {
        if (device_) device_->addRef();
    }
    virtual ~DeviceObject() {
        if (device_) device_->release();
    }
    virtual const GUID& ownIid() const = 0;

    StandinDevice* device_;

private:
    std::atomic<ULONG> references_{1};
};

class StandinVolume final : public DeviceObject<IAudioEndpointVolume> {
public:
    explicit StandinVolume(StandinDevice* device) : DeviceObject(device) {}

    HRESULT STDMETHODCALLTYPE GetVolumeRange(float* minDb, float* maxDb, float* incrementDb) override {
        if (!minDb || !maxDb || !incrementDb) return E_POINTER;
        if (const HRESULT state = device_->state(); FAILED(state)) return state;
        const StandinVolumeRange range = device_->volumeRange();
        *minDb = range.minDb;
        *maxDb = range.maxDb;
        *incrementDb = range.incrementDb;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetChannelVolumeLevel(UINT channel, float* levelDb) override {
        if (!levelDb) return E_POINTER;
        if (const HRESULT state = device_->state(); FAILED(state)) return state;
        if (channel >= device_->channelCount()) return E_INVALIDARG;
        *levelDb = device_->channelLevelDb(channel);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetMute(BOOL* mute) override {
        if (!mute) return E_POINTER;
        if (const HRESULT state = device_->state(); FAILED(state)) return state;
        *mute = device_->muted() ? 1 : 0;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE RegisterControlChangeNotify(IAudioEndpointVolumeCallback*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE UnregisterControlChangeNotify(IAudioEndpointVolumeCallback*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetChannelCount(UINT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetMasterVolumeLevel(float, LPCGUID) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetMasterVolumeLevelScalar(float, LPCGUID) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetMasterVolumeLevel(float*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetMasterVolumeLevelScalar(float*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetChannelVolumeLevel(UINT, float, LPCGUID) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetChannelVolumeLevelScalar(UINT, float, LPCGUID) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetChannelVolumeLevelScalar(UINT, float*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetMute(BOOL, LPCGUID) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetVolumeStepInfo(UINT*, UINT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE VolumeStepUp(LPCGUID) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE VolumeStepDown(LPCGUID) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE QueryHardwareSupport(DWORD*) override { return E_NOTIMPL; }

private:
    const GUID& ownIid() const override { return kIidIAudioEndpointVolume; }
};

class StandinMeter final : public DeviceObject<IAudioMeterInformation> {
public:
    explicit StandinMeter(StandinDevice* device) : DeviceObject(device) {}

    HRESULT STDMETHODCALLTYPE GetMeteringChannelCount(UINT* count) override {
        if (!count) return E_POINTER;
        if (const HRESULT state = meterState(); FAILED(state)) return state;
        *count = device_->channelCount();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetChannelsPeakValues(UINT32 count, float* peaks) override {
        if (!peaks) return E_POINTER;
        if (const HRESULT state = meterState(); FAILED(state)) return state;
        if (count != device_->channelCount()) return E_INVALIDARG;
        device_->peaks(peaks);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE QueryHardwareSupport(DWORD* mask) override {
        if (!mask) return E_POINTER;
        if (const HRESULT state = meterState(); FAILED(state)) return state;
        *mask = device_->meterHardwareMask();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetPeakValue(float*) override { return E_NOTIMPL; }

private:
    const GUID& ownIid() const override { return kIidIAudioMeterInformation; }
    HRESULT meterState() const {
        if (const HRESULT state = device_->state(); FAILED(state)) return state;
        return device_->meterState();
    }
};

class StandinEndpoint final : public DeviceObject<IMMDevice> {
public:
    explicit StandinEndpoint(StandinDevice* device) : DeviceObject(device) {}

    HRESULT STDMETHODCALLTYPE Activate(REFIID iid, DWORD, PROPVARIANT*, void** object) override {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (const HRESULT state = device_->state(); FAILED(state)) return state;
        if (iid == kIidIAudioEndpointVolume) {
            auto* volume = new (std::nothrow) StandinVolume(device_);
            if (!volume) return E_OUTOFMEMORY;
            *object = static_cast<IAudioEndpointVolume*>(volume);
            return S_OK;
        }
        if (iid == kIidIAudioMeterInformation) {
            if (const HRESULT started = device_->startMeter(); FAILED(started)) return started;
            auto* meter = new (std::nothrow) StandinMeter(device_);
            if (!meter) return E_OUTOFMEMORY;
            *object = static_cast<IAudioMeterInformation*>(meter);
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    HRESULT STDMETHODCALLTYPE OpenPropertyStore(DWORD, IPropertyStore** properties) override {
        if (properties) *properties = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetId(LPWSTR* id) override {
        if (!id) return E_POINTER;
        *id = nullptr;
        wchar_t digits[24];
        unsigned n = 0;
        for (unsigned long number = device_->id();; number /= 10) {
            digits[n++] = static_cast<wchar_t>(L'0' + number % 10);
            if (number < 10) break;
        }
        auto* text = static_cast<wchar_t*>(std::malloc((n + 1) * sizeof(wchar_t)));
        if (!text) return E_OUTOFMEMORY;
        for (unsigned i = 0; i < n; ++i) text[i] = digits[n - 1 - i];
        text[n] = L'\0';
        *id = text;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetState(DWORD*) override { return E_NOTIMPL; }

private:
    const GUID& ownIid() const override { return kIidIMMDevice; }
};

class StandinEnumerator final : public DeviceObject<IMMDeviceEnumerator>, private StandinWatchSink {
public:
    // watchers: room for one watcher of each backend that can watch, which
    // the enumerator frees.
    StandinEnumerator(const StandinBackend* const* backends, StandinWatcher** watchers, unsigned watcherCount)
        : DeviceObject(nullptr), backends_(backends), watchers_(watchers), watcherCount_(watcherCount) {}

    HRESULT STDMETHODCALLTYPE GetDefaultAudioEndpoint(EDataFlow dataFlow, ERole, IMMDevice** endpoint) override {
        if (!endpoint) return E_POINTER;
        *endpoint = nullptr;
        if (dataFlow != eRender) return E_NOTFOUND;  // playback only
        // A device that has gone, or that a watcher's report may have made
        // another than the default, gives way to a freshly opened one.
        const unsigned reports = reports_.load(std::memory_order_acquire);
        if (device_ && (FAILED(device_->state()) || reports != deviceReports_)) {
            device_->release();
            device_ = nullptr;
        }
        if (!device_) {
            device_ = openFirst();
            deviceReports_ = reports;
        }
        if (!device_) return E_NOTFOUND;
        auto* found = new (std::nothrow) StandinEndpoint(device_);
        if (!found) return E_OUTOFMEMORY;
        *endpoint = found;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE EnumAudioEndpoints(EDataFlow, DWORD, IMMDeviceCollection** devices) override {
        if (devices) *devices = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetDevice(LPCWSTR, IMMDevice** device) override {
        if (device) *device = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE RegisterEndpointNotificationCallback(IMMNotificationClient* client) override {
        if (!client) return E_POINTER;
        bool first = false;
        {
            std::lock_guard<std::mutex> lock(clientsMutex_);
            IMMNotificationClient** free = nullptr;
            unsigned held = 0;
            for (IMMNotificationClient*& slot : clients_) {
                if (slot) ++held;
                else if (!free) free = &slot;
            }
            if (!free) return E_OUTOFMEMORY;
            *free = client;
            first = held == 0;
        }
        if (first) startWatching();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE UnregisterEndpointNotificationCallback(IMMNotificationClient* client) override {
        if (!client) return E_POINTER;
        bool found = false, last = true;
        {
            std::lock_guard<std::mutex> lock(clientsMutex_);
            for (IMMNotificationClient*& slot : clients_) {
                if (!found && slot == client) {
                    slot = nullptr;
                    found = true;
                } else if (slot) {
                    last = false;
                }
            }
        }
        if (!found) return E_NOTFOUND;
        if (last) stopWatching();
        return S_OK;
    }

private:
    static constexpr unsigned kMaxClients = 8;

    ~StandinEnumerator() override {
        stopWatching();
        delete[] watchers_;
    }

    const GUID& ownIid() const override { return kIidIMMDeviceEnumerator; }

    // The device of the first backend that opens one; its reference is ours.
    StandinDevice* openFirst() const {
        for (const StandinBackend* const* backend = backends_; backend && *backend; ++backend)
            if (StandinDevice* device = (*backend)->openDefaultDevice()) return device;
        return nullptr;
    }

    void startWatching() {
        std::lock_guard<std::mutex> lock(watchersMutex_);
        unsigned n = 0;
        for (const StandinBackend* const* backend = backends_; backend && *backend; ++backend)
            if ((*backend)->watch) watchers_[n++] = (*backend)->watch(*this);
    }
    void stopWatching() {
        std::lock_guard<std::mutex> lock(watchersMutex_);
        for (unsigned n = 0; n < watcherCount_; ++n) {
            if (watchers_[n]) watchers_[n]->stop();
            watchers_[n] = nullptr;
        }
    }

    // From a watcher's thread.
    void defaultDeviceChanged() override {
        reports_.fetch_add(1, std::memory_order_acq_rel);
        std::lock_guard<std::mutex> lock(clientsMutex_);
        for (IMMNotificationClient* client : clients_)
            if (client)
                for (const ERole role : {eConsole, eMultimedia, eCommunications})
                    client->OnDefaultDeviceChanged(eRender, role, nullptr);
    }

    const StandinBackend* const* backends_;
    // The watchers' reports so far, and how many there were when device_
    // was opened.
    std::atomic<unsigned> reports_{0};
    unsigned deviceReports_ = 0;
    std::mutex clientsMutex_;
    IMMNotificationClient* clients_[kMaxClients] = {};
    std::mutex watchersMutex_;
    StandinWatcher** watchers_;
    const unsigned watcherCount_;
};

}  // namespace

IMMDeviceEnumerator* createStandinEnumerator(const StandinBackend* const* backends) {
    const unsigned watcherCount = watchingBackends(backends);
    auto* watchers = new (std::nothrow) StandinWatcher* [watcherCount] {};
    if (!watchers) return nullptr;
    auto* enumerator = new (std::nothrow) StandinEnumerator(backends, watchers, watcherCount);
    if (!enumerator) delete[] watchers;
    return enumerator;
}
