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

// The chosen device into e.endpointDevice, or nothing.
void openChosenDevice(AudioEndpoint& e) {
    IMMDeviceEnumerator* enumerator = e.deviceEnumerator.get();
    if (!e.chosenDevice[0]) {
        enumerator->GetDefaultAudioEndpoint(e.flow, eConsole, e.endpointDevice.put());
        return;
    }
    if (SUCCEEDED(enumerator->GetDevice(e.chosenDevice, e.endpointDevice.put())) && e.endpointDevice) return;
    e.endpointDevice.reset();
    ComRef<IMMDeviceCollection> devices;
    UINT count = 0;
    if (FAILED(enumerator->EnumAudioEndpoints(e.flow, DEVICE_STATE_ACTIVE, devices.put())) || !devices ||
        FAILED(devices->GetCount(&count)))
        return;
    for (UINT i = 0; i < count; ++i) {
        ComRef<IMMDevice> device;
        if (FAILED(devices->Item(i, device.put())) || !device) continue;
        if (friendlyNameContains(device.get(), e.chosenDevice)) {
            *e.endpointDevice.put() = device.detach();
            return;
        }
    }
}

}  // namespace

AudioEndpoint& audioEndpoint = storage.endpoint;

void openEndpointInterfaces() {
    AudioEndpoint& e = audioEndpoint;
    e.volumeMinDb = e.volumeMaxDb = e.volumeIncrementDb = 0.0f;
    e.meteringChannelCount = 0;
    comLibrary.coCreateInstance(kClsidMMDeviceEnumerator, nullptr, CLSCTX_INPROC_SERVER,
                                kIidIMMDeviceEnumerator, e.deviceEnumerator.putVoid());
    if (e.deviceEnumerator) openChosenDevice(e);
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

void releaseEndpointInterfaces() {
    AudioEndpoint& e = audioEndpoint;
    e.deviceEnumerator.reset();
    e.endpointDevice.reset();
    e.audioMeter.reset();
    e.endpointVolume.reset();
}

void openAudioEndpoint(const ModuleSettings& settings) {
    audioEndpoint.flow = settings.flow == DeviceFlow::Capture ? eCapture : eRender;
    widenUtf8(settings.device, audioEndpoint.chosenDevice, kDeviceSettingRoom);
    audioEndpoint.comInitialized = SUCCEEDED(comLibrary.coInitialize(nullptr));
    openEndpointInterfaces();
}

void closeAudioEndpoint() {
    AudioEndpoint& e = audioEndpoint;
    releaseEndpointInterfaces();
    if (e.comInitialized) {
        comLibrary.coUninitialize();
        e.comInitialized = false;
    }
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
