// A double of the whole audio platform: the COM library table and the four
// interfaces, with settable answers, a log of every call with its arguments,
// and reference counts that show leaks and double releases.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/com_library.h"
#include "platform/platform.h"

class FakePlatform;

// Reference counting shared by the four fakes. The objects live in the
// FakePlatform; the count says how many references the module holds.
class FakeCounted {
public:
    FakeCounted(FakePlatform& platform, const char* name) : platform_(platform), name_(name) {}
    int references() const { return references_; }
    int overReleases() const { return overReleases_; }
    void handOut() { ++references_; }
    ULONG addRef();
    ULONG release();
    void reset() { references_ = overReleases_ = 0; }

protected:
    FakePlatform& platform_;

private:
    const char* name_;
    int references_ = 0;
    int overReleases_ = 0;
};

#define FAKE_UNKNOWN                                                                      \
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {             \
        if (object) *object = nullptr;                                                     \
        return E_NOINTERFACE;                                                              \
    }                                                                                      \
    ULONG STDMETHODCALLTYPE AddRef() override { return addRef(); }                         \
    ULONG STDMETHODCALLTYPE Release() override { return release(); }

class FakeMeter final : public IAudioMeterInformation, public FakeCounted {
public:
    explicit FakeMeter(FakePlatform& p) : FakeCounted(p, "meter") {}
    FAKE_UNKNOWN
    HRESULT STDMETHODCALLTYPE GetPeakValue(float* peak) override;
    HRESULT STDMETHODCALLTYPE GetMeteringChannelCount(UINT* count) override;
    HRESULT STDMETHODCALLTYPE GetChannelsPeakValues(UINT32 count, float* peaks) override;
    HRESULT STDMETHODCALLTYPE QueryHardwareSupport(DWORD* mask) override;

    HRESULT countResult = S_OK;
    UINT channelCount = 2;
    HRESULT peaksResult = S_OK;
    std::vector<float> peaks = {0.0f, 0.0f};  // entries beyond read as 0.0
    HRESULT hardwareResult = S_OK;
    DWORD hardwareMask = 0;
};

class FakeVolume final : public IAudioEndpointVolume, public FakeCounted {
public:
    explicit FakeVolume(FakePlatform& p) : FakeCounted(p, "volume") {}
    FAKE_UNKNOWN
    HRESULT STDMETHODCALLTYPE RegisterControlChangeNotify(IAudioEndpointVolumeCallback*) override;
    HRESULT STDMETHODCALLTYPE UnregisterControlChangeNotify(IAudioEndpointVolumeCallback*) override;
    HRESULT STDMETHODCALLTYPE GetChannelCount(UINT* count) override;
    HRESULT STDMETHODCALLTYPE SetMasterVolumeLevel(float, LPCGUID) override;
    HRESULT STDMETHODCALLTYPE SetMasterVolumeLevelScalar(float, LPCGUID) override;
    HRESULT STDMETHODCALLTYPE GetMasterVolumeLevel(float*) override;
    HRESULT STDMETHODCALLTYPE GetMasterVolumeLevelScalar(float*) override;
    HRESULT STDMETHODCALLTYPE SetChannelVolumeLevel(UINT, float, LPCGUID) override;
    HRESULT STDMETHODCALLTYPE SetChannelVolumeLevelScalar(UINT, float, LPCGUID) override;
    HRESULT STDMETHODCALLTYPE GetChannelVolumeLevel(UINT channel, float* levelDb) override;
    HRESULT STDMETHODCALLTYPE GetChannelVolumeLevelScalar(UINT, float*) override;
    HRESULT STDMETHODCALLTYPE SetMute(BOOL, LPCGUID) override;
    HRESULT STDMETHODCALLTYPE GetMute(BOOL* mute) override;
    HRESULT STDMETHODCALLTYPE GetVolumeStepInfo(UINT*, UINT*) override;
    HRESULT STDMETHODCALLTYPE VolumeStepUp(LPCGUID) override;
    HRESULT STDMETHODCALLTYPE VolumeStepDown(LPCGUID) override;
    HRESULT STDMETHODCALLTYPE QueryHardwareSupport(DWORD*) override;
    HRESULT STDMETHODCALLTYPE GetVolumeRange(float* minDb, float* maxDb, float* incrementDb) override;

    HRESULT rangeResult = S_OK;
    float minDb = -65.25f, maxDb = 0.0f, incrementDb = 0.03125f;
    HRESULT muteResult = S_OK;
    BOOL mute = 0;
    HRESULT levelResult = S_OK;
    std::vector<float> levelsDb = {0.0f, 0.0f};  // a channel beyond answers E_INVALIDARG
};

// The capture side of a stream: packets queued by the test, handed out in
// order by GetBuffer and taken off by ReleaseBuffer.
class FakeCaptureClient final : public IAudioCaptureClient, public FakeCounted {
public:
    explicit FakeCaptureClient(FakePlatform& p) : FakeCounted(p, "capture client") {}
    FAKE_UNKNOWN
    HRESULT STDMETHODCALLTYPE GetBuffer(BYTE** data, UINT32* frames, DWORD* flags, UINT64* devicePosition,
                                        UINT64* counterPosition) override;
    HRESULT STDMETHODCALLTYPE ReleaseBuffer(UINT32 frames) override;
    HRESULT STDMETHODCALLTYPE GetNextPacketSize(UINT32* frames) override;

    struct Packet {
        std::vector<BYTE> data;
        UINT32 frames;
        DWORD flags;
    };
    // A packet of 32-bit float samples, frame after frame.
    void pushFloats(unsigned channels, const std::vector<float>& samples, DWORD flags = 0);
    // A packet of raw bytes in the stream's format.
    void pushBytes(std::vector<BYTE> bytes, UINT32 frames, DWORD flags = 0);
    std::deque<Packet> packets;
    HRESULT bufferResult = S_OK;
    HRESULT releaseResult = S_OK;
    // A buffer handed out and not yet released.
    bool bufferOut = false;
    int buffersTaken = 0;
};

// A stream on a device, activated from any device (the platform's `activated`
// tells which): its mix format, and the answers of its steps.
class FakeAudioClient final : public IAudioClient, public FakeCounted {
public:
    explicit FakeAudioClient(FakePlatform& p);
    FAKE_UNKNOWN
    HRESULT STDMETHODCALLTYPE Initialize(AUDCLNT_SHAREMODE mode, DWORD flags, REFERENCE_TIME duration,
                                         REFERENCE_TIME periodicity, const WAVEFORMATEX* format,
                                         LPCGUID session) override;
    HRESULT STDMETHODCALLTYPE GetBufferSize(UINT32*) override;
    HRESULT STDMETHODCALLTYPE GetStreamLatency(REFERENCE_TIME*) override;
    HRESULT STDMETHODCALLTYPE GetCurrentPadding(UINT32*) override;
    HRESULT STDMETHODCALLTYPE IsFormatSupported(AUDCLNT_SHAREMODE, const WAVEFORMATEX*, WAVEFORMATEX**) override;
    HRESULT STDMETHODCALLTYPE GetMixFormat(WAVEFORMATEX** format) override;
    HRESULT STDMETHODCALLTYPE GetDevicePeriod(REFERENCE_TIME*, REFERENCE_TIME*) override;
    HRESULT STDMETHODCALLTYPE Start() override;
    HRESULT STDMETHODCALLTYPE Stop() override;
    HRESULT STDMETHODCALLTYPE Reset() override;
    HRESULT STDMETHODCALLTYPE SetEventHandle(HANDLE) override;
    HRESULT STDMETHODCALLTYPE GetService(REFIID iid, void** service) override;

    // The mix format: plain 32-bit float, 48 kHz, two channels unless set.
    void setFormat(WORD tag, unsigned channels, unsigned bits, unsigned validBits = 0, const GUID* subFormat = nullptr);
    WAVEFORMATEXTENSIBLE format{};
    HRESULT formatResult = S_OK;
    HRESULT initializeResult = S_OK;
    // Initialize's answer when asked for loopback (a system without it
    // answers AUDCLNT_E_WRONG_ENDPOINT_TYPE).
    HRESULT loopbackResult = S_OK;
    HRESULT serviceResult = S_OK;
    HRESULT startResult = S_OK;
    DWORD initializedFlags = 0;
    bool started = false;
};

// A device's properties: its friendly name, handed out as the system does,
// in a string the caller frees through the COM library's variant clear.
class FakePropertyStore final : public IPropertyStore, public FakeCounted {
public:
    FakePropertyStore(FakePlatform& p, const std::wstring& name) : FakeCounted(p, "store"), name_(name) {}
    FAKE_UNKNOWN
    HRESULT STDMETHODCALLTYPE GetCount(DWORD*) override;
    HRESULT STDMETHODCALLTYPE GetAt(DWORD, PROPERTYKEY*) override;
    HRESULT STDMETHODCALLTYPE GetValue(REFPROPERTYKEY key, PROPVARIANT* value) override;
    HRESULT STDMETHODCALLTYPE SetValue(REFPROPERTYKEY, const PROPVARIANT&) override;
    HRESULT STDMETHODCALLTYPE Commit() override;

private:
    const std::wstring& name_;
};

// One endpoint. The platform's `device` is the default playback device; more
// come from FakePlatform::addDevice. Each activates the shared volume and
// meter and marks itself the activated one.
class FakeDevice final : public IMMDevice, public FakeCounted {
public:
    FakeDevice(FakePlatform& p, std::wstring deviceId, std::wstring friendlyName, EDataFlow deviceFlow)
        : FakeCounted(p, "device"), id(std::move(deviceId)), name(std::move(friendlyName)), flow(deviceFlow) {}
    explicit FakeDevice(FakePlatform& p) : FakeDevice(p, L"{fake device 1}", L"Speakers (Fake Audio)", eRender) {}
    FAKE_UNKNOWN
    HRESULT STDMETHODCALLTYPE Activate(REFIID iid, DWORD context, PROPVARIANT* params, void** object) override;
    HRESULT STDMETHODCALLTYPE OpenPropertyStore(DWORD, IPropertyStore**) override;
    HRESULT STDMETHODCALLTYPE GetId(LPWSTR*) override;
    HRESULT STDMETHODCALLTYPE GetState(DWORD*) override;

    HRESULT volumeResult = S_OK;
    HRESULT meterResult = S_OK;
    HRESULT clientResult = S_OK;
    HRESULT storeResult = S_OK;
    // The ID the device is handed out with.
    std::wstring id;
    std::wstring name;
    EDataFlow flow;
    // Inactive: left out of active lists, and its state says unplugged.
    bool active = true;
    FakePropertyStore store{platform_, name};
};

// The active devices of one flow, in the platform's order; handed out by
// EnumAudioEndpoints, holding a reference to each of them while it lives.
class FakeCollection final : public IMMDeviceCollection, public FakeCounted {
public:
    explicit FakeCollection(FakePlatform& p) : FakeCounted(p, "collection") {}
    FAKE_UNKNOWN
    HRESULT STDMETHODCALLTYPE GetCount(UINT* count) override;
    HRESULT STDMETHODCALLTYPE Item(UINT index, IMMDevice** device) override;

    std::vector<FakeDevice*> items;
};

class FakeEnumerator final : public IMMDeviceEnumerator, public FakeCounted {
public:
    explicit FakeEnumerator(FakePlatform& p) : FakeCounted(p, "enumerator") {}
    FAKE_UNKNOWN
    HRESULT STDMETHODCALLTYPE EnumAudioEndpoints(EDataFlow, DWORD, IMMDeviceCollection**) override;
    HRESULT STDMETHODCALLTYPE GetDefaultAudioEndpoint(EDataFlow flow, ERole role, IMMDevice** endpoint) override;
    HRESULT STDMETHODCALLTYPE GetDevice(LPCWSTR, IMMDevice**) override;
    HRESULT STDMETHODCALLTYPE RegisterEndpointNotificationCallback(IMMNotificationClient*) override;
    HRESULT STDMETHODCALLTYPE UnregisterEndpointNotificationCallback(IMMNotificationClient*) override;

    HRESULT defaultResult = S_OK;
    HRESULT registerResult = S_OK;
    HRESULT enumResult = S_OK;

    // Delivers a default-device change to the registered client, as the
    // system does, on the calling thread; false when none is registered.
    bool notifyDefaultChanged(EDataFlow flow, ERole role);
    // Delivers a device's new state to the registered client, likewise.
    bool notifyStateChanged(const wchar_t* id, DWORD state);
    IMMNotificationClient* registeredClient() const { return client_.load(); }

private:
    std::atomic<IMMNotificationClient*> client_{nullptr};
};

class FakePlatform {
public:
    FakePlatform();
    ~FakePlatform();
    FakePlatform(const FakePlatform&) = delete;
    FakePlatform& operator=(const FakePlatform&) = delete;

    // Routes the endpoint's COM library table to this double until destroyed.
    void install();

    // Callers test `recording` first, so that no text is built when it is off.
    void record(std::string call) {
        calls.push_back(std::move(call));
        if (afterCall) afterCall(calls.back());
    }
    // Runs after each recorded call (a test's way of acting between steps).
    std::function<void(const std::string& call)> afterCall;
    // True when the module holds no reference, released none twice and left
    // no notification client registered.
    bool balanced() const;
    int referencesHeld() const;

    // The held device has gone: its volume and meter answer heldDeviceLoss
    // until the enumerator hands out a device again.
    bool heldDeviceGone = false;
    HRESULT heldDeviceLoss = AUDCLNT_E_DEVICE_INVALIDATED;
    // The ID of the default device the enumerator hands out next.
    std::wstring defaultId = L"{fake device 1}";
    // Device IDs (and mix formats) handed out and not yet freed.
    int idsOutstanding = 0;

    HRESULT coInitializeResult = S_OK;
    DWORD threadId = 1;  // the thread the endpoint's calls come from
    HRESULT createResult = S_OK;
    bool recording = true;
    std::vector<std::string> calls;

    FakeEnumerator enumerator{*this};
    // The default device; the enumerator hands out the other one while the
    // module still holds this (so the two IDs can differ). Both answer
    // with device's results and with the one volume and meter.
    FakeDevice device{*this};
    FakeDevice otherDevice{*this};
    FakeVolume volume{*this};
    FakeMeter meter{*this};
    FakeAudioClient audioClient{*this};
    FakeCaptureClient captureClient{*this};
    FakeCollection collection{*this};

    // Another endpoint, after those added before it in the platform's order.
    FakeDevice& addDevice(std::wstring id, std::wstring name, EDataFlow flow);
    std::deque<FakeDevice> devices;
    // The default recording device; none when null.
    FakeDevice* captureDefault = nullptr;
    // The device whose volume, meter or stream was activated last, or null.
    FakeDevice* activated = nullptr;
    // Friendly-name strings handed out and not yet cleared.
    int namesHeld = 0;

private:
    bool installed_ = false;
};

// Names a GUID the module uses, for the call log.
std::string guidName(const GUID& guid);
