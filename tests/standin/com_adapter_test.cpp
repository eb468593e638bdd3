// The stand-in's Core Audio objects over backends of our own: the order in
// which backends are tried, the COM rules the adapter keeps for every
// backend, a device that goes away, and the references to the device.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/standin/backend.h"

namespace {

// A sample stream of 48 kHz stereo whose frames the test queues.
class FakeSamples final : public StandinSampleStream {
public:
    // Records the call without deleting anything: the object is a local of the test, which still
    // reads the flag after the client has let the stream go.
    void release() override { released = true; }
    unsigned rate() const override { return 48000; }
    unsigned channels() const override { return 2; }
    HRESULT start() override {
        started = true;
        return S_OK;
    }
    // The stream fails on its own switch, apart from the device's, so a test can lose the stream
    // while the device still answers S_OK.
    HRESULT state() const override { return failed ? AUDCLNT_E_DEVICE_INVALIDATED : S_OK; }
    // Hands out whole frames from the front of the queue and removes them. Samples are
    // interleaved, two floats to a frame, so size / 2 counts frames: with 1200 floats queued and
    // most at 480, it copies and erases 960 floats and leaves 240, which the next call answers as
    // 120 frames. An empty queue answers 0.
    unsigned take(float* out, unsigned most, bool* gap) override {
        const unsigned frames = std::min<unsigned>(most, static_cast<unsigned>(queued.size() / 2));
        std::copy(queued.begin(), queued.begin() + frames * 2, out);
        queued.erase(queued.begin(), queued.begin() + frames * 2);
        *gap = lost;
        // A loss is reported once: the take that follows it sees the gap and later ones do not.
        // The capture test relies on this when its second packet must carry no flags.
        lost = false;
        return frames;
    }
    // Interleaved samples, left then right, so 480 frames are 960 entries.
    std::vector<float> queued;
    bool lost = false, failed = false, started = false, released = false;
};

// A device whose answers are fixed or set through public fields. Reference counting is a bare
// counter that deletes nothing, so a test can read the count after it has dropped to zero, and the
// test itself has to keep the object alive for as long as an adapter object may hold it.
class FakeDevice final : public StandinDevice {
public:
    void addRef() override { ++references; }
    void release() override { --references; }
    HRESULT state() const override { return gone ? AUDCLNT_E_DEVICE_INVALIDATED : S_OK; }
    const char* id() const override { return idText; }
    const char* friendlyName() const override { return nameText; }
    unsigned channelCount() const override { return 2; }
    StandinVolumeRange volumeRange() const override { return {-60.0f, 0.0f, 0.5f}; }
    // The two channels differ on purpose of the checks: reading channel 1 must give -12, so an
    // answer taken from channel 0 would show.
    float channelLevelDb(unsigned channel) const override { return channel == 0 ? -6.0f : -12.0f; }
    bool muted() const override { return true; }
    HRESULT startMeter() override {
        // Counted before the answer is given, so a start that fails counts as well.
        ++meterStarts;
        return meterStartAnswer;
    }
    HRESULT meterState() const override { return meterFailed ? AUDCLNT_E_DEVICE_INVALIDATED : S_OK; }
    void peaks(float* values) const override {
        values[0] = 0.5f;
        values[1] = 0.25f;
    }
    DWORD meterHardwareMask() const override { return 0x5; }
    // Null until a test sets samples; the adapter then answers E_NOINTERFACE when IAudioClient is
    // activated.
    StandinSampleStream* openSamples() override { return samples; }

    const char* idText = "fake-sink";
    const char* nameText = "Fake Sink";
    // Read by namedBackend alone; the first and second backends choose by the flow asked for and
    // ignore this field.
    EDataFlow flow = eRender;
    int references = 0;
    int meterStarts = 0;
    // Fails the whole device, volume and meter alike, whereas meterFailed below leaves state() at
    // S_OK and breaks the meter only.
    bool gone = false;
    bool meterFailed = false;
    HRESULT meterStartAnswer = S_OK;
    FakeSamples* samples = nullptr;  // none: the backend has no sample stream
};

// Backends whose open answers the next device of a list (null when none is
// left), counting the opens.
std::vector<FakeDevice*> firstDevices, secondDevices;
int firstOpens = 0, secondOpens = 0;

// Counts the ask even when the list is empty, so a test can see that a backend was tried and had
// nothing. A device leaves the list when it is handed out, so asking again gives the next one or
// null, not the same device.
StandinDevice* take(std::vector<FakeDevice*>& devices, int& opens) {
    ++opens;
    if (devices.empty()) return nullptr;
    FakeDevice* device = devices.front();
    devices.erase(devices.begin());
    // The reference is taken on behalf of the caller, who gives it back through release(). It is
    // included in the counts the tests expect.
    device->addRef();
    return device;
}
// Only the default playback device opens; nothing is listed.
StandinDevice* takeDefault(EDataFlow flow, const char* id, std::vector<FakeDevice*>& devices, int& opens) {
    // Asks for recording or for an ID are answered before take() is reached, so they neither use
    // up a device nor raise the open counters.
    return flow == eRender && !id ? take(devices, opens) : nullptr;
}
unsigned listNothing(EDataFlow, StandinDeviceName*, unsigned) { return 0; }
const StandinBackend firstBackend = {
    "first", [](EDataFlow flow, const char* id) { return takeDefault(flow, id, firstDevices, firstOpens); }, listNothing};
const StandinBackend secondBackend = {
    "second", [](EDataFlow flow, const char* id) { return takeDefault(flow, id, secondDevices, secondOpens); },
    listNothing};
// The list ends at the null entry; there is no separate count.
const StandinBackend* const bothBackends[] = {&firstBackend, &secondBackend, nullptr};

// A backend over a list of devices of both flows, the first of each flow its
// default; it opens any of them by flow and ID, and lists them.
std::vector<FakeDevice*> namedDevices;
std::vector<std::string> namedOpens;  // "flow:id", "flow:" for a default
const StandinBackend namedBackend = {
    "named",
    [](EDataFlow flow, const char* id) -> StandinDevice* {
        // Logged before the search, so an ask that finds no device is in the log too. The flow is
        // written as its number: playback is 0, so the headphones asked for by ID become
        // "0:headphones".
        namedOpens.push_back(std::to_string(flow) + ":" + (id ? id : ""));
        for (FakeDevice* device : namedDevices)
            if (device->flow == flow && (!id || std::string(id) == device->idText)) {
                device->addRef();
                return device;
            }
        return nullptr;
    },
    [](EDataFlow flow, StandinDeviceName* names, unsigned room) -> unsigned {
        // Also the index of the next free entry. Testing it against room before each write keeps
        // the listing inside the caller's array; devices beyond that are left out of the result.
        unsigned count = 0;
        for (FakeDevice* device : namedDevices)
            if (device->flow == flow && count < room) {
                std::snprintf(names[count].id, sizeof names[count].id, "%s", device->idText);
                std::snprintf(names[count].friendlyName, sizeof names[count].friendlyName, "%s", device->nameText);
                ++count;
            }
        return count;
    }};
// SetUp empties firstDevices, so firstBackend answers null here and asks for a default pass on to
// namedBackend.
const StandinBackend* const namedBackends[] = {&firstBackend, &namedBackend, nullptr};

// Gives every test an enumerator over bothBackends and empty device lists. The lists and counters
// are globals shared between tests, hence the clearing. A test fills the lists after SetUp, which
// works because a device is opened when an endpoint is asked for, not when the enumerator is
// created.
class ComAdapter : public ::testing::Test {
protected:
    void SetUp() override {
        firstDevices.clear();
        secondDevices.clear();
        firstOpens = secondOpens = 0;
        enumerator_ = createStandinEnumerator(bothBackends);
        ASSERT_NE(enumerator_, nullptr);
    }
    // Expects zero, so a reference to the enumerator left over by a test fails here. A test that
    // releases enumerator_ itself has to put a new one in its place first.
    void TearDown() override { EXPECT_EQ(enumerator_->Release(), 0u); }

    IMMDevice* defaultEndpoint(HRESULT expected = S_OK) {
        // A non-null start value that is not dereferenced. If the call fails without clearing the
        // out-pointer, the null check below catches it; starting from null would hide that.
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
        // The cast from void* is unchecked, so the caller must name the Interface that belongs to
        // the iid. On failure the result is null, and callers expecting an error ignore it.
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
    // The first backend has an empty list: it is asked once, answers null, and the second then
    // supplies the device.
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
    // A second enumerator shares the backends but not the device already open. That device left
    // secondDevices when it was opened, so both lists are now empty and the answer is E_NOTFOUND.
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

    // maxDb starts at 1 because the expected value is 0; a call that wrote nothing would otherwise
    // pass.
    float minDb = 0, maxDb = 1, incrementDb = 0, level = 0;
    EXPECT_EQ(volume->GetVolumeRange(&minDb, &maxDb, &incrementDb), S_OK);
    EXPECT_EQ(minDb, -60.0f);
    EXPECT_EQ(maxDb, 0.0f);
    EXPECT_EQ(incrementDb, 0.5f);
    EXPECT_EQ(volume->GetChannelVolumeLevel(1, &level), S_OK);
    EXPECT_EQ(level, -12.0f);
    // Channels count from 0, so 2 is the first index past a two-channel device.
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
    // The count passed must equal the device's channel count; a smaller one is refused rather than
    // partly filled.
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
    // Three of the four references went with the meter, volume and endpoint. The one left is the
    // enumerator's, which keeps the device open for the next ask.
    EXPECT_EQ(device.references, 1);
    EXPECT_EQ(enumerator_->Release(), 0u);
    EXPECT_EQ(device.references, 0);
    // TearDown releases enumerator_ again, so it needs a live one.
    enumerator_ = createStandinEnumerator(bothBackends);
}

TEST_F(ComAdapter, MeterThatCannotStart) {
    device.meterStartAnswer = E_FAIL;
    firstDevices = {&device};
    IMMDevice* endpoint = defaultEndpoint();
    activate<IAudioMeterInformation>(endpoint, kIidIAudioMeterInformation, E_FAIL);
    // One failed activation means one start, with no retry behind the caller's back.
    EXPECT_EQ(device.meterStarts, 1);
    // A meter that fails later answers the device's error; the volume still reads.
    device.meterStartAnswer = S_OK;
    // The earlier failure is not remembered: activating again starts the meter afresh, and now
    // succeeds.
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
    // Order matters: the first ask takes lost off the list, which leaves fresh for the ask made
    // after the loss.
    firstDevices = {&lost, &fresh};
    IMMDevice* endpoint = defaultEndpoint();
    auto* volume = activate<IAudioEndpointVolume>(endpoint, kIidIAudioEndpointVolume);
    auto* meter = activate<IAudioMeterInformation>(endpoint, kIidIAudioMeterInformation);
    lost.gone = true;

    // Left uninitialised because the calls are expected to fail and only their results are
    // checked.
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
    // An existing endpoint stays tied to its lost device; it does not move over to a new one.
    activate<IAudioEndpointVolume>(endpoint, kIidIAudioEndpointVolume, AUDCLNT_E_DEVICE_INVALIDATED);

    // The enumerator finds its held device failed, lets it go and asks the backends again. That
    // drops lost from four references to three: endpoint, volume and meter.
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

namespace {

// A null pointer gives an empty string, like an empty text.
std::string narrowed(const wchar_t* wide) {
    std::string text;
    for (; wide && *wide; ++wide) text += static_cast<char>(*wide);  // the test's names are ASCII
    return text;
}

// The ID and friendly name of an endpoint, as "id=name".
std::string idAndName(IMMDevice* endpoint) {
    // GetId and GetValue hand over strings that the caller owns; both are freed below with
    // std::free, the store through Release.
    LPWSTR id = nullptr;
    EXPECT_EQ(endpoint->GetId(&id), S_OK);
    IPropertyStore* store = nullptr;
    EXPECT_EQ(endpoint->OpenPropertyStore(STGM_READ, &store), S_OK);
    PROPVARIANT name{};
    EXPECT_EQ(store->GetValue(kPkeyDeviceFriendlyName, &name), S_OK);
    EXPECT_EQ(name.vt, VT_LPWSTR);
    std::string text = narrowed(id) + "=" + narrowed(name.pwszVal);
    PROPVARIANT other{};
    // The same property set with another number is a key the store does not hold. The answer is
    // success with an empty value, not an error.
    EXPECT_EQ(store->GetValue(PROPERTYKEY{kPkeyDeviceFriendlyName.fmtid, 2}, &other), S_OK);
    EXPECT_EQ(other.vt, VT_EMPTY);
    std::free(id);
    std::free(name.pwszVal);
    store->Release();
    return text;
}

}  // namespace

TEST_F(ComAdapter, DevicesOfBothFlowsByDefaultIdAndListing) {
    // Locals, unlike the fixture's devices, so the enumerator that may hold them has to be
    // released before the test returns. The end of the test does so and leaves a fresh one for
    // TearDown.
    FakeDevice speakers, headphones, microphone;
    speakers.idText = "speakers";
    speakers.nameText = "Speakers";
    headphones.idText = "headphones";
    headphones.nameText = "USB Headphones";
    microphone.idText = "mic";
    microphone.nameText = "Microphone";
    microphone.flow = eCapture;
    namedDevices = {&speakers, &headphones, &microphone};
    namedOpens.clear();
    EXPECT_EQ(enumerator_->Release(), 0u);
    enumerator_ = createStandinEnumerator(namedBackends);

    IMMDevice* capture = nullptr;
    ASSERT_EQ(enumerator_->GetDefaultAudioEndpoint(eCapture, eConsole, &capture), S_OK);
    EXPECT_EQ(idAndName(capture), "mic=Microphone");
    capture->Release();

    // By ID: playback first, then recording; an unknown ID is not found.
    IMMDevice* byId = nullptr;
    ASSERT_EQ(enumerator_->GetDevice(L"mic", &byId), S_OK);
    EXPECT_EQ(idAndName(byId), "mic=Microphone");
    byId->Release();
    EXPECT_EQ(enumerator_->GetDevice(L"nothing", &byId), E_NOTFOUND);
    EXPECT_EQ(byId, nullptr);

    // Listing opens nothing until an endpoint is activated.
    namedOpens.clear();
    IMMDeviceCollection* list = nullptr;
    ASSERT_EQ(enumerator_->EnumAudioEndpoints(eAll, DEVICE_STATE_ACTIVE, &list), S_OK);
    UINT count = 0;
    EXPECT_EQ(list->GetCount(&count), S_OK);
    ASSERT_EQ(count, 3u);
    std::vector<std::string> listed;
    IMMDevice* item = nullptr;
    for (UINT i = 0; i < count; ++i) {
        ASSERT_EQ(list->Item(i, &item), S_OK);
        listed.push_back(idAndName(item));
        // Activating one item out of three shows that an open belongs to the activation:
        // afterwards the log must hold that device's ID alone.
        if (i == 1) {
            auto* volume = activate<IAudioEndpointVolume>(item, kIidIAudioEndpointVolume);
            EXPECT_EQ(headphones.references, 2);  // the endpoint's and the volume's
            volume->Release();
        }
        item->Release();
    }
    EXPECT_EQ(list->Item(3, &item), E_INVALIDARG);
    list->Release();
    EXPECT_EQ(listed, (std::vector<std::string>{"speakers=Speakers", "headphones=USB Headphones", "mic=Microphone"}));
    EXPECT_EQ(namedOpens, std::vector<std::string>{"0:headphones"});
    EXPECT_EQ(headphones.references, 0);

    // One flow only; a mask without active devices lists none.
    ASSERT_EQ(enumerator_->EnumAudioEndpoints(eCapture, DEVICE_STATE_ACTIVE, &list), S_OK);
    EXPECT_EQ(list->GetCount(&count), S_OK);
    EXPECT_EQ(count, 1u);
    list->Release();
    ASSERT_EQ(enumerator_->EnumAudioEndpoints(eRender, 0x4, &list), S_OK);
    EXPECT_EQ(list->GetCount(&count), S_OK);
    EXPECT_EQ(count, 0u);
    list->Release();
    EXPECT_EQ(speakers.references + microphone.references, 1);  // the recording default, held
    EXPECT_EQ(enumerator_->Release(), 0u);
    // The recording default had stayed open since the first ask of this test; releasing the
    // enumerator is what gives it up.
    EXPECT_EQ(microphone.references, 0);
    enumerator_ = createStandinEnumerator(bothBackends);
}

// A device with a sample stream: the capture client hands out its frames in
// packets of 10 ms; one without has no IAudioClient.
TEST_F(ComAdapter, CaptureStreamOverTheDevicesSamples) {
    firstDevices = {&device};
    IMMDevice* endpoint = defaultEndpoint();
    activate<IUnknown>(endpoint, kIidIAudioClient, E_NOINTERFACE);
    FakeSamples samples;
    // The same endpoint that had no IAudioClient a moment ago now offers one, so the device is
    // asked for samples at each activation.
    device.samples = &samples;
    auto* client = activate<IAudioClient>(endpoint, kIidIAudioClient);
    void* service = nullptr;
    // Initialize has to come first: until then neither the capture service nor Start is available.
    EXPECT_EQ(client->GetService(kIidIAudioCaptureClient, &service), AUDCLNT_E_NOT_INITIALIZED);
    EXPECT_EQ(client->Start(), AUDCLNT_E_NOT_INITIALIZED);
    WAVEFORMATEX* format = nullptr;
    ASSERT_EQ(client->GetMixFormat(&format), S_OK);
    EXPECT_EQ(format->wFormatTag, WAVE_FORMAT_EXTENSIBLE);
    EXPECT_EQ(format->nChannels, 2);
    EXPECT_EQ(format->nSamplesPerSec, 48000u);
    // Copies the basic header and changes the tag, so that rate and channels still match and the
    // format tag alone is the reason for refusal.
    WAVEFORMATEX other = *format;
    other.wFormatTag = WAVE_FORMAT_PCM;
    EXPECT_EQ(client->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, 0, 0, &other, nullptr), AUDCLNT_E_UNSUPPORTED_FORMAT);
    // The refused format above leaves the client uninitialised, so this call can still succeed.
    // After it, a further Initialize is an error even with the same format.
    EXPECT_EQ(client->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_LOOPBACK, 0, 0, format, nullptr), S_OK);
    EXPECT_EQ(client->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, 0, 0, format, nullptr), AUDCLNT_E_ALREADY_INITIALIZED);
    std::free(format);
    ASSERT_EQ(client->GetService(kIidIAudioCaptureClient, &service), S_OK);
    auto* capture = static_cast<IAudioCaptureClient*>(service);
    EXPECT_EQ(client->Start(), S_OK);
    EXPECT_TRUE(samples.started);

    UINT32 frames = 7;
    BYTE* data = nullptr;
    DWORD flags = 0;
    EXPECT_EQ(capture->GetNextPacketSize(&frames), S_OK);
    EXPECT_EQ(frames, 0u);
    // An empty stream is a success code and not a failure, so a caller testing with FAILED would
    // not notice it.
    EXPECT_EQ(capture->GetBuffer(&data, &frames, &flags, nullptr, nullptr), AUDCLNT_S_BUFFER_EMPTY);
    // 600 frames after a loss: a packet of 480 flagged, then 120.
    samples.queued.assign(1200, 0.5f);
    samples.lost = true;
    EXPECT_EQ(capture->GetNextPacketSize(&frames), S_OK);
    // 10 ms at 48000 frames a second is 480 frames, so the 600 queued do not fit in one packet.
    EXPECT_EQ(frames, 480u);
    ASSERT_EQ(capture->GetBuffer(&data, &frames, &flags, nullptr, nullptr), S_OK);
    EXPECT_EQ(frames, 480u);
    EXPECT_EQ(flags, AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY);
    // The last sample of the packet: 480 frames of 2 channels are 960 floats, indexes 0 to 959.
    EXPECT_EQ(reinterpret_cast<float*>(data)[959], 0.5f);
    EXPECT_EQ(capture->GetBuffer(&data, &frames, &flags, nullptr, nullptr), AUDCLNT_E_OUT_OF_ORDER);
    // A wrong size is refused and the packet stays held, which is why the release of 480 that
    // follows still succeeds. One more release then has no packet to give back.
    EXPECT_EQ(capture->ReleaseBuffer(100), AUDCLNT_E_INVALID_SIZE);
    EXPECT_EQ(capture->ReleaseBuffer(480), S_OK);
    EXPECT_EQ(capture->ReleaseBuffer(480), AUDCLNT_E_OUT_OF_ORDER);
    ASSERT_EQ(capture->GetBuffer(&data, &frames, &flags, nullptr, nullptr), S_OK);
    // The remaining 600 - 480 frames come out as a short packet at once, without waiting for a
    // full 10 ms.
    EXPECT_EQ(frames, 120u);
    EXPECT_EQ(flags, 0u);
    EXPECT_EQ(capture->ReleaseBuffer(120), S_OK);
    // The stream gone: the device's error.
    samples.failed = true;
    EXPECT_EQ(capture->GetNextPacketSize(&frames), AUDCLNT_E_DEVICE_INVALIDATED);
    capture->Release();
    EXPECT_FALSE(samples.released);  // the client still holds it
    // Client and capture service share the stream, and the last of them to go releases it.
    client->Release();
    EXPECT_TRUE(samples.released);
    endpoint->Release();
}
