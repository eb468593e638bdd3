// The stand-in's Core Audio objects, once for every backend: the enumerator
// finds devices through the backend list, and the device, its endpoint
// volume and its meter read that StandinDevice. All objects of one device
// share it, each holding one reference.
//
// What the interfaces answer:
// - GetDefaultAudioEndpoint: for eRender or eCapture, every role, the
//   flow's default device of the first backend that opens one; E_NOTFOUND
//   when none does. The device is opened again once a watcher has reported
//   since it was opened, so that it answers the current default, unless
//   its backend knows it as the default still.
// - GetDevice: the playback, else the recording device of that ID of the
//   first backend that has one; E_NOTFOUND otherwise.
// - EnumAudioEndpoints: for a state mask with DEVICE_STATE_ACTIVE, the
//   listed devices of the flow (eAll: playback, then recording) of every
//   backend in order, up to kMaxListed; none for other masks. A listed
//   device is opened when its interfaces are first activated.
// - OpenPropertyStore: a store whose PKEY_Device_FriendlyName is the
//   device's friendly name (VT_LPWSTR); other keys answer VT_EMPTY.
// - GetId: the device's ID in its system (StandinDevice::id()).
//   Strings handed out (there and by GetId) come from malloc, which is the
//   stand-in's CoTaskMemAlloc: PropVariantClear or free releases them.
// - GetState: DEVICE_STATE_ACTIVE.
// - GetVolumeRange, GetChannelVolumeLevel, GetMute: the device's; for a
//   channel the device lacks, E_INVALIDARG.
// - GetMeteringChannelCount: the device's channels.
// - GetChannelsPeakValues: the device's peaks; the count must be the
//   channel count.
// - QueryHardwareSupport (meter): the device's meter mask.
// - RegisterEndpointNotificationCallback: up to kMaxClients clients
//   (E_OUTOFMEMORY beyond); while any is registered every backend that can
//   watch its system does, and each of their reports reaches every client
//   as OnDefaultDeviceChanged for eRender and for eCapture, each in the
//   three roles, with no device id. Once Unregister has returned, the client hears nothing more.
// Null out-pointers answer E_POINTER. Once the device has gone, every call
// answers AUDCLNT_E_DEVICE_INVALIDATED. The methods the module does not use
// answer E_NOTIMPL.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <new>
#include <utility>

#include "platform/com_ref.h"
#include "platform/standin/backend.h"
#include "text/wide_text.h"

namespace {

constexpr GUID kIidIMMDevice = {0xD666063F, 0x1587, 0x4E43, {0x81, 0xF1, 0xB9, 0x48, 0xE8, 0x07, 0x36, 0x3F}};
constexpr GUID kIidIPropertyStore = {0x886D8EEB, 0x8CF2, 0x4446, {0x8D, 0x02, 0xCD, 0xBA, 0x1D, 0xBD, 0xCF, 0x99}};
constexpr GUID kIidIMMDeviceCollection = {0x0BD7A1BE, 0x7A1A, 0x44DB, {0x83, 0x97, 0xCC, 0x53, 0x92, 0x38, 0x7B, 0x5E}};
constexpr unsigned kMaxListed = 32;

// A wide copy of utf8 from malloc, or null.
wchar_t* wideCopy(const char* utf8) {
    const std::size_t room = std::strlen(utf8) + 1;  // wide units never outnumber the bytes
    auto* copy = static_cast<wchar_t*>(std::malloc(room * sizeof(wchar_t)));
    if (copy) widenUtf8(utf8, copy, room);
    return copy;
}

// How many of the backends can watch their systems.
unsigned watchingBackends(const StandinBackend* const* backends) {
    unsigned count = 0;
    for (const StandinBackend* const* backend = backends; backend && *backend; ++backend)
        if ((*backend)->watch) ++count;  // as standinWatch asks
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

// A capture stream of the device, over its sample stream: the mix format is
// the stream's (32-bit float, WAVE_FORMAT_EXTENSIBLE), Initialize takes it
// in shared mode (with or without loopback: a playback device's stream is
// what it plays), and the capture client hands out packets of up to 10 ms.
class StandinAudioClient final : public DeviceObject<IAudioClient> {
public:
    StandinAudioClient(StandinDevice* device, StandinSampleStream* samples)
        : DeviceObject(device), samples_(samples) {}
    ~StandinAudioClient() override {
        samples_->release();
        std::free(packet_);
    }

    HRESULT STDMETHODCALLTYPE GetMixFormat(WAVEFORMATEX** format) override {
        if (!format) return E_POINTER;
        *format = nullptr;
        if (const HRESULT state = streamState(); FAILED(state)) return state;
        auto* mix = static_cast<WAVEFORMATEXTENSIBLE*>(std::malloc(sizeof(WAVEFORMATEXTENSIBLE)));
        if (!mix) return E_OUTOFMEMORY;
        *mix = mixFormat();
        *format = &mix->Format;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Initialize(AUDCLNT_SHAREMODE mode, DWORD, REFERENCE_TIME, REFERENCE_TIME,
                                         const WAVEFORMATEX* format, LPCGUID) override {
        if (!format) return E_POINTER;
        if (const HRESULT state = streamState(); FAILED(state)) return state;
        if (packet_) return AUDCLNT_E_ALREADY_INITIALIZED;
        const WAVEFORMATEXTENSIBLE mix = mixFormat();
        if (mode != AUDCLNT_SHAREMODE_SHARED || format->wFormatTag != WAVE_FORMAT_EXTENSIBLE ||
            format->cbSize < mix.Format.cbSize || std::memcmp(format, &mix, sizeof mix) != 0)
            return AUDCLNT_E_UNSUPPORTED_FORMAT;
        packetFrames_ = samples_->rate() / 100 ? samples_->rate() / 100 : 1;
        packet_ = static_cast<float*>(std::calloc(static_cast<std::size_t>(packetFrames_) * samples_->channels(),
                                                  sizeof(float)));
        return packet_ ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE GetService(REFIID iid, void** service) override;
    HRESULT STDMETHODCALLTYPE Start() override {
        if (!packet_) return AUDCLNT_E_NOT_INITIALIZED;
        if (const HRESULT state = streamState(); FAILED(state)) return state;
        return samples_->start();
    }
    HRESULT STDMETHODCALLTYPE Stop() override { return packet_ ? S_OK : AUDCLNT_E_NOT_INITIALIZED; }
    HRESULT STDMETHODCALLTYPE GetBufferSize(UINT32*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetStreamLatency(REFERENCE_TIME*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetCurrentPadding(UINT32*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE IsFormatSupported(AUDCLNT_SHAREMODE, const WAVEFORMATEX*, WAVEFORMATEX**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetDevicePeriod(REFERENCE_TIME*, REFERENCE_TIME*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reset() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetEventHandle(HANDLE) override { return E_NOTIMPL; }

    // For the capture client.
    HRESULT streamState() const {
        if (const HRESULT state = device_->state(); FAILED(state)) return state;
        return samples_->state();
    }
    StandinSampleStream* samples_;
    float* packet_ = nullptr;  // room for one packet, from Initialize
    UINT32 packetFrames_ = 0;
    UINT32 handedOut_ = 0;  // frames of the packet handed out by GetBuffer
    bool taken_ = false;    // the packet holds frames taken from the stream
    bool gap_ = false;

private:
    const GUID& ownIid() const override { return kIidIAudioClient; }
    WAVEFORMATEXTENSIBLE mixFormat() const {
        WAVEFORMATEXTENSIBLE f{};
        f.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
        f.Format.nChannels = static_cast<WORD>(samples_->channels());
        f.Format.nSamplesPerSec = samples_->rate();
        f.Format.wBitsPerSample = 32;
        f.Format.nBlockAlign = static_cast<WORD>(4 * samples_->channels());
        f.Format.nAvgBytesPerSec = f.Format.nSamplesPerSec * f.Format.nBlockAlign;
        f.Format.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
        f.Samples.wValidBitsPerSample = 32;
        f.SubFormat = kSubtypeIeeeFloat;
        return f;
    }
};

class StandinCaptureClient final : public DeviceObject<IAudioCaptureClient> {
public:
    explicit StandinCaptureClient(StandinAudioClient* client) : DeviceObject(nullptr), client_(client) {
        client_->AddRef();
    }
    ~StandinCaptureClient() override { client_->Release(); }

    // The next packet is taken from the stream here, so that its size is
    // known; GetBuffer hands it out.
    HRESULT STDMETHODCALLTYPE GetNextPacketSize(UINT32* frames) override {
        if (!frames) return E_POINTER;
        *frames = 0;
        if (const HRESULT state = client_->streamState(); FAILED(state)) return state;
        StandinAudioClient& c = *client_;
        if (c.handedOut_ != 0) return AUDCLNT_E_OUT_OF_ORDER;
        if (!c.taken_) {
            bool gap = false;
            packetFrames_ = c.samples_->take(c.packet_, c.packetFrames_, &gap);
            c.taken_ = packetFrames_ > 0;
            c.gap_ = c.gap_ || gap;
        }
        *frames = c.taken_ ? packetFrames_ : 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetBuffer(BYTE** data, UINT32* frames, DWORD* flags, UINT64* devicePosition,
                                        UINT64* counterPosition) override {
        if (!data || !frames || !flags) return E_POINTER;
        *data = nullptr;
        *frames = 0;
        *flags = 0;
        if (devicePosition) *devicePosition = 0;
        if (counterPosition) *counterPosition = 0;
        UINT32 size = 0;
        if (const HRESULT next = GetNextPacketSize(&size); FAILED(next)) return next;
        if (size == 0) return AUDCLNT_S_BUFFER_EMPTY;
        StandinAudioClient& c = *client_;
        *data = reinterpret_cast<BYTE*>(c.packet_);
        *frames = size;
        *flags = c.gap_ ? AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY : 0;
        c.gap_ = false;
        c.handedOut_ = size;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ReleaseBuffer(UINT32 frames) override {
        StandinAudioClient& c = *client_;
        if (c.handedOut_ == 0) return AUDCLNT_E_OUT_OF_ORDER;
        if (frames != 0 && frames != c.handedOut_) return AUDCLNT_E_INVALID_SIZE;
        // Released with 0: the packet is handed out again.
        c.taken_ = frames == 0;
        c.handedOut_ = 0;
        return S_OK;
    }

private:
    const GUID& ownIid() const override { return kIidIAudioCaptureClient; }
    StandinAudioClient* client_;
    UINT32 packetFrames_ = 0;
};

HRESULT StandinAudioClient::GetService(REFIID iid, void** service) {
    if (!service) return E_POINTER;
    *service = nullptr;
    if (!packet_) return AUDCLNT_E_NOT_INITIALIZED;
    if (!(iid == kIidIAudioCaptureClient)) return E_NOINTERFACE;
    auto* capture = new (std::nothrow) StandinCaptureClient(this);
    if (!capture) return E_OUTOFMEMORY;
    *service = static_cast<IAudioCaptureClient*>(capture);
    return S_OK;
}

class StandinPropertyStore final : public DeviceObject<IPropertyStore> {
public:
    explicit StandinPropertyStore(const char* friendlyName) : DeviceObject(nullptr) {
        std::snprintf(friendlyName_, sizeof friendlyName_, "%s", friendlyName);
    }

    HRESULT STDMETHODCALLTYPE GetValue(REFPROPERTYKEY key, PROPVARIANT* value) override {
        if (!value) return E_POINTER;
        *value = PROPVARIANT{};
        if (!(key.fmtid == kPkeyDeviceFriendlyName.fmtid) || key.pid != kPkeyDeviceFriendlyName.pid) return S_OK;
        value->pwszVal = wideCopy(friendlyName_);
        if (!value->pwszVal) return E_OUTOFMEMORY;
        value->vt = VT_LPWSTR;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetCount(DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetAt(DWORD, PROPERTYKEY*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetValue(REFPROPERTYKEY, const PROPVARIANT&) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Commit() override { return E_NOTIMPL; }

private:
    const GUID& ownIid() const override { return kIidIPropertyStore; }
    char friendlyName_[StandinDeviceName::kRoom];
};

// An opened device, or a listed one that its backend opens on the first
// Activate.
class StandinEndpoint final : public DeviceObject<IMMDevice> {
public:
    explicit StandinEndpoint(StandinDevice* device) : DeviceObject(device) {
        std::snprintf(name_.id, sizeof name_.id, "%s", device->id());
        std::snprintf(name_.friendlyName, sizeof name_.friendlyName, "%s", device->friendlyName());
    }
    StandinEndpoint(const StandinBackend* backend, EDataFlow flow, const StandinDeviceName& name)
        : DeviceObject(nullptr), backend_(backend), flow_(flow), name_(name) {}

    HRESULT STDMETHODCALLTYPE Activate(REFIID iid, DWORD, PROPVARIANT*, void** object) override {
        if (!object) return E_POINTER;
        *object = nullptr;
        {
            std::lock_guard<std::mutex> lock(openMutex_);
            if (!device_) device_ = standinOpen(*backend_, flow_, name_.id);  // its reference is ours
        }
        if (!device_) return AUDCLNT_E_DEVICE_INVALIDATED;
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
        if (iid == kIidIAudioClient) {
            StandinSampleStream* samples = device_->openSamples();
            if (!samples) return E_NOINTERFACE;
            auto* client = new (std::nothrow) StandinAudioClient(device_, samples);
            if (!client) {
                samples->release();
                return E_OUTOFMEMORY;
            }
            *object = static_cast<IAudioClient*>(client);
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    HRESULT STDMETHODCALLTYPE OpenPropertyStore(DWORD, IPropertyStore** properties) override {
        if (!properties) return E_POINTER;
        *properties = new (std::nothrow) StandinPropertyStore(name_.friendlyName);
        return *properties ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE GetId(LPWSTR* id) override {
        if (!id) return E_POINTER;
        *id = wideCopy(name_.id);
        return *id ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE GetState(DWORD* state) override {
        if (!state) return E_POINTER;
        *state = DEVICE_STATE_ACTIVE;
        return S_OK;
    }

private:
    const GUID& ownIid() const override { return kIidIMMDevice; }

    const StandinBackend* backend_ = nullptr;
    EDataFlow flow_ = eRender;
    StandinDeviceName name_{};
    std::mutex openMutex_;
};

class StandinCollection final : public DeviceObject<IMMDeviceCollection> {
public:
    StandinCollection() : DeviceObject(nullptr) {}

    // Takes over the reference to endpoint; when full, it is let go.
    void add(ComRef<IMMDevice>&& endpoint) {
        if (count_ < kMaxListed) items_[count_++] = std::move(endpoint);
    }
    HRESULT STDMETHODCALLTYPE GetCount(UINT* count) override {
        if (!count) return E_POINTER;
        *count = count_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Item(UINT index, IMMDevice** device) override {
        if (!device) return E_POINTER;
        *device = nullptr;
        if (index >= count_) return E_INVALIDARG;
        *device = ComRef<IMMDevice>(items_[index]).detach();
        return S_OK;
    }

private:
    const GUID& ownIid() const override { return kIidIMMDeviceCollection; }

    ComRef<IMMDevice> items_[kMaxListed];
    unsigned count_ = 0;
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
        if (dataFlow != eRender && dataFlow != eCapture) return E_INVALIDARG;
        std::lock_guard<std::mutex> lock(defaultsMutex_);
        StandinDevice*& held = defaults_[dataFlow];
        // A device that has gone, or that a watcher's report may have made
        // another than the default, gives way to a freshly opened one; one
        // that its backend still knows as the default stays (a new
        // connection for the same device would be a second client of the
        // system for nothing).
        const unsigned reports = reports_.load(std::memory_order_acquire);
        if (held && FAILED(held->state())) {
            held->release();
            held = nullptr;
        } else if (held && reports != defaultReports_[dataFlow]) {
            if (heldBackend_[dataFlow]->isKnownDefault && heldBackend_[dataFlow]->isKnownDefault(held)) {
                defaultReports_[dataFlow] = reports;
            } else {
                held->release();
                held = nullptr;
            }
        }
        if (!held) {
            held = openFirst(dataFlow, nullptr, &heldBackend_[dataFlow]);
            defaultReports_[dataFlow] = reports;
        }
        if (!held) return E_NOTFOUND;
        return handOut(held, endpoint);
    }
    HRESULT STDMETHODCALLTYPE EnumAudioEndpoints(EDataFlow dataFlow, DWORD stateMask,
                                                 IMMDeviceCollection** devices) override {
        if (!devices) return E_POINTER;
        *devices = nullptr;
        if (dataFlow != eRender && dataFlow != eCapture && dataFlow != eAll) return E_INVALIDARG;
        ComRef<StandinCollection> collection;
        collection.attach(new (std::nothrow) StandinCollection());
        auto* names = new (std::nothrow) StandinDeviceName[kMaxListed];
        if (!collection || !names) {
            delete[] names;
            return E_OUTOFMEMORY;
        }
        if (stateMask & DEVICE_STATE_ACTIVE)
            for (const EDataFlow flow : {eRender, eCapture}) {
                if (dataFlow != eAll && dataFlow != flow) continue;
                for (const StandinBackend* const* backend = backends_; backend && *backend; ++backend) {
                    const unsigned count = standinList(**backend, flow, names, kMaxListed);
                    for (unsigned i = 0; i < count; ++i) {
                        ComRef<IMMDevice> endpoint;
                        endpoint.attach(new (std::nothrow) StandinEndpoint(*backend, flow, names[i]));
                        if (endpoint) collection->add(std::move(endpoint));
                    }
                }
            }
        delete[] names;
        *devices = collection.detach();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDevice(LPCWSTR id, IMMDevice** device) override {
        if (!device) return E_POINTER;
        *device = nullptr;
        if (!id) return E_POINTER;
        char narrow[StandinDeviceName::kRoom];
        narrowToUtf8(id, narrow, sizeof narrow);
        if (!*narrow) return E_NOTFOUND;
        for (const EDataFlow flow : {eRender, eCapture})
            if (StandinDevice* opened = openFirst(flow, narrow)) {
                const HRESULT result = handOut(opened, device);
                opened->release();
                return result;
            }
        return E_NOTFOUND;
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
        for (StandinDevice* held : defaults_)
            if (held) held->release();
    }

    // A new endpoint over device into endpoint.
    static HRESULT handOut(StandinDevice* device, IMMDevice** endpoint) {
        auto* found = new (std::nothrow) StandinEndpoint(device);
        if (!found) return E_OUTOFMEMORY;
        *endpoint = found;
        return S_OK;
    }

    const GUID& ownIid() const override { return kIidIMMDeviceEnumerator; }

    // The device of the first backend that opens one, and that backend; its
    // reference is ours.
    StandinDevice* openFirst(EDataFlow flow, const char* id, const StandinBackend** opener = nullptr) const {
        for (const StandinBackend* const* backend = backends_; backend && *backend; ++backend)
            if (StandinDevice* device = standinOpen(**backend, flow, id)) {
                if (opener) *opener = *backend;
                return device;
            }
        return nullptr;
    }

    void startWatching() {
        std::lock_guard<std::mutex> lock(watchersMutex_);
        unsigned n = 0;
        for (const StandinBackend* const* backend = backends_; backend && *backend; ++backend)
            if ((*backend)->watch) watchers_[n++] = standinWatch(**backend, *this);
    }
    void stopWatching() {
        std::lock_guard<std::mutex> lock(watchersMutex_);
        for (unsigned n = 0; n < watcherCount_; ++n) {
            if (watchers_[n]) watchers_[n]->stop();
            watchers_[n] = nullptr;
        }
    }

    // From a watcher's or a device's thread.
    void defaultDeviceChanged() override {
        reports_.fetch_add(1, std::memory_order_acq_rel);
        std::lock_guard<std::mutex> lock(clientsMutex_);
        for (IMMNotificationClient* client : clients_)
            if (client)
                for (const EDataFlow flow : {eRender, eCapture})
                    for (const ERole role : {eConsole, eMultimedia, eCommunications})
                        client->OnDefaultDeviceChanged(flow, role, nullptr);
    }

    const StandinBackend* const* backends_;
    // The default playback and recording devices, by flow, and how many
    // watcher reports there had been when each was opened.
    std::mutex defaultsMutex_;
    StandinDevice* defaults_[2] = {};
    const StandinBackend* heldBackend_[2] = {};
    unsigned defaultReports_[2] = {};
    // The watchers' reports so far.
    std::atomic<unsigned> reports_{0};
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
