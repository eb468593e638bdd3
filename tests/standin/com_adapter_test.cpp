// The stand-in's Core Audio objects over backends of our own: the order in
// which backends are tried, the COM rules the adapter keeps for every
// backend, a device that goes away, and the references to the device.
#include <gtest/gtest.h>

#include <vector>

#include "platform/standin/backend.h"

namespace {

class FakeDevice final : public StandinDevice {
public:
    void addRef() override { ++references; }
    void release() override { --references; }
    HRESULT state() const override { return gone ? AUDCLNT_E_DEVICE_INVALIDATED : S_OK; }
    unsigned channelCount() const override { return 2; }
    StandinVolumeRange volumeRange() const override { return {-60.0f, 0.0f, 0.5f}; }
    float channelLevelDb(unsigned channel) const override { return channel == 0 ? -6.0f : -12.0f; }
    bool muted() const override { return true; }
    HRESULT startMeter() override {
        ++meterStarts;
        return meterStartAnswer;
    }
    HRESULT meterState() const override { return meterFailed ? AUDCLNT_E_DEVICE_INVALIDATED : S_OK; }
    void peaks(float* values) const override {
        values[0] = 0.5f;
        values[1] = 0.25f;
    }
    DWORD meterHardwareMask() const override { return 0x5; }
    unsigned long id() const override { return 7; }

    int references = 0;
    int meterStarts = 0;
    bool gone = false;
    bool meterFailed = false;
    HRESULT meterStartAnswer = S_OK;
};

// Backends whose open answers the next device of a list (null when none is
// left), counting the opens.
std::vector<FakeDevice*> firstDevices, secondDevices;
int firstOpens = 0, secondOpens = 0;

StandinDevice* take(std::vector<FakeDevice*>& devices, int& opens) {
    ++opens;
    if (devices.empty()) return nullptr;
    FakeDevice* device = devices.front();
    devices.erase(devices.begin());
    device->addRef();
    return device;
}
const StandinBackend firstBackend = {"first", [] { return take(firstDevices, firstOpens); }};
const StandinBackend secondBackend = {"second", [] { return take(secondDevices, secondOpens); }};
const StandinBackend* const bothBackends[] = {&firstBackend, &secondBackend, nullptr};

class ComAdapter : public ::testing::Test {
protected:
    void SetUp() override {
        firstDevices.clear();
        secondDevices.clear();
        firstOpens = secondOpens = 0;
        enumerator_ = createStandinEnumerator(bothBackends);
        ASSERT_NE(enumerator_, nullptr);
    }
    void TearDown() override { EXPECT_EQ(enumerator_->Release(), 0u); }

    IMMDevice* defaultEndpoint(HRESULT expected = S_OK) {
        IMMDevice* endpoint = reinterpret_cast<IMMDevice*>(1);
        EXPECT_EQ(enumerator_->GetDefaultAudioEndpoint(eRender, eConsole, &endpoint), expected);
        if (FAILED(expected)) {
            EXPECT_EQ(endpoint, nullptr);
        }
        return endpoint;
    }
    template <class Interface>
    Interface* activate(IMMDevice* endpoint, const IID& iid, HRESULT expected = S_OK) {
        void* object = reinterpret_cast<void*>(1);
        EXPECT_EQ(endpoint->Activate(iid, CLSCTX_ALL, nullptr, &object), expected);
        if (FAILED(expected)) {
            EXPECT_EQ(object, nullptr);
        }
        return static_cast<Interface*>(object);
    }

    // Fixture members, so that they outlive the enumerator released in
    // TearDown, which may still hold one.
    FakeDevice device, lost, fresh;
    IMMDeviceEnumerator* enumerator_ = nullptr;
};

TEST_F(ComAdapter, TriesTheBackendsInOrder) {
    secondDevices = {&device};
    IMMDevice* endpoint = defaultEndpoint();
    EXPECT_EQ(firstOpens, 1);
    EXPECT_EQ(secondOpens, 1);
    // The device stays open: a second ask opens nothing.
    IMMDevice* again = defaultEndpoint();
    EXPECT_EQ(firstOpens + secondOpens, 2);
    again->Release();
    endpoint->Release();

    // Playback only; and no backend with a device means no endpoint.
    IMMDevice* capture = reinterpret_cast<IMMDevice*>(1);
    EXPECT_EQ(enumerator_->GetDefaultAudioEndpoint(eCapture, eConsole, &capture), E_NOTFOUND);
    EXPECT_EQ(capture, nullptr);
    EXPECT_EQ(enumerator_->GetDefaultAudioEndpoint(eRender, eConsole, nullptr), E_POINTER);
    IMMDeviceEnumerator* none = createStandinEnumerator(bothBackends);
    IMMDevice* missing = reinterpret_cast<IMMDevice*>(1);
    EXPECT_EQ(none->GetDefaultAudioEndpoint(eRender, eMultimedia, &missing), E_NOTFOUND);
    EXPECT_EQ(missing, nullptr);
    none->Release();
}

TEST_F(ComAdapter, VolumeAndMeterReadTheDevice) {
    firstDevices = {&device};
    IMMDevice* endpoint = defaultEndpoint();
    auto* volume = activate<IAudioEndpointVolume>(endpoint, kIidIAudioEndpointVolume);
    auto* meter = activate<IAudioMeterInformation>(endpoint, kIidIAudioMeterInformation);
    activate<IUnknown>(endpoint, kIidIMMDeviceEnumerator, E_NOINTERFACE);

    float minDb = 0, maxDb = 1, incrementDb = 0, level = 0;
    EXPECT_EQ(volume->GetVolumeRange(&minDb, &maxDb, &incrementDb), S_OK);
    EXPECT_EQ(minDb, -60.0f);
    EXPECT_EQ(maxDb, 0.0f);
    EXPECT_EQ(incrementDb, 0.5f);
    EXPECT_EQ(volume->GetChannelVolumeLevel(1, &level), S_OK);
    EXPECT_EQ(level, -12.0f);
    EXPECT_EQ(volume->GetChannelVolumeLevel(2, &level), E_INVALIDARG);
    BOOL mute = 0;
    EXPECT_EQ(volume->GetMute(&mute), S_OK);
    EXPECT_EQ(mute, 1);

    UINT count = 0;
    DWORD mask = 0;
    float peaks[3] = {-1, -1, -1};
    EXPECT_EQ(meter->GetMeteringChannelCount(&count), S_OK);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(meter->GetChannelsPeakValues(2, peaks), S_OK);
    EXPECT_EQ(peaks[0], 0.5f);
    EXPECT_EQ(peaks[1], 0.25f);
    EXPECT_EQ(peaks[2], -1.0f);  // nothing written past the count
    EXPECT_EQ(meter->GetChannelsPeakValues(1, peaks), E_INVALIDARG);
    EXPECT_EQ(meter->QueryHardwareSupport(&mask), S_OK);
    EXPECT_EQ(mask, 0x5u);

    // Null out-pointers.
    EXPECT_EQ(volume->GetVolumeRange(&minDb, nullptr, &incrementDb), E_POINTER);
    EXPECT_EQ(volume->GetChannelVolumeLevel(0, nullptr), E_POINTER);
    EXPECT_EQ(volume->GetMute(nullptr), E_POINTER);
    EXPECT_EQ(meter->GetMeteringChannelCount(nullptr), E_POINTER);
    EXPECT_EQ(meter->GetChannelsPeakValues(2, nullptr), E_POINTER);
    EXPECT_EQ(meter->QueryHardwareSupport(nullptr), E_POINTER);
    EXPECT_EQ(endpoint->Activate(kIidIAudioEndpointVolume, CLSCTX_ALL, nullptr, nullptr), E_POINTER);

    // Every object holds one reference to the device; the last release of
    // the last object gives the device up.
    EXPECT_EQ(device.references, 4);  // enumerator, endpoint, volume, meter
    meter->Release();
    volume->Release();
    endpoint->Release();
    EXPECT_EQ(device.references, 1);
    EXPECT_EQ(enumerator_->Release(), 0u);
    EXPECT_EQ(device.references, 0);
    enumerator_ = createStandinEnumerator(bothBackends);
}

TEST_F(ComAdapter, MeterThatCannotStart) {
    device.meterStartAnswer = E_FAIL;
    firstDevices = {&device};
    IMMDevice* endpoint = defaultEndpoint();
    activate<IAudioMeterInformation>(endpoint, kIidIAudioMeterInformation, E_FAIL);
    EXPECT_EQ(device.meterStarts, 1);
    // A meter that fails later answers the device's error; the volume still reads.
    device.meterStartAnswer = S_OK;
    auto* meter = activate<IAudioMeterInformation>(endpoint, kIidIAudioMeterInformation);
    auto* volume = activate<IAudioEndpointVolume>(endpoint, kIidIAudioEndpointVolume);
    device.meterFailed = true;
    UINT count = 7;
    float peaks[2] = {};
    DWORD mask = 7;
    EXPECT_EQ(meter->GetMeteringChannelCount(&count), AUDCLNT_E_DEVICE_INVALIDATED);
    EXPECT_EQ(meter->GetChannelsPeakValues(2, peaks), AUDCLNT_E_DEVICE_INVALIDATED);
    EXPECT_EQ(meter->QueryHardwareSupport(&mask), AUDCLNT_E_DEVICE_INVALIDATED);
    BOOL mute = 0;
    EXPECT_EQ(volume->GetMute(&mute), S_OK);
    meter->Release();
    volume->Release();
    endpoint->Release();
}

// The device goes: every call answers the device's error, and the next ask
// for the default endpoint opens a fresh device through the backends.
TEST_F(ComAdapter, DeviceThatHasGone) {
    firstDevices = {&lost, &fresh};
    IMMDevice* endpoint = defaultEndpoint();
    auto* volume = activate<IAudioEndpointVolume>(endpoint, kIidIAudioEndpointVolume);
    auto* meter = activate<IAudioMeterInformation>(endpoint, kIidIAudioMeterInformation);
    lost.gone = true;

    float minDb, maxDb, incrementDb, level;
    BOOL mute;
    UINT count;
    float peaks[2];
    DWORD mask;
    EXPECT_EQ(volume->GetVolumeRange(&minDb, &maxDb, &incrementDb), AUDCLNT_E_DEVICE_INVALIDATED);
    EXPECT_EQ(volume->GetChannelVolumeLevel(0, &level), AUDCLNT_E_DEVICE_INVALIDATED);
    EXPECT_EQ(volume->GetMute(&mute), AUDCLNT_E_DEVICE_INVALIDATED);
    EXPECT_EQ(meter->GetMeteringChannelCount(&count), AUDCLNT_E_DEVICE_INVALIDATED);
    EXPECT_EQ(meter->GetChannelsPeakValues(2, peaks), AUDCLNT_E_DEVICE_INVALIDATED);
    EXPECT_EQ(meter->QueryHardwareSupport(&mask), AUDCLNT_E_DEVICE_INVALIDATED);
    activate<IAudioEndpointVolume>(endpoint, kIidIAudioEndpointVolume, AUDCLNT_E_DEVICE_INVALIDATED);

    IMMDevice* replacement = defaultEndpoint();
    EXPECT_EQ(fresh.references, 2);  // enumerator and the new endpoint
    EXPECT_EQ(lost.references, 3);   // the old objects only
    meter->Release();
    volume->Release();
    endpoint->Release();
    replacement->Release();
    EXPECT_EQ(lost.references, 0);
}

}  // namespace
