#include "endpoint/audio_endpoint.h"

#include <atomic>
#include <cstring>
#include <new>

#include "endpoint/device_choice.h"
#include "platform/com_library.h"
#include "platform/helper_thread.h"
#include "platform/process_barrier.h"
#include "text/number_text.h"
#include "text/wide_text.h"

namespace {

// Where a record stands: the published one, one replaced and waiting for
// its last readers, one being filled, or an empty one.
enum RecordState : int { kFree, kPublished, kReplaced, kBusy };

struct Record {
    AudioEndpoint endpoint;
    // Queries reading it, and those that looked at it and are backing off.
    std::atomic<int> readers{0};
    std::atomic<int> state{kFree};
};

// Never destroyed: the unload notification releases the references, and a
// static destructor running after it (or at process end) must not do so again.
union RecordStorage {
    Record records[kEndpointRecords];
    constexpr RecordStorage() : records() {
        for (int i = 0; i < kEndpointRecords; ++i) records[i].endpoint.record = static_cast<std::uint8_t>(i);
    }
    ~RecordStorage() {}
};
constinit RecordStorage storage;
Record* const records = storage.records;

// What the queries of a child made by fork() read: nothing.
union EmptyRecord {
    Record record;
    constexpr EmptyRecord() : record() {}
    ~EmptyRecord() {}
};
constinit EmptyRecord inForkedChild;

void (*endpointOpened)(const AudioEndpoint& endpoint) = nullptr;

using endpoint_detail::barrierAvailable;
using endpoint_detail::published;
using endpoint_detail::readerCells;

// Rounds of the wait below that spin (about 0.1 ms) before it sleeps.
constexpr int kSpinRounds = 2000;

// Waits until every query announced in a reader's cell has ended: each
// cell seen with a query is watched until it holds anything else (the
// query's end, or a later query, which reads the new record). A query
// lasts a few microseconds: the wait spins a while before it sleeps.
void awaitAnnouncedQueries() {
    const void* seen[kEndpointReaderSlots];
    for (std::size_t i = 0; i < kEndpointReaderSlots; ++i)
        seen[i] = readerCells[i].query.load(std::memory_order_seq_cst);
    for (int round = 0;; ++round) {
        bool waiting = false;
        for (std::size_t i = 0; i < kEndpointReaderSlots; ++i) {
            if (!seen[i]) continue;
            if (readerCells[i].query.load(std::memory_order_acquire) == seen[i])
                waiting = true;
            else
                seen[i] = nullptr;
        }
        if (!waiting) return;
        if (round < kSpinRounds)
            pauseCpu();
        else
            pauseBriefly();
    }
}

Record& recordOf(const AudioEndpoint& endpoint) {
    // The endpoint is the record's first member.
    return *reinterpret_cast<Record*>(const_cast<AudioEndpoint*>(&endpoint));
}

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

AudioEndpoint& audioEndpoint = storage.records[0].endpoint;
MeterReading meterReading = MeterReading::Endpoint;

void setEndpointOpened(void (*opened)(const AudioEndpoint& endpoint)) { endpointOpened = opened; }

namespace endpoint_detail {

std::atomic<AudioEndpoint*> published{&storage.records[0].endpoint};
ReaderCell readerCells[kEndpointReaderSlots];
bool barrierAvailable = false;

// Counted first, then checked to be still the published one: a record
// replaced in between is left again without being read (it may be being
// emptied or refilled).
const AudioEndpoint& useCounted() {
    for (;;) {
        AudioEndpoint* endpoint = published.load();
        Record& record = recordOf(*endpoint);
        record.readers.fetch_add(1);
        if (published.load() == endpoint) return *endpoint;
        record.readers.fetch_sub(1);
    }
}

void endCountedUse(const AudioEndpoint& endpoint) { recordOf(endpoint).readers.fetch_sub(1); }

}  // namespace endpoint_detail

AudioEndpoint& publishedEndpoint() { return *published.load(); }

AudioEndpoint* spareEndpoint() {
    for (int i = 0; i < kEndpointRecords; ++i) {
        int free = kFree;
        if (records[i].state.compare_exchange_strong(free, kBusy)) return &records[i].endpoint;
    }
    return nullptr;
}

void publishEndpoint(AudioEndpoint& endpoint) {
    Record& record = recordOf(endpoint);
    record.state.store(kPublished);
    Record* before = &recordOf(*published.exchange(&record.endpoint));
    before->state.store(kReplaced);
    // The queries that began before the exchange end soon (one query's
    // length); counted ones that look at the old record from now on leave it
    // again unread. Only then is it emptied, here, not on a query's thread.
    // The barrier makes every reader's announcement seen here, or the
    // exchange seen by that reader.
    if (barrierAvailable) processBarrier();
    awaitAnnouncedQueries();
    while (before->readers.load() != 0) pauseBriefly();
    releaseEndpointInterfaces(before->endpoint);
    before->state.store(kFree);
}

void returnSpareEndpoint(AudioEndpoint& endpoint) {
    releaseEndpointInterfaces(endpoint);
    recordOf(endpoint).state.store(kFree);
}

HRESULT findChosenDevice(IMMDeviceEnumerator* enumerator, IMMDevice** device, DeviceFound* found, DWORD* state) {
    const AudioEndpoint& e = audioEndpoint;
    DeviceFound how = DeviceFound::Default;
    DWORD deviceState = 0;
    const HRESULT result = [&]() -> HRESULT {
        *device = nullptr;
        if (e.chosenTooLong) {
            how = DeviceFound::NoMatch;
            return E_NOTFOUND;
        }
        if (!e.chosenDevice[0]) return enumerator->GetDefaultAudioEndpoint(e.flow, eConsole, device);
        // The system keeps an unplugged device under its ID: only an active
        // one counts as there (a device that cannot tell its state counts as
        // active).
        const HRESULT byId = enumerator->GetDevice(e.chosenDevice, device);
        if (SUCCEEDED(byId) && *device) {
            deviceState = DEVICE_STATE_ACTIVE;
            how = DeviceFound::ById;
            if (FAILED((*device)->GetState(&deviceState)) || deviceState == DEVICE_STATE_ACTIVE) return byId;
            (*device)->Release();
            *device = nullptr;
            how = DeviceFound::IdNotActive;
            return E_NOTFOUND;
        }
        if (*device) (*device)->Release();
        *device = nullptr;
        how = DeviceFound::ListFailed;
        ComRef<IMMDeviceCollection> devices;
        UINT count = 0;
        HRESULT listed = enumerator->EnumAudioEndpoints(e.flow, DEVICE_STATE_ACTIVE, devices.put());
        if (FAILED(listed)) return listed;
        if (!devices) return E_POINTER;
        listed = devices->GetCount(&count);
        if (FAILED(listed)) return listed;
        how = DeviceFound::NoMatch;
        for (UINT i = 0; i < count; ++i) {
            ComRef<IMMDevice> candidate;
            if (FAILED(devices->Item(i, candidate.put())) || !candidate) continue;
            if (friendlyNameContains(candidate.get(), e.chosenDevice)) {
                *device = candidate.detach();
                how = DeviceFound::ByName;
                return S_OK;
            }
        }
        return E_NOTFOUND;
    }();
    if (found) *found = how;
    if (state) *state = deviceState;
    return result;
}

namespace {

// Runs one load step's call and, when steps are asked for, keeps its answer.
HRESULT noteStep(LoadSteps* steps, LoadStep LoadSteps::*step, HRESULT result) {
    if (steps) steps->*step = {true, result};
    return result;
}

}  // namespace

void openEndpointInterfaces(LoadSteps* steps) {
    AudioEndpoint& e = audioEndpoint;
    noteStep(steps, &LoadSteps::createEnumerator,
             comLibrary.coCreateInstance(kClsidMMDeviceEnumerator, nullptr, CLSCTX_INPROC_SERVER,
                                         kIidIMMDeviceEnumerator, e.deviceEnumerator.putVoid()));
    if (e.deviceEnumerator) {
        DeviceFound found = DeviceFound::NotLooked;
        DWORD state = 0;
        noteStep(steps, &LoadSteps::findDevice,
                 findChosenDevice(e.deviceEnumerator.get(), e.endpointDevice.put(), &found, &state));
        if (steps) {
            steps->found = found;
            steps->deviceState = state;
        }
    }
    openDeviceInterfaces(e, steps);
}

void openDeviceInterfaces(AudioEndpoint& e, LoadSteps* steps) {
    ++e.opens;
    e.volumeMinDb = e.volumeMaxDb = e.volumeIncrementDb = 0.0f;
    e.meteringChannelCount = 0;
    if (e.endpointDevice)
        noteStep(steps, &LoadSteps::activateVolume,
                 e.endpointDevice->Activate(kIidIAudioEndpointVolume, CLSCTX_INPROC_SERVER, nullptr,
                                            e.endpointVolume.putVoid()));
    if (e.endpointVolume)
        noteStep(steps, &LoadSteps::volumeRange,
                 e.endpointVolume->GetVolumeRange(&e.volumeMinDb, &e.volumeMaxDb, &e.volumeIncrementDb));
    // Where the capture stream meters whatever the device has, its meter
    // interface is not asked for: on some systems (the stand-in) it runs a
    // meter stream of its own, a second stream for the server to feed.
    if (e.endpointDevice && !streamMetersAlways())
        noteStep(steps, &LoadSteps::activateMeter,
                 e.endpointDevice->Activate(kIidIAudioMeterInformation, CLSCTX_ALL, nullptr, e.audioMeter.putVoid()));
    if (e.audioMeter) {
        UINT count = 0;
        noteStep(steps, &LoadSteps::channelCount, e.audioMeter->GetMeteringChannelCount(&count));
        e.meteringChannelCount = count;
    }
    if (endpointOpened) endpointOpened(e);
}

HRESULT openStreamMeter(const AudioEndpoint& e) {
    const AudioEndpoint& load = audioEndpoint;
    return e.captureMeter.open(e.deviceEnumerator.get(), e.endpointDevice.get(), load.flow,
                                  static_cast<unsigned>(load.windowMs));
}

HRESULT readStreamMeter(const AudioEndpoint& e) {
    const HRESULT opened = openStreamMeter(e);
    return FAILED(opened) ? opened : e.captureMeter.drain();
}

void closeStreamMeters() {
    for (int i = 0; i < kEndpointRecords; ++i) records[i].endpoint.captureMeter.close();
}

void releaseEndpointInterfaces(AudioEndpoint& e) {
    e.captureMeter.close();
    e.deviceEnumerator.reset();
    e.endpointDevice.reset();
    e.audioMeter.reset();
    e.endpointVolume.reset();
}

void openAudioEndpoint(const ModuleSettings& settings, LoadSteps* steps) {
    records[0].state.store(kPublished);
    published.store(&records[0].endpoint);
    // Asked for at each load, while no query reads.
    barrierAvailable = startProcessBarrier();
    AudioEndpoint& e = audioEndpoint;
    e.flow = settings.flow == DeviceFlow::Capture ? eCapture : eRender;
    widenUtf8(settings.device.text, e.chosenDevice, kDeviceSettingRoom);
    e.chosenTooLong = settings.device.tooLong;
    e.meterChoice = settings.meter;
    e.level = settings.level;
    e.windowMs = settings.windowMs;
    if (settings.level == LevelKind::Rms || settings.meter == MeterChoice::Capture)
        meterReading = MeterReading::Stream;
    else if (settings.meter == MeterChoice::Auto)
        meterReading = MeterReading::StreamWithoutMeter;
    else
        meterReading = MeterReading::Endpoint;
    e.comInitialized = SUCCEEDED(noteStep(steps, &LoadSteps::coInitialize, comLibrary.coInitialize(nullptr)));
    e.comThread = comLibrary.currentThreadId();
    openEndpointInterfaces(steps);
}

void closeAudioEndpoint() {
#ifdef _WIN32
    // The unload runs under the loader lock, where releasing a capture
    // stream can wait for the stream's own thread, which waits for the lock.
    // A stream still open (its instances were never shut down, which ends
    // it) is left to the process.
    for (int i = 0; i < kEndpointRecords; ++i) records[i].endpoint.captureMeter.abandon();
#endif
    // The published record first, then any other left (none, once every
    // query has returned); the load's record is the published one again.
    Record* last = &recordOf(*published.exchange(&records[0].endpoint));
    releaseEndpointInterfaces(last->endpoint);
    for (int i = 0; i < kEndpointRecords; ++i) {
        releaseEndpointInterfaces(records[i].endpoint);
        records[i].state.store(i == 0 ? kPublished : kFree);
    }
    AudioEndpoint& e = audioEndpoint;
    if (last != &records[0]) {
        // The facts read last stay, as they do for the load's device.
        const AudioEndpoint& l = last->endpoint;
        e.volumeMinDb = l.volumeMinDb;
        e.volumeMaxDb = l.volumeMaxDb;
        e.volumeIncrementDb = l.volumeIncrementDb;
        e.meteringChannelCount = l.meteringChannelCount;
        e.deviceSwitches = l.deviceSwitches;
        e.opens = l.opens;
        if (endpointOpened) endpointOpened(e);
    }
    if (e.comInitialized && e.comThread == comLibrary.currentThreadId()) comLibrary.coUninitialize();
    e.comInitialized = false;
}

void forgetAudioEndpointInChild() { published.store(&inForkedChild.record.endpoint); }

void abandonAudioEndpoint() {
    // The pointers are dropped unreleased.
    for (int i = 0; i < kEndpointRecords; ++i) {
        AudioEndpoint& e = records[i].endpoint;
        e.deviceEnumerator.detach();
        e.endpointDevice.detach();
        e.endpointVolume.detach();
        e.audioMeter.detach();
        e.captureMeter.abandon();
        records[i].state.store(i == 0 ? kPublished : kFree);
    }
    published.store(&records[0].endpoint);
    audioEndpoint.comInitialized = false;
}
