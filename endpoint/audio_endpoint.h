// The process-wide link to the chosen endpoint (by default the default
// playback endpoint): opened at load (and again for a new default device,
// when the module follows it), read by the queries, released at unload.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "endpoint/capture_meter.h"
#include "platform/com_ref.h"
#include "platform/module_settings.h"
#include "platform/platform.h"

struct AudioEndpoint {
    ComRef<IMMDeviceEnumerator> deviceEnumerator;
    ComRef<IMMDevice> endpointDevice;
    ComRef<IAudioEndpointVolume> endpointVolume;
    ComRef<IAudioMeterInformation> audioMeter;
    // The meter read from a capture stream, opened by the first query that
    // reads it (the queries see the record as const).
    mutable CaptureMeter captureMeter;
    // Whether the load's CoInitialize succeeded, and on which thread: only
    // there may the unload uninitialise.
    bool comInitialized = false;
    DWORD comThread = 0;
    float volumeMinDb = 0.0f;
    float volumeMaxDb = 0.0f;
    float volumeIncrementDb = 0.0f;
    std::uint32_t meteringChannelCount = 0;
    // Counts the switches to another device, so that what the queries
    // remember of the old one can be dropped.
    std::uint32_t deviceSwitches = 0;
    // Counts the openings (at load and again for a new device).
    std::uint32_t opens = 0;
    // Which of the kEndpointRecords records this is (0: the load's), so
    // that what a query forms from one record's facts can be kept per record.
    std::uint8_t record = 0;
    // The settings' choice, fixed at load: the flow, and Device= as wide
    // text (empty: the flow's default device; too long for its room: none).
    // Kept by the load's record (audioEndpoint) alone, as its COM state above is.
    EDataFlow flow = eRender;
    wchar_t chosenDevice[kDeviceSettingRoom] = {};
    bool chosenTooLong = false;
    // The settings' meter: Meter=, Level= and Window=, likewise.
    MeterChoice meterChoice = MeterChoice::Endpoint;
    LevelKind level = LevelKind::Peak;
    int windowMs = kDefaultRmsWindowMs;
};

// Where the queries read the meter, by the settings' choice (fixed at load):
// the endpoint's meter interface, the capture stream (Meter=Capture,
// Level=RMS), or, with Meter=Auto, the stream for a device without a meter
// interface.
enum class MeterReading : unsigned char { Endpoint, Stream, StreamWithoutMeter };
SONDREL_LOCAL extern MeterReading meterReading;

// Whether the queries read the record's meter from the capture stream.
inline bool meterFromStream(const AudioEndpoint& endpoint) {
    const MeterReading source = meterReading;
    return source != MeterReading::Endpoint && (source == MeterReading::Stream || !endpoint.audioMeter);
}
// Whether the settings have the capture stream meter whatever the device
// has (Meter=Capture, Level=RMS): the device's meter interface is then not
// asked for.
inline bool streamMetersAlways() { return meterReading == MeterReading::Stream; }
// The record's capture meter, opened at the first call: its failure, or
// S_OK with the stream delivering.
HRESULT openStreamMeter(const AudioEndpoint& endpoint);
// The same, then what the stream has delivered taken in.
HRESULT readStreamMeter(const AudioEndpoint& endpoint);
// Ends every record's capture stream (no query reads one); the next query
// that reads one opens it anew.
void closeStreamMeters();

// The record the load opens and the unload releases; without following the
// queries read it alone.
SONDREL_LOCAL extern AudioEndpoint& audioEndpoint;

// With following, each new device is opened into a record of its own and
// then published in one step; a query reads the record published when it
// began, for its whole length, and a record is released once it is neither
// published nor read. Records are never freed, only emptied, so a query
// that looks at one that has just been replaced touches valid memory.
constexpr int kEndpointRecords = 4;
// Readers that announce their queries in a cell of their own (a caller's
// slot), at no locked instruction where the system gives a process-wide
// barrier; any other reader counts itself in the record.
constexpr std::size_t kEndpointReaderSlots = 8;

namespace endpoint_detail {
// A reader slot's cell: what its query under way announced, or null between
// queries; a cache line each, so that readers on other threads write lines
// of their own.
struct alignas(64) ReaderCell {
    std::atomic<const void*> query{nullptr};
};
// The published record (its endpoint, the record's first member), the
// readers' cells, and whether the publisher's barrier orders the readers'
// announcements (fixed before following starts).
SONDREL_LOCAL extern std::atomic<AudioEndpoint*> published;
SONDREL_LOCAL extern ReaderCell readerCells[kEndpointReaderSlots];
SONDREL_LOCAL extern bool barrierAvailable;
// A reader without a slot counts itself in the record (two locked
// instructions).
const AudioEndpoint& useCounted();
void endCountedUse(const AudioEndpoint& endpoint);
}  // namespace endpoint_detail

// A reader slot's cell where a query may announce itself with a plain store
// (ordered by the publisher's barrier), or null: a reader without a slot, or
// no barrier, takes useEndpoint(slot, query) instead.
inline std::atomic<const void*>* plainReaderCell(std::size_t slot) {
    using namespace endpoint_detail;
    if (slot >= kEndpointReaderSlots || !barrierAvailable) [[unlikely]]
        return nullptr;
    return &readerCells[slot].query;
}
// The published record, held for reading until endEndpointUse(cell): the
// query announced in the cell (query: any value its next query does not
// announce too, such as the text it writes), then the record read. One
// plain store and one load; the publisher waits for every query it saw
// announced to end.
inline const AudioEndpoint& useEndpoint(std::atomic<const void*>& cell, const void* query) {
    cell.store(query, std::memory_order_relaxed);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    return *endpoint_detail::published.load(std::memory_order_seq_cst);
}
inline void endEndpointUse(std::atomic<const void*>& cell) { cell.store(nullptr, std::memory_order_release); }

// The same for any reader: by the reader of slot (one thread at a time per
// slot), or by one without a slot (kEndpointReaderSlots or more), which
// counts itself in the record. Without the barrier a reader with a slot
// announces its query with a sequentially consistent store (one locked
// exchange).
inline const AudioEndpoint& useEndpoint(std::size_t slot, const void* query) {
    using namespace endpoint_detail;
    if (std::atomic<const void*>* cell = plainReaderCell(slot)) [[likely]]
        return useEndpoint(*cell, query);
    if (slot >= kEndpointReaderSlots) return useCounted();
    readerCells[slot].query.store(query, std::memory_order_seq_cst);
    return *published.load(std::memory_order_seq_cst);
}
inline void endEndpointUse(const AudioEndpoint& endpoint, std::size_t slot) {
    if (slot < kEndpointReaderSlots)
        endEndpointUse(endpoint_detail::readerCells[slot].query);
    else
        endpoint_detail::endCountedUse(endpoint);
}
// The published record, for the one thread that publishes.
AudioEndpoint& publishedEndpoint();
// An empty record that nothing reads, taken for the next publish, or null.
AudioEndpoint* spareEndpoint();
// Makes the record the published one, then waits until no query reads the
// one before and releases it (on the publishing thread, so that no query
// waits for a release).
void publishEndpoint(AudioEndpoint& endpoint);
// Gives back a spare record unpublished, emptied.
void returnSpareEndpoint(AudioEndpoint& endpoint);

// How the chosen device was found (or not), for a diagnosis.
enum class DeviceFound : unsigned char {
    NotLooked,    // no enumerator to ask
    Default,      // no Device=: the flow's default device (or none)
    ById,         // Device= is the ID of an active device
    IdNotActive,  // Device= is the ID of a device that is not active
    ByName,       // the first active device of the flow whose name contains Device=
    NoMatch,      // no active device of the flow has that ID or such a name
    ListFailed,   // the flow's devices could not be listed
};

// What each step of the load answered, for a diagnosis (probe diagnose);
// the module itself asks for none. A step that did not run stays unrun.
struct LoadStep {
    bool ran = false;
    HRESULT result = S_OK;
};
struct LoadSteps {
    LoadStep coInitialize, createEnumerator, findDevice, activateVolume, volumeRange, activateMeter, channelCount;
    DeviceFound found = DeviceFound::NotLooked;
    DWORD deviceState = 0;  // for IdNotActive: the device's state
};

// Called with each record once it is opened and before any query reads it
// (at load, for each new device, and at unload with the facts read last),
// on the opening thread: the queries' own forming of what they keep per
// record. The host interface sets it; null calls nothing.
void setEndpointOpened(void (*opened)(const AudioEndpoint& endpoint));

// Load sequence: the settings' choice kept, COM, the enumerator, the chosen
// endpoint, its volume interface and range, its meter and channel count;
// with steps, what each step answered.
void openAudioEndpoint(const ModuleSettings& settings = ModuleSettings(), LoadSteps* steps = nullptr);
// Unload sequence: releases enumerator, device, meter, volume, then
// uninitialises COM if the load initialised it on this same thread; on any
// other thread the apartments are left as the host has them.
void closeAudioEndpoint();
// Load steps after COM: the enumerator, the chosen endpoint, its interfaces
// and their facts, read afresh (facts whose interface is missing stay 0).
void openEndpointInterfaces(LoadSteps* steps = nullptr);
// The chosen device through enumerator: with no device chosen, the flow's
// default (console role); else the active device of that ID, or else the
// first active device of the flow whose friendly name contains the text.
// *device is null when nothing matches; the answer is the enumerator's own
// where it failed (so that a lost service shows), else E_NOTFOUND. With
// found (and state), how it was found.
HRESULT findChosenDevice(IMMDeviceEnumerator* enumerator, IMMDevice** device, DeviceFound* found = nullptr,
                         DWORD* state = nullptr);
// The endpoint device's volume and meter interfaces and their facts, read
// afresh (facts whose interface or device is missing are 0).
void openDeviceInterfaces(AudioEndpoint& e, LoadSteps* steps = nullptr);
// Releases the four references in the unload order; COM stays as it is.
void releaseEndpointInterfaces(AudioEndpoint& e);
// Process end: forgets every reference without calling into COM; the system
// reclaims what the process held.
void abandonAudioEndpoint();
// In a child made by fork(): from now on the queries read a record that
// holds nothing, and nothing of the parent's is written or released (only
// an atomic is set: the parent's threads may have been writing the records).
void forgetAudioEndpointInChild();
