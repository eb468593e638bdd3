#include "endpoint/audio_endpoint.h"

#include <new>

#include "endpoint/device_choice.h"
#include "platform/com_library.h"
#include "text/wide_text.h"

namespace {

// Never destroyed: the unload notification releases the references, and a
// static destructor running after it (or at process end) must not do so again.
union EndpointStorage {
    AudioEndpoint endpoint;
    constexpr EndpointStorage() : endpoint() {}
    ~EndpointStorage() {}
};
constinit EndpointStorage storage;

// Whether the device's friendly name contains part.
bool friendlyNameContains(IMMDevice* device, const wchar_t* part) {
    ComRef<IPropertyStore> store;
    if (FAILED(device->OpenPropertyStore(STGM_READ, store.put())) || !store) return false;
    PROPVARIANT name{};
    const bool found = SUCCEEDED(store->GetValue(kPkeyDeviceFriendlyName, &name)) && name.vt == VT_LPWSTR &&
                       name.pwszVal && nameContains(name.pwszVal, part);
    comLibrary.propVariantClear(&name);
    return found;
}

}  // namespace

AudioEndpoint& audioEndpoint = storage.endpoint;

HRESULT findChosenDevice(IMMDeviceEnumerator* enumerator, IMMDevice** device) {
    const AudioEndpoint& e = audioEndpoint;
    *device = nullptr;
    if (!e.chosenDevice[0]) return enumerator->GetDefaultAudioEndpoint(e.flow, eConsole, device);
    // The system keeps an unplugged device under its ID: only an active one
    // counts as there (a device that cannot tell its state counts as active).
    const HRESULT byId = enumerator->GetDevice(e.chosenDevice, device);
    if (SUCCEEDED(byId) && *device) {
        DWORD state = DEVICE_STATE_ACTIVE;
        if (FAILED((*device)->GetState(&state)) || state == DEVICE_STATE_ACTIVE) return byId;
        (*device)->Release();
        *device = nullptr;
        return E_NOTFOUND;
    }
    if (*device) (*device)->Release();
    *device = nullptr;
    ComRef<IMMDeviceCollection> devices;
    UINT count = 0;
    HRESULT listed = enumerator->EnumAudioEndpoints(e.flow, DEVICE_STATE_ACTIVE, devices.put());
    if (FAILED(listed)) return listed;
    if (!devices) return E_POINTER;
    listed = devices->GetCount(&count);
    if (FAILED(listed)) return listed;
    for (UINT i = 0; i < count; ++i) {
        ComRef<IMMDevice> candidate;
        if (FAILED(devices->Item(i, candidate.put())) || !candidate) continue;
        if (friendlyNameContains(candidate.get(), e.chosenDevice)) {
            *device = candidate.detach();
            return S_OK;
        }
    }
    return E_NOTFOUND;
}

void openEndpointInterfaces() {
    AudioEndpoint& e = audioEndpoint;
    comLibrary.coCreateInstance(kClsidMMDeviceEnumerator, nullptr, CLSCTX_INPROC_SERVER,
                                kIidIMMDeviceEnumerator, e.deviceEnumerator.putVoid());
    if (e.deviceEnumerator) findChosenDevice(e.deviceEnumerator.get(), e.endpointDevice.put());
    openDeviceInterfaces();
}

void openDeviceInterfaces() {
    AudioEndpoint& e = audioEndpoint;
    ++e.opens;
    e.volumeMinDb = e.volumeMaxDb = e.volumeIncrementDb = 0.0f;
    e.meteringChannelCount = 0;
    if (e.endpointDevice)
        e.endpointDevice->Activate(kIidIAudioEndpointVolume, CLSCTX_INPROC_SERVER, nullptr,
                                   e.endpointVolume.putVoid());
    if (e.endpointVolume)
        e.endpointVolume->GetVolumeRange(&e.volumeMinDb, &e.volumeMaxDb, &e.volumeIncrementDb);
    if (e.endpointDevice)
        e.endpointDevice->Activate(kIidIAudioMeterInformation, CLSCTX_ALL, nullptr, e.audioMeter.putVoid());
    if (e.audioMeter) {
        UINT count = 0;
        e.audioMeter->GetMeteringChannelCount(&count);
        e.meteringChannelCount = count;
    }
}

void releaseDeviceInterfaces() {
    AudioEndpoint& e = audioEndpoint;
    e.endpointDevice.reset();
    e.audioMeter.reset();
    e.endpointVolume.reset();
}

void releaseEndpointInterfaces() {
    audioEndpoint.deviceEnumerator.reset();
    releaseDeviceInterfaces();
}

void openAudioEndpoint(const ModuleSettings& settings) {
    AudioEndpoint& e = audioEndpoint;
    e.flow = settings.flow == DeviceFlow::Capture ? eCapture : eRender;
    widenUtf8(settings.device, e.chosenDevice, kDeviceSettingRoom);
    e.comInitialized = SUCCEEDED(comLibrary.coInitialize(nullptr));
    e.comThread = comLibrary.currentThreadId();
    openEndpointInterfaces();
}

void closeAudioEndpoint() {
    AudioEndpoint& e = audioEndpoint;
    releaseEndpointInterfaces();
    if (e.comInitialized && e.comThread == comLibrary.currentThreadId()) comLibrary.coUninitialize();
    e.comInitialized = false;
}

void abandonAudioEndpoint() {
    // The pointers are dropped unreleased.
    AudioEndpoint& e = audioEndpoint;
    e.deviceEnumerator.detach();
    e.endpointDevice.detach();
    e.endpointVolume.detach();
    e.audioMeter.detach();
    e.comInitialized = false;
}
