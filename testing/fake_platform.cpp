/*
 * Stands in for the platform's audio COM interfaces, with objects in memory that answer from
 * fields a test sets. Once install() has put its function table in comLibrary, control enters at
 * CoCreateInstance, which gives the enumerator; that leads to devices, a device activates volume,
 * meter or audio client, and the audio client gives the capture client. A result field left at
 * success lets a call through, and a failing one is returned in its place. Objects, strings and
 * memory handed out are counted along the way, so balanced() can tell at the end whether the code
 * under test gave everything back.
 */
#include "testing/fake_platform.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The table's functions capture nothing, so this pointer is how they reach the platform that a
// test set up. It must be set whenever fakeComLibrary is in use, because they follow it without a
// null check.
FakePlatform* current = nullptr;

// The entries are matched to ComLibrary's members by position, so their order has to follow its
// declaration.
const ComLibrary fakeComLibrary = {
    [](void* reserved) -> HRESULT {
        if (current->recording) current->record(std::string("CoInitialize(") + (reserved ? "ptr" : "null") + ")");
        return current->coInitializeResult;
    },
    [](REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** object) -> HRESULT {
        if (current->recording) current->record("CoCreateInstance(" + guidName(clsid) + "," + (outer ? "ptr" : "null") + "," +
                        std::to_string(context) + "," + guidName(iid) + ")");
        *object = nullptr;
        // The object pointer is already null here, so a caller that overlooks the failure cannot
        // pick up a stale one. No reference is handed out on this path either.
        if (FAILED(current->createResult)) return current->createResult;
        // The cast that follows is needed because object is a void**: it stores the address of the
        // interface part, which can differ from the address of the whole fake.
        current->enumerator.handOut();
        *object = static_cast<IMMDeviceEnumerator*>(&current->enumerator);
        return current->createResult;
    },
    [] { if (current->recording) current->record("CoUninitialize()"); },
    []() -> DWORD { return current->threadId; },
    [](PROPVARIANT* value) -> HRESULT {
        // A string value was allocated with new[] in FakePropertyStore::GetValue, so it is freed
        // with delete[] here. The value is then emptied, so clearing it a second time frees
        // nothing and leaves namesHeld right.
        if (value->vt == VT_LPWSTR) {
            delete[] value->pwszVal;
            --current->namesHeld;
        }
        *value = PROPVARIANT{};
        return S_OK;
    },
    [](void* memory) {
        // Takes back the blocks that GetId and GetMixFormat obtained with malloc. Both kinds share
        // the one counter, whatever its name says, and null is not counted.
        if (memory) --current->idsOutstanding;
        std::free(memory);
    },
};

}  // namespace

// GUIDs outside this list all get the same text, so the log cannot tell two of them apart; an
// interface newly used by the module needs a line here to be recognisable.
std::string guidName(const GUID& guid) {
    if (guid == kClsidMMDeviceEnumerator) return "CLSID_MMDeviceEnumerator";
    if (guid == kIidIMMDeviceEnumerator) return "IID_IMMDeviceEnumerator";
    if (guid == kIidIAudioEndpointVolume) return "IID_IAudioEndpointVolume";
    if (guid == kIidIAudioMeterInformation) return "IID_IAudioMeterInformation";
    if (guid == kIidIAudioClient) return "IID_IAudioClient";
    if (guid == kIidIAudioCaptureClient) return "IID_IAudioCaptureClient";
    return "unknown GUID";
}

ULONG FakeCounted::addRef() {
    if (platform_.recording) platform_.record(std::string("AddRef(") + name_ + ")");
    return static_cast<ULONG>(++references_);
}

// Reaching 0 destroys nothing, since the fakes belong to the platform object. The count stops at 0
// and the surplus is kept apart: with one reference and two releases both calls return 0, but the
// second raises overReleases_, which balanced() checks.
ULONG FakeCounted::release() {
    if (platform_.recording) platform_.record(std::string("Release(") + name_ + ")");
    if (references_ == 0) {
        ++overReleases_;
        return 0;
    }
    return static_cast<ULONG>(--references_);
}

FakePlatform::FakePlatform() = default;

// Only a platform that was installed puts the real table back, so one that was merely constructed
// leaves comLibrary alone. The table is restored before current is cleared, so that the fake
// functions are out of use by the time their pointer is null.
FakePlatform::~FakePlatform() {
    if (installed_) {
        comLibrary = platformComLibrary;
        current = nullptr;
    }
}

// The pointer is set before the table, so that the first call through the table already finds its
// platform.
void FakePlatform::install() {
    current = this;
    comLibrary = fakeComLibrary;
    installed_ = true;
}

// The device is listed after the default one by EnumAudioEndpoints, in order of addition, and can
// be found by GetDevice. It is not offered as a render default; it becomes the capture default
// only if captureDefault points to it.
FakeDevice& FakePlatform::addDevice(std::wstring id, std::wstring name, EDataFlow flow) {
    return devices.emplace_back(*this, std::move(id), std::move(name), flow);
}

// Each property store has a count of its own beside its device's. A new kind of fake object has to
// be added both here and in balanced(), or its leaks go unseen.
int FakePlatform::referencesHeld() const {
    int held = enumerator.references() + device.references() + device.store.references() +
               otherDevice.references() + otherDevice.store.references() + volume.references() +
               meter.references() + collection.references() + audioClient.references() +
               captureClient.references();
    for (const FakeDevice& d : devices) held += d.references() + d.store.references();
    return held;
}

// Over-releases are summed separately because release() never lets a count go below 0, so
// referencesHeld() alone would miss them. A capture buffer still out or a notification client
// still registered also counts as unbalanced.
bool FakePlatform::balanced() const {
    int overReleases = enumerator.overReleases() + device.overReleases() + device.store.overReleases() +
                       otherDevice.overReleases() + otherDevice.store.overReleases() + volume.overReleases() +
                       meter.overReleases() + collection.overReleases() + audioClient.overReleases() +
                       captureClient.overReleases();
    for (const FakeDevice& d : devices) overReleases += d.overReleases() + d.store.overReleases();
    return referencesHeld() == 0 && namesHeld == 0 && !captureClient.bufferOut && idsOutstanding == 0 &&
           enumerator.registeredClient() == nullptr && overReleases == 0;
}

// Meter

HRESULT FakeMeter::GetPeakValue(float* peak) {
    if (platform_.recording) platform_.record("GetPeakValue()");
    *peak = peaks.empty() ? 0.0f : peaks[0];
    return S_OK;
}

HRESULT FakeMeter::GetMeteringChannelCount(UINT* count) {
    if (platform_.recording) platform_.record("GetMeteringChannelCount()");
    // A lost device outranks the result set for the single call. The loss lasts until
    // GetDefaultAudioEndpoint next finds a default, which clears heldDeviceGone.
    if (platform_.heldDeviceGone) return platform_.heldDeviceLoss;
    // The count is written only on success, so after a failure the caller's variable holds what it
    // held before.
    if (SUCCEEDED(countResult)) *count = channelCount;
    return countResult;
}

HRESULT FakeMeter::GetChannelsPeakValues(UINT32 count, float* values) {
    if (platform_.recording) platform_.record("GetChannelsPeakValues(" + std::to_string(count) + ")");
    if (platform_.heldDeviceGone) return platform_.heldDeviceLoss;
    if (FAILED(peaksResult)) return peaksResult;
    // Fills as many values as asked for, whatever channelCount says, so the caller needs room for
    // count floats. Channels without an entry read 0: peaks of {0.5} and a count of 3 give 0.5, 0,
    // 0.
    for (UINT32 i = 0; i < count; ++i) values[i] = i < peaks.size() ? peaks[i] : 0.0f;
    return peaksResult;
}

HRESULT FakeMeter::QueryHardwareSupport(DWORD* mask) {
    if (platform_.recording) platform_.record("QueryHardwareSupport()");
    if (platform_.heldDeviceGone) return platform_.heldDeviceLoss;
    if (SUCCEEDED(hardwareResult)) *mask = hardwareMask;
    return hardwareResult;
}

// Stream

FakeAudioClient::FakeAudioClient(FakePlatform& p) : FakeCounted(p, "audio client") {
    // Starts as 32-bit float stereo at 48000 Hz: 8 bytes a frame, 384000 bytes a second.
    setFormat(WAVE_FORMAT_IEEE_FLOAT, 2, 32);
}

// validBits and subFormat matter only for WAVE_FORMAT_EXTENSIBLE, where 0 means that all bits are
// valid and null means PCM.
void FakeAudioClient::setFormat(WORD tag, unsigned channels, unsigned bits, unsigned validBits,
                                const GUID* subFormat) {
    // Clearing the whole structure also sets cbSize back to 0, so that a plain format set after an
    // extensible one is copied by GetMixFormat without the extension.
    format = WAVEFORMATEXTENSIBLE{};
    WAVEFORMATEX& f = format.Format;
    f.wFormatTag = tag;
    f.nChannels = static_cast<WORD>(channels);
    f.nSamplesPerSec = 48000;
    f.wBitsPerSample = static_cast<WORD>(bits);
    // One frame over all channels, in bytes: 6 channels of 24 bits give 6 * 24 / 8 = 18.
    f.nBlockAlign = static_cast<WORD>(channels * bits / 8);
    f.nAvgBytesPerSec = f.nSamplesPerSec * f.nBlockAlign;
    if (tag == WAVE_FORMAT_EXTENSIBLE) {
        f.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
        format.Samples.wValidBitsPerSample = static_cast<WORD>(validBits ? validBits : bits);
        format.SubFormat = subFormat ? *subFormat : kSubtypePcm;
    }
}

HRESULT FakeAudioClient::Initialize(AUDCLNT_SHAREMODE mode, DWORD flags, REFERENCE_TIME duration, REFERENCE_TIME,
                                    const WAVEFORMATEX* f, LPCGUID) {
    if (platform_.recording)
        platform_.record("Initialize(" + std::to_string(mode) + "," + std::to_string(flags) + "," +
                         std::to_string(duration) + "," + (f ? "format" : "null") + ")");
    if (platform_.heldDeviceGone) return platform_.heldDeviceLoss;
    // Applies to loopback streams only, so a test can refuse loopback and still let an ordinary
    // stream open. A loopback request that passes here is still subject to initializeResult.
    if ((flags & AUDCLNT_STREAMFLAGS_LOOPBACK) && FAILED(loopbackResult)) return loopbackResult;
    if (SUCCEEDED(initializeResult)) initializedFlags = flags;
    return initializeResult;
}

// Calls answered with E_NOTIMPL are not recorded, so code that starts to use one meets a failure
// rather than an entry in the log.
HRESULT FakeAudioClient::GetBufferSize(UINT32*) { return E_NOTIMPL; }
HRESULT FakeAudioClient::GetStreamLatency(REFERENCE_TIME*) { return E_NOTIMPL; }
HRESULT FakeAudioClient::GetCurrentPadding(UINT32*) { return E_NOTIMPL; }
HRESULT FakeAudioClient::IsFormatSupported(AUDCLNT_SHAREMODE, const WAVEFORMATEX*, WAVEFORMATEX**) { return E_NOTIMPL; }
HRESULT FakeAudioClient::GetDevicePeriod(REFERENCE_TIME*, REFERENCE_TIME*) { return E_NOTIMPL; }
HRESULT FakeAudioClient::Reset() { return E_NOTIMPL; }
HRESULT FakeAudioClient::SetEventHandle(HANDLE) { return E_NOTIMPL; }

HRESULT FakeAudioClient::GetMixFormat(WAVEFORMATEX** out) {
    if (platform_.recording) platform_.record("GetMixFormat()");
    *out = nullptr;
    if (platform_.heldDeviceGone) return platform_.heldDeviceLoss;
    if (FAILED(formatResult)) return formatResult;
    // cbSize is the number of bytes after the base structure, so an extensible format is copied
    // whole and any other as the base alone.
    const std::size_t bytes = sizeof(WAVEFORMATEX) + format.Format.cbSize;
    auto* copy = static_cast<WAVEFORMATEX*>(std::malloc(bytes));
    if (!copy) return E_OUTOFMEMORY;
    std::memcpy(copy, &format, bytes);
    // The caller owns the copy and must return it through comLibrary's free function, which lowers
    // this count.
    ++platform_.idsOutstanding;
    *out = copy;
    return S_OK;
}

HRESULT FakeAudioClient::Start() {
    if (platform_.recording) platform_.record("Start()");
    if (platform_.heldDeviceGone) return platform_.heldDeviceLoss;
    // A failed start also clears started, even if an earlier one had succeeded.
    started = SUCCEEDED(startResult);
    return startResult;
}

HRESULT FakeAudioClient::Stop() {
    if (platform_.recording) platform_.record("Stop()");
    started = false;
    return S_OK;
}

HRESULT FakeAudioClient::GetService(REFIID iid, void** service) {
    if (platform_.recording) platform_.record("GetService(" + guidName(iid) + ")");
    *service = nullptr;
    if (platform_.heldDeviceGone) return platform_.heldDeviceLoss;
    if (FAILED(serviceResult)) return serviceResult;
    // Checked after serviceResult, so a failure set by the test wins over the refusal of an
    // unknown interface.
    if (!(iid == kIidIAudioCaptureClient)) return E_NOINTERFACE;
    platform_.captureClient.handOut();
    *service = static_cast<IAudioCaptureClient*>(&platform_.captureClient);
    return S_OK;
}

// The samples are interleaved, and the frame count is derived from them: 6 samples in 2 channels
// make 3 frames. channels must not be 0.
void FakeCaptureClient::pushFloats(unsigned channels, const std::vector<float>& samples, DWORD flags) {
    std::vector<BYTE> bytes(samples.size() * sizeof(float));
    std::memcpy(bytes.data(), samples.data(), bytes.size());
    pushBytes(std::move(bytes), static_cast<UINT32>(samples.size() / channels), flags);
}

// frames is taken as given and not compared with the size of bytes, so a packet can have a length
// and no data.
void FakeCaptureClient::pushBytes(std::vector<BYTE> bytes, UINT32 frames, DWORD flags) {
    packets.push_back({std::move(bytes), frames, flags});
}

HRESULT FakeCaptureClient::GetNextPacketSize(UINT32* frames) {
    if (platform_.heldDeviceGone) return platform_.heldDeviceLoss;
    *frames = packets.empty() ? 0 : packets.front().frames;
    return S_OK;
}

HRESULT FakeCaptureClient::GetBuffer(BYTE** data, UINT32* frames, DWORD* flags, UINT64*, UINT64*) {
    if (platform_.recording) platform_.record("GetBuffer()");
    *data = nullptr;
    *frames = 0;
    *flags = 0;
    if (platform_.heldDeviceGone) return platform_.heldDeviceLoss;
    if (FAILED(bufferResult)) return bufferResult;
    // AUDCLNT_S_BUFFER_EMPTY is a success code, so a caller testing only FAILED goes on with the
    // null data and the 0 frames set above.
    if (packets.empty()) return AUDCLNT_S_BUFFER_EMPTY;
    // The packet stays at the front of the queue until ReleaseBuffer removes it, which keeps the
    // data pointer valid meanwhile. Another GetBuffer before that gives the same packet again and
    // counts as one more taken.
    Packet& p = packets.front();
    // A silent packet's data need not be read, and may be anything.
    *data = p.data.empty() ? nullptr : p.data.data();
    *frames = p.frames;
    *flags = p.flags;
    bufferOut = true;
    ++buffersTaken;
    return S_OK;
}

HRESULT FakeCaptureClient::ReleaseBuffer(UINT32 frames) {
    // The release must follow a GetBuffer and name the packet's full frame count. Anything else
    // changes nothing, so the buffer still counts as out in balanced().
    if (!bufferOut || packets.empty() || frames != packets.front().frames) return AUDCLNT_E_OUT_OF_ORDER;
    bufferOut = false;
    packets.pop_front();
    // A failing releaseResult is reported after the packet has gone, so a caller that retries does
    // not meet the same packet.
    return releaseResult;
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
    // Negative channel numbers end here too: SystemVolume casts them to unsigned, so -1 arrives as
    // 4294967295.
    if (channel >= levelsDb.size()) return E_INVALIDARG;
    *levelDb = levelsDb[channel];
    return levelResult;
}

HRESULT FakeVolume::GetMute(BOOL* value) {
    if (platform_.recording) platform_.record("GetMute()");
    if (platform_.heldDeviceGone) return platform_.heldDeviceLoss;
    // Left unwritten on failure, so a caller that ignores the result goes on with its starting
    // value, as the weighting in ChannelPeak does with 0.
    if (SUCCEEDED(muteResult)) *value = mute;
    return muteResult;
}

HRESULT FakeVolume::GetVolumeRange(float* low, float* high, float* increment) {
    if (platform_.recording) platform_.record("GetVolumeRange()");
    if (platform_.heldDeviceGone) return platform_.heldDeviceLoss;
    // All three values are written or none.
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
    // Noted before any result is looked at, so a failed activation counts too. As the devices
    // share one volume, one meter and one audio client, the objects handed out do not show which
    // device they came from; this does.
    platform_.activated = this;
    // The default's stand-in for a new default answers as the default does.
    const FakeDevice& results = this == &platform_.otherDevice ? platform_.device : *this;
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
    if (iid == kIidIAudioClient) {
        if (FAILED(results.clientResult)) return results.clientResult;
        platform_.audioClient.handOut();
        *object = static_cast<IAudioClient*>(&platform_.audioClient);
        return results.clientResult;
    }
    return E_NOINTERFACE;
}

HRESULT FakeDevice::OpenPropertyStore(DWORD access, IPropertyStore** properties) {
    if (platform_.recording) platform_.record("OpenPropertyStore(" + std::to_string(access) + ")");
    *properties = nullptr;
    // This result is the device's own even for otherDevice, unlike the ones Activate uses.
    if (FAILED(storeResult)) return storeResult;
    store.handOut();
    *properties = &store;
    return S_OK;
}

HRESULT FakeDevice::GetId(LPWSTR* out) {
    if (platform_.recording) platform_.record("GetId()");
    *out = nullptr;
    // The extra character is the terminating NUL, which the copy from c_str() includes.
    const std::size_t bytes = (id.size() + 1) * sizeof(wchar_t);
    auto* text = static_cast<wchar_t*>(std::malloc(bytes));
    if (!text) return E_OUTOFMEMORY;
    std::memcpy(text, id.c_str(), bytes);
    ++platform_.idsOutstanding;
    *out = text;
    return S_OK;
}

HRESULT FakeDevice::GetState(DWORD* state) {
    *state = active ? DEVICE_STATE_ACTIVE : DEVICE_STATE_UNPLUGGED;
    return S_OK;
}

// Property store

HRESULT FakePropertyStore::GetCount(DWORD*) { return E_NOTIMPL; }
HRESULT FakePropertyStore::GetAt(DWORD, PROPERTYKEY*) { return E_NOTIMPL; }
HRESULT FakePropertyStore::SetValue(REFPROPERTYKEY, const PROPVARIANT&) { return E_NOTIMPL; }
HRESULT FakePropertyStore::Commit() { return E_NOTIMPL; }

HRESULT FakePropertyStore::GetValue(REFPROPERTYKEY key, PROPVARIANT* value) {
    *value = PROPVARIANT{};
    // Any other property succeeds with an empty value, as the platform answers for a property that
    // is not there; callers must look at vt and not only at the result.
    if (!(key.fmtid == kPkeyDeviceFriendlyName.fmtid) || key.pid != kPkeyDeviceFriendlyName.pid) return S_OK;
    // Must be new[], as the table's clearing function frees it with delete[]. copy() writes no
    // terminator, hence the extra element set by hand.
    auto* text = new wchar_t[name_.size() + 1];
    name_.copy(text, name_.size());
    text[name_.size()] = L'\0';
    value->vt = VT_LPWSTR;
    value->pwszVal = text;
    ++platform_.namesHeld;
    return S_OK;
}

// Collection

HRESULT FakeCollection::GetCount(UINT* count) {
    *count = static_cast<UINT>(items.size());
    return S_OK;
}

HRESULT FakeCollection::Item(UINT index, IMMDevice** device) {
    *device = nullptr;
    if (index >= items.size()) return E_INVALIDARG;
    // Each call hands the device out anew, so a caller that asks for the same index twice has two
    // references to release.
    items[index]->handOut();
    *device = items[index];
    return S_OK;
}

// Enumerator

HRESULT FakeEnumerator::EnumAudioEndpoints(EDataFlow flow, DWORD stateMask, IMMDeviceCollection** list) {
    if (platform_.recording) platform_.record("EnumAudioEndpoints(" + std::to_string(flow) + "," + std::to_string(stateMask) + ")");
    *list = nullptr;
    if (FAILED(enumResult)) return enumResult;
    FakeCollection& c = platform_.collection;
    // There is one collection per platform, so a new enumeration also changes what a list still
    // held from an earlier one contains.
    c.items.clear();
    auto consider = [&](FakeDevice& d) {
        // An active device passes any mask; an inactive one passes only a mask without
        // DEVICE_STATE_ACTIVE.
        if ((d.flow == flow || flow == eAll) && (d.active || !(stateMask & DEVICE_STATE_ACTIVE))) c.items.push_back(&d);
    };
    consider(platform_.device);
    for (FakeDevice& d : platform_.devices) consider(d);
    c.handOut();
    *list = &c;
    return S_OK;
}

HRESULT FakeEnumerator::GetDevice(LPCWSTR id, IMMDevice** found) {
    if (platform_.recording) platform_.record("GetDevice()");
    *found = nullptr;
    // Compares the whole text, case included; id must not be null.
    auto matches = [&](FakeDevice& d) { return d.id == id; };
    // The default device is tried first and the first match wins, so an added device with the same
    // id is not reached. otherDevice is not searched.
    FakeDevice* hit = matches(platform_.device) ? &platform_.device : nullptr;
    for (FakeDevice& d : platform_.devices)
        if (!hit && matches(d)) hit = &d;
    if (!hit) return E_NOTFOUND;
    hit->handOut();
    *found = hit;
    return S_OK;
}

HRESULT FakeEnumerator::RegisterEndpointNotificationCallback(IMMNotificationClient* client) {
    if (platform_.recording) platform_.record("RegisterEndpointNotificationCallback()");
    if (!client) return E_POINTER;
    if (FAILED(registerResult)) return registerResult;
    // Holds a single client without taking a reference on it: a second registration replaces the
    // first, and the client must outlive its registration.
    client_.store(client);
    return registerResult;
}

HRESULT FakeEnumerator::UnregisterEndpointNotificationCallback(IMMNotificationClient* client) {
    if (platform_.recording) platform_.record("UnregisterEndpointNotificationCallback()");
    IMMNotificationClient* expected = client;
    // Clears the client only if it is the one registered, in one atomic step. Unregistering twice,
    // or with another pointer, gives E_INVALIDARG and leaves the registration as it was.
    if (!client || !client_.compare_exchange_strong(expected, nullptr)) return E_INVALIDARG;
    return S_OK;
}

bool FakeEnumerator::notifyStateChanged(const wchar_t* id, DWORD state) {
    // Read once, so that the null test and the call use the same pointer even if another thread
    // unregisters in between. The callback runs on the thread of the test that calls this.
    IMMNotificationClient* client = client_.load();
    if (!client) return false;
    client->OnDeviceStateChanged(id, state);
    return true;
}

bool FakeEnumerator::notifyDefaultChanged(EDataFlow flow, ERole role) {
    IMMNotificationClient* client = client_.load();
    if (!client) return false;
    // The id passed is a fixed text and not defaultId, so a listener learns the real one only by
    // asking for the default.
    client->OnDefaultDeviceChanged(flow, role, L"{fake default}");
    return true;
}

HRESULT FakeEnumerator::GetDefaultAudioEndpoint(EDataFlow flow, ERole role, IMMDevice** endpoint) {
    if (platform_.recording) platform_.record("GetDefaultAudioEndpoint(" + std::to_string(flow) + "," + std::to_string(role) + ")");
    *endpoint = nullptr;
    if (FAILED(defaultResult)) return defaultResult;
    FakeDevice* chosen = flow == eRender ? &platform_.device : platform_.captureDefault;
    if (!chosen) return E_NOTFOUND;
    // Placed after the failure returns, so a lookup that finds no default leaves the held device
    // lost.
    platform_.heldDeviceGone = false;
    // Repeated lookups without a release alternate: the first gives device, the second, with
    // device held, gives otherDevice, and the third, with both held, gives device again. Once
    // device has no references it is chosen whatever otherDevice holds.
    if (chosen == &platform_.device) {
        // While the module holds the default, a new default is the other device.
        chosen = platform_.device.references() == 0 || platform_.otherDevice.references() != 0
                     ? &platform_.device
                     : &platform_.otherDevice;
        // Takes the id current at this moment, so a test announces a different default by changing
        // defaultId first; otherwise both devices carry the same id. GetDevice then finds device
        // under its new id.
        chosen->id = platform_.defaultId;
    }
    chosen->handOut();
    *endpoint = chosen;
    return defaultResult;
}
