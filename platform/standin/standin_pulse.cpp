// The backend over a PulseAudio server (PipeWire's pulse server included):
// the default sink at the time of GetDefaultAudioEndpoint is the device, its
// volume and mute state are the endpoint volume, and its monitor source feeds
// the meter. All objects of one device share one PulseLink.
//
// What the interfaces answer:
// - GetVolumeRange: -100 dB to 0 dB in 1 dB steps (see pulse_levels.h).
// - GetChannelVolumeLevel: the sink channel's volume in dB, the range
//   minimum for anything below it; E_INVALIDARG for a channel the sink lacks.
// - GetMute: the sink's mute state.
// - GetMeteringChannelCount: the sink's channels.
// - GetChannelsPeakValues: per channel the largest absolute sample of the
//   latest 10 ms period, before the sink volume, 0 when muted; the count
//   must be the channel count.
// - QueryHardwareSupport (meter): 0, the meter is software.
// Once the server or the sink has gone, every call fails with
// AUDCLNT_E_DEVICE_INVALIDATED. The methods the module does not use answer
// E_NOTIMPL.
#include <atomic>
#include <chrono>
#include <new>

#include "platform/standin/pulse_link.h"
#include "platform/standin/backend.h"

namespace {

constexpr GUID kIidIUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr GUID kIidIMMDevice = {0xD666063F, 0x1587, 0x4E43, {0x81, 0xF1, 0xB9, 0x48, 0xE8, 0x07, 0x36, 0x3F}};

// Connecting and finding the default sink may take this long at most.
constexpr std::chrono::milliseconds kConnectBudget{750};

// Reference counting and QueryInterface for one interface over a link.
template <class Interface>
class LinkedObject : public Interface {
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
    // Takes over one reference to the link (may be null for the enumerator).
    explicit LinkedObject(PulseLink* link) : link_(link) {}
    virtual ~LinkedObject() {
        if (link_) link_->release();
    }
    virtual const GUID& ownIid() const = 0;

    PulseLink* link_;

private:
    std::atomic<ULONG> references_{1};
};

PulseLink* shared(PulseLink* link) {
    link->addRef();
    return link;
}

class PulseVolume final : public LinkedObject<IAudioEndpointVolume> {
public:
    explicit PulseVolume(PulseLink* link) : LinkedObject(shared(link)) {}

    HRESULT STDMETHODCALLTYPE GetVolumeRange(float* minDb, float* maxDb, float* incrementDb) override {
        if (!minDb || !maxDb || !incrementDb) return E_POINTER;
        if (!link_->usable()) return AUDCLNT_E_DEVICE_INVALIDATED;
        *minDb = pulse_levels::kMinDb;
        *maxDb = pulse_levels::kMaxDb;
        *incrementDb = pulse_levels::kIncrementDb;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetChannelVolumeLevel(UINT channel, float* levelDb) override {
        return link_->channelLevelDb(channel, levelDb);
    }
    HRESULT STDMETHODCALLTYPE GetMute(BOOL* mute) override { return link_->mute(mute); }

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

class PulseMeter final : public LinkedObject<IAudioMeterInformation> {
public:
    explicit PulseMeter(PulseLink* link) : LinkedObject(shared(link)) {}

    HRESULT STDMETHODCALLTYPE GetMeteringChannelCount(UINT* count) override {
        if (!count) return E_POINTER;
        if (const HRESULT state = link_->meterState(); FAILED(state)) return state;
        *count = link_->channels();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetChannelsPeakValues(UINT32 count, float* peaks) override {
        return link_->peaks(count, peaks);
    }
    HRESULT STDMETHODCALLTYPE QueryHardwareSupport(DWORD* mask) override {
        if (!mask) return E_POINTER;
        if (const HRESULT state = link_->meterState(); FAILED(state)) return state;
        *mask = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetPeakValue(float*) override { return E_NOTIMPL; }

private:
    const GUID& ownIid() const override { return kIidIAudioMeterInformation; }
};

class PulseDevice final : public LinkedObject<IMMDevice> {
public:
    explicit PulseDevice(PulseLink* link) : LinkedObject(shared(link)) {}

    HRESULT STDMETHODCALLTYPE Activate(REFIID iid, DWORD, PROPVARIANT*, void** object) override {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (!link_->usable()) return AUDCLNT_E_DEVICE_INVALIDATED;
        if (iid == kIidIAudioEndpointVolume) {
            auto* volume = new (std::nothrow) PulseVolume(link_);
            if (!volume) return E_OUTOFMEMORY;
            *object = static_cast<IAudioEndpointVolume*>(volume);
            return S_OK;
        }
        if (iid == kIidIAudioMeterInformation) {
            if (const HRESULT started = link_->startMeter(); FAILED(started)) return started;
            auto* meter = new (std::nothrow) PulseMeter(link_);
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
        if (id) *id = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetState(DWORD*) override { return E_NOTIMPL; }

private:
    const GUID& ownIid() const override { return kIidIMMDevice; }
};

class PulseEnumerator final : public LinkedObject<IMMDeviceEnumerator> {
public:
    PulseEnumerator() : LinkedObject(nullptr) {}

    HRESULT STDMETHODCALLTYPE GetDefaultAudioEndpoint(EDataFlow dataFlow, ERole, IMMDevice** endpoint) override {
        if (!endpoint) return E_POINTER;
        *endpoint = nullptr;
        if (dataFlow != eRender) return E_NOTFOUND;  // playback only
        // Every role is the server's default sink. A link that has lost its
        // server or sink gives way to a fresh connection.
        if (link_ && !link_->usable()) {
            link_->release();
            link_ = nullptr;
        }
        if (!link_) link_ = PulseLink::open(kConnectBudget);
        if (!link_) return E_NOTFOUND;
        auto* device = new (std::nothrow) PulseDevice(link_);
        if (!device) return E_OUTOFMEMORY;
        *endpoint = device;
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
    HRESULT STDMETHODCALLTYPE RegisterEndpointNotificationCallback(IMMNotificationClient*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE UnregisterEndpointNotificationCallback(IMMNotificationClient*) override {
        return E_NOTIMPL;
    }

private:
    const GUID& ownIid() const override { return kIidIMMDeviceEnumerator; }
};

}  // namespace

IMMDeviceEnumerator* createStandinEnumerator() { return new (std::nothrow) PulseEnumerator(); }
