#include "testing/fake_platform.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

FakePlatform* current = nullptr;

const ComLibrary fakeComLibrary = {
    [](void* reserved) -> HRESULT {
        if (current->recording) current->record(std::string("CoInitialize(") + (reserved ? "ptr" : "null") + ")");
        return current->coInitializeResult;
    },
    [](REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** object) -> HRESULT {
        if (current->recording) current->record("CoCreateInstance(" + guidName(clsid) + "," + (outer ? "ptr" : "null") + "," +
                        std::to_string(context) + "," + guidName(iid) + ")");
        *object = nullptr;
        if (FAILED(current->createResult)) return current->createResult;
        current->enumerator.handOut();
        *object = static_cast<IMMDeviceEnumerator*>(&current->enumerator);
        return current->createResult;
    },
    [] { if (current->recording) current->record("CoUninitialize()"); },
    []() -> DWORD { return current->threadId; },
    [](void* memory) {
        if (memory) --current->idsOutstanding;
        std::free(memory);
    },
};

}  // namespace

std::string guidName(const GUID& guid) {
    if (guid == kClsidMMDeviceEnumerator) return "CLSID_MMDeviceEnumerator";
    if (guid == kIidIMMDeviceEnumerator) return "IID_IMMDeviceEnumerator";
    if (guid == kIidIAudioEndpointVolume) return "IID_IAudioEndpointVolume";
    if (guid == kIidIAudioMeterInformation) return "IID_IAudioMeterInformation";
    return "unknown GUID";
}

ULONG FakeCounted::addRef() {
    if (platform_.recording) platform_.record(std::string("AddRef(") + name_ + ")");
    return static_cast<ULONG>(++references_);
}

ULONG FakeCounted::release() {
    if (platform_.recording) platform_.record(std::string("Release(") + name_ + ")");
    if (references_ == 0) {
        ++overReleases_;
        return 0;
    }
    return static_cast<ULONG>(--references_);
}

FakePlatform::FakePlatform() = default;

FakePlatform::~FakePlatform() {
    if (installed_) {
        comLibrary = platformComLibrary;
        current = nullptr;
    }
}

void FakePlatform::install() {
    current = this;
    comLibrary = fakeComLibrary;
    installed_ = true;
}

int FakePlatform::referencesHeld() const {
    return enumerator.references() + device.references() + otherDevice.references() + volume.references() +
           meter.references();
}

bool FakePlatform::balanced() const {
    return referencesHeld() == 0 && idsOutstanding == 0 && enumerator.registeredClient() == nullptr &&
           enumerator.overReleases() + device.overReleases() + otherDevice.overReleases() + volume.overReleases() +
                   meter.overReleases() ==
               0;
}

// Meter

HRESULT FakeMeter::GetPeakValue(float* peak) {
    if (platform_.recording) platform_.record("GetPeakValue()");
    *peak = peaks.empty() ? 0.0f : peaks[0];
    return S_OK;
}

HRESULT FakeMeter::GetMeteringChannelCount(UINT* count) {
    if (platform_.recording) platform_.record("GetMeteringChannelCount()");
    if (platform_.heldDeviceGone) return platform_.heldDeviceLoss;
    if (SUCCEEDED(countResult)) *count = channelCount;
    return countResult;
}

HRESULT FakeMeter::GetChannelsPeakValues(UINT32 count, float* values) {
    if (platform_.recording) platform_.record("GetChannelsPeakValues(" + std::to_string(count) + ")");
    if (platform_.heldDeviceGone) return platform_.heldDeviceLoss;
    if (FAILED(peaksResult)) return peaksResult;
    for (UINT32 i = 0; i < count; ++i) values[i] = i < peaks.size() ? peaks[i] : 0.0f;
    return peaksResult;
}

HRESULT FakeMeter::QueryHardwareSupport(DWORD* mask) {
    if (platform_.recording) platform_.record("QueryHardwareSupport()");
    if (platform_.heldDeviceGone) return platform_.heldDeviceLoss;
    if (SUCCEEDED(hardwareResult)) *mask = hardwareMask;
    return hardwareResult;
}

// Volume

HRESULT FakeVolume::RegisterControlChangeNotify(IAudioEndpointVolumeCallback*) { return E_NOTIMPL; }
HRESULT FakeVolume::UnregisterControlChangeNotify(IAudioEndpointVolumeCallback*) { return E_NOTIMPL; }
HRESULT FakeVolume::GetChannelCount(UINT*) { return E_NOTIMPL; }
HRESULT FakeVolume::SetMasterVolumeLevel(float, LPCGUID) { return E_NOTIMPL; }
HRESULT FakeVolume::SetMasterVolumeLevelScalar(float, LPCGUID) { return E_NOTIMPL; }
HRESULT FakeVolume::GetMasterVolumeLevel(float*) { return E_NOTIMPL; }
HRESULT FakeVolume::GetMasterVolumeLevelScalar(float*) { return E_NOTIMPL; }
HRESULT FakeVolume::SetChannelVolumeLevel(UINT, float, LPCGUID) { return E_NOTIMPL; }
HRESULT FakeVolume::SetChannelVolumeLevelScalar(UINT, float, LPCGUID) { return E_NOTIMPL; }
HRESULT FakeVolume::GetChannelVolumeLevelScalar(UINT, float*) { return E_NOTIMPL; }
HRESULT FakeVolume::SetMute(BOOL, LPCGUID) { return E_NOTIMPL; }
HRESULT FakeVolume::GetVolumeStepInfo(UINT*, UINT*) { return E_NOTIMPL; }
HRESULT FakeVolume::VolumeStepUp(LPCGUID) { return E_NOTIMPL; }
HRESULT FakeVolume::VolumeStepDown(LPCGUID) { return E_NOTIMPL; }
HRESULT FakeVolume::QueryHardwareSupport(DWORD*) { return E_NOTIMPL; }

HRESULT FakeVolume::GetChannelVolumeLevel(UINT channel, float* levelDb) {
    if (platform_.recording) platform_.record("GetChannelVolumeLevel(" + std::to_string(channel) + ")");
    if (platform_.heldDeviceGone) return platform_.heldDeviceLoss;
    if (FAILED(levelResult)) return levelResult;
    if (channel >= levelsDb.size()) return E_INVALIDARG;
    *levelDb = levelsDb[channel];
    return levelResult;
}

HRESULT FakeVolume::GetMute(BOOL* value) {
    if (platform_.recording) platform_.record("GetMute()");
    if (platform_.heldDeviceGone) return platform_.heldDeviceLoss;
    if (SUCCEEDED(muteResult)) *value = mute;
    return muteResult;
}

HRESULT FakeVolume::GetVolumeRange(float* low, float* high, float* increment) {
    if (platform_.recording) platform_.record("GetVolumeRange()");
    if (platform_.heldDeviceGone) return platform_.heldDeviceLoss;
    if (FAILED(rangeResult)) return rangeResult;
    *low = minDb;
    *high = maxDb;
    *increment = incrementDb;
    return rangeResult;
}

// Device

HRESULT FakeDevice::Activate(REFIID iid, DWORD context, PROPVARIANT* params, void** object) {
    if (platform_.recording) platform_.record("Activate(" + guidName(iid) + "," + std::to_string(context) + "," +
                     (params ? "ptr" : "null") + ")");
    *object = nullptr;
    const FakeDevice& results = platform_.device;
    if (iid == kIidIAudioEndpointVolume) {
        if (FAILED(results.volumeResult)) return results.volumeResult;
        platform_.volume.handOut();
        *object = static_cast<IAudioEndpointVolume*>(&platform_.volume);
        return results.volumeResult;
    }
    if (iid == kIidIAudioMeterInformation) {
        if (FAILED(results.meterResult)) return results.meterResult;
        platform_.meter.handOut();
        *object = static_cast<IAudioMeterInformation*>(&platform_.meter);
        return results.meterResult;
    }
    return E_NOINTERFACE;
}

HRESULT FakeDevice::OpenPropertyStore(DWORD, IPropertyStore**) { return E_NOTIMPL; }
HRESULT FakeDevice::GetId(LPWSTR* out) {
    if (platform_.recording) platform_.record("GetId()");
    *out = nullptr;
    const std::size_t bytes = (id.size() + 1) * sizeof(wchar_t);
    auto* text = static_cast<wchar_t*>(std::malloc(bytes));
    if (!text) return E_OUTOFMEMORY;
    std::memcpy(text, id.c_str(), bytes);
    ++platform_.idsOutstanding;
    *out = text;
    return S_OK;
}
HRESULT FakeDevice::GetState(DWORD*) { return E_NOTIMPL; }

// Enumerator

HRESULT FakeEnumerator::EnumAudioEndpoints(EDataFlow, DWORD, IMMDeviceCollection**) { return E_NOTIMPL; }
HRESULT FakeEnumerator::GetDevice(LPCWSTR, IMMDevice**) { return E_NOTIMPL; }

HRESULT FakeEnumerator::RegisterEndpointNotificationCallback(IMMNotificationClient* client) {
    if (platform_.recording) platform_.record("RegisterEndpointNotificationCallback()");
    if (!client) return E_POINTER;
    if (FAILED(registerResult)) return registerResult;
    client_.store(client);
    return registerResult;
}

HRESULT FakeEnumerator::UnregisterEndpointNotificationCallback(IMMNotificationClient* client) {
    if (platform_.recording) platform_.record("UnregisterEndpointNotificationCallback()");
    IMMNotificationClient* expected = client;
    if (!client || !client_.compare_exchange_strong(expected, nullptr)) return E_INVALIDARG;
    return S_OK;
}

bool FakeEnumerator::notifyDefaultChanged(EDataFlow flow, ERole role) {
    IMMNotificationClient* client = client_.load();
    if (!client) return false;
    client->OnDefaultDeviceChanged(flow, role, L"{fake default}");
    return true;
}

HRESULT FakeEnumerator::GetDefaultAudioEndpoint(EDataFlow flow, ERole role, IMMDevice** endpoint) {
    if (platform_.recording) platform_.record("GetDefaultAudioEndpoint(" + std::to_string(flow) + "," + std::to_string(role) + ")");
    *endpoint = nullptr;
    if (FAILED(defaultResult)) return defaultResult;
    platform_.heldDeviceGone = false;
    FakeDevice& handed = platform_.device.references() == 0 || platform_.otherDevice.references() != 0
                             ? platform_.device
                             : platform_.otherDevice;
    handed.id = platform_.defaultId;
    handed.handOut();
    *endpoint = &handed;
    return defaultResult;
}
