// The seam between the stand-in's COM objects (com_adapter.cpp) and the
// audio systems it can read. A backend opens a device of its system as a
// StandinDevice: the default of a flow, or one by its ID; and it lists the
// devices of a flow; the adapter implements the four Core Audio
// interfaces once over that device and does all COM work itself (argument
// checks, reference counting of the COM objects, QueryInterface).
//
// The backends are listed in backend_list.h. At run time the environment
// variable SONDREL_BACKEND may name the one to use; unset or empty, those
// of the list that are tried in order are, and the first one that opens a
// device serves it.
// A backend whose system is absent or has no default playback device
// answers null from openDevice, and the next one is asked. The last
// one, "none", never opens a device: the enumerator then answers
// E_NOTFOUND, as Windows does on a machine without audio. A name that no
// backend has is reported on stderr and also means no audio.
//
// The device contract, for every backend:
// - Identity: openDevice(flow, null) opens the flow's default device (eRender
//   playback, eCapture recording); openDevice(flow, id) the device of that
//   ID in that flow, or null. An ID (id()) is the system's own name of the
//   device, stable for as long as the system runs: the same device opened
//   again answers the same, another device another. listDevices answers the active
//   devices of a flow, in the system's order, each with its ID and its
//   friendly name (UTF-8), both also answered by the opened device.
// - References: openDevice hands the caller one reference; addRef and
//   release count further ones; the last release ends the device and every
//   thread or connection of it, and returns only once they are gone.
// - Threads: every method may be called from any thread, also concurrently.
//   Only openDevice, listDevices and startMeter may wait for the audio
//   system, and only for a bounded time; all other methods answer from
//   memory.
// - state(): S_OK while the device can be read. Once the audio system or the
//   device has gone, AUDCLNT_E_DEVICE_INVALIDATED, for good: a device never
//   comes back; the enumerator opens a new one instead.
// - channelCount(): the device's channels, at least 1, fixed at open.
// - volumeRange(): lowest level, highest level and step in dB, fixed.
// - channelLevelDb(c): the current volume of channel c (c < channelCount())
//   in dB, never below the range minimum.
// - muted(): the current mute state.
// - startMeter(): starts metering; called once per meter object, so later
//   calls must find it running and answer meterState().
// - meterState(): S_OK while the meter runs; AUDCLNT_E_DEVICE_INVALIDATED
//   once the device has gone or the meter could not be started or failed.
// - peaks(values): for each of channelCount() channels, the largest absolute
//   sample, 0 to 1, of the latest metering period, measured before the
//   device volume (as the Windows meter measures), 0 while muted; all 0 while
//   nothing plays or no period has come yet.
// - meterHardwareMask(): the meter's ENDPOINT_HARDWARE_SUPPORT_* bits.
// - openSamples() (optional: the default answers null, and the adapter then
//   has no IAudioClient for the device): a new stream of the device's
//   samples, with one reference for the caller, or null. Of a playback
//   device what it plays (its monitor), of a recording device what it
//   records; 32-bit float, interleaved, in the device's channels. It may
//   wait for the system, for a bounded time.
// The answers are only meaningful while state() is S_OK; the adapter asks it
// first.
//
// The sample stream contract:
// - rate(), channels(): fixed at open.
// - start(): the stream delivers from now on (what came before is dropped);
//   it may wait for the system, for a bounded time.
// - state(): S_OK while the stream runs or may; AUDCLNT_E_DEVICE_INVALIDATED,
//   for good, once the device or the stream has gone.
// - take(out, most, gap): moves up to `most` frames delivered since the last
//   take into out and answers how many; *gap is set when frames were lost
//   before them (the caller read too seldom). Any thread, never waiting for
//   the system. Holes the system reports read as silence.
// - release(): ends the stream; it returns once no callback of it runs.
//
// The watch contract, for a backend that can watch its system (the others
// leave watch null):
// - watch(sink) starts watching without waiting for the system and answers
//   the watcher, or null. The adapter starts one while a notification client
//   is registered with its enumerator.
// - From a thread of its own, or of a device of its backend (never from a
//   caller's), the watcher calls sink.defaultDeviceChanged()
//   when the default playback or recording device may be another one: a new default, the
//   system lost, the system back (it keeps trying to reach a lost system,
//   without ever blocking a caller), and once when it first reaches the
//   system (the default may have moved before the watch began).
// - isKnownDefault(device), when given, answers from what the watchers read
//   last, without waiting; one that a lost system made unknown does not
//   count. When it answers true, the watchers read the defaults again and
//   report once more if they were not current.
// - stop() ends the watch and frees the watcher; it returns once no report
//   is in flight and none will come. It is never called from a report.
#pragma once

#include "platform/platform.h"

struct StandinVolumeRange {
    float minDb;
    float maxDb;
    float incrementDb;
};

class StandinSampleStream {
public:
    virtual void release() = 0;
    virtual unsigned rate() const = 0;
    virtual unsigned channels() const = 0;
    virtual HRESULT start() = 0;
    virtual HRESULT state() const = 0;
    virtual unsigned take(float* out, unsigned most, bool* gap) = 0;

protected:
    ~StandinSampleStream() = default;
};

class StandinDevice {
public:
    virtual void addRef() = 0;
    virtual void release() = 0;

    virtual HRESULT state() const = 0;
    virtual const char* id() const = 0;
    virtual const char* friendlyName() const = 0;
    virtual unsigned channelCount() const = 0;
    virtual StandinVolumeRange volumeRange() const = 0;
    virtual float channelLevelDb(unsigned channel) const = 0;
    virtual bool muted() const = 0;

    virtual HRESULT startMeter() = 0;
    virtual HRESULT meterState() const = 0;
    virtual void peaks(float* values) const = 0;
    virtual DWORD meterHardwareMask() const = 0;

    virtual StandinSampleStream* openSamples() { return nullptr; }

protected:
    ~StandinDevice() = default;
};

// Where a watcher reports; the adapter's enumerator.
class StandinWatchSink {
public:
    virtual void defaultDeviceChanged() = 0;

protected:
    ~StandinWatchSink() = default;
};

class StandinWatcher {
public:
    virtual void stop() = 0;

protected:
    ~StandinWatcher() = default;
};

// A device of a listing: its ID and friendly name, each cut to its room.
struct StandinDeviceName {
    static constexpr unsigned kRoom = 256;
    char id[kRoom];
    char friendlyName[kRoom];
};

// A backend: one line of backend_list.h and its backend_NAME.cpp, which
// defines it with designated initializers (backend_skeleton.cpp is one to
// start from):
//
//   const StandinBackend NAMEBackend = {
//       .name = "NAME",
//       .openDevice = open,
//       .listDevices = list,  // optional
//       .watch = watch,       // optional
//   };
//
// Callers reach the entries only through standinOpen, standinList and
// standinWatch below, which take an entry left out (null) as a system with
// nothing to give: no device, no listing, no watch. The contract suite
// (tests/standin/backend_contract_test.cpp) runs every backend of the list
// and fails one whose required entries are missing.
struct StandinBackend {
    // Required: the name in backend_list.h, which SONDREL_BACKEND chooses
    // and `probe info` shows as the serving backend.
    const char* name = nullptr;
    // Required: the flow's default device (id null) or the device of that
    // ID, with one reference for the caller; or null: system absent, no such
    // device, or out of memory (see the device contract above).
    StandinDevice* (*openDevice)(EDataFlow flow, const char* id) = nullptr;
    // Optional (left out: lists nothing): writes up to room active devices
    // of the flow into names, in the system's order, and answers how many it
    // wrote; 0 without a system. The devices it opens must be among them.
    unsigned (*listDevices)(EDataFlow flow, StandinDeviceName* names, unsigned room) = nullptr;
    // Optional (left out: the system is not watched): starts watching the
    // system, or answers null (see the watch contract above).
    StandinWatcher* (*watch)(StandinWatchSink& sink) = nullptr;
    // Whether a default device this backend opened is its flow's default as
    // the watchers last read it from the system; false when none knows.
    // With it the enumerator keeps a device through a report that did not
    // move the default, instead of opening it again. May be left out.
    bool (*isKnownDefault)(StandinDevice* device) = nullptr;
};

inline StandinDevice* standinOpen(const StandinBackend& backend, EDataFlow flow, const char* id) {
    return backend.openDevice ? backend.openDevice(flow, id) : nullptr;
}
// Never more than room, whatever the backend answers.
inline unsigned standinList(const StandinBackend& backend, EDataFlow flow, StandinDeviceName* names, unsigned room) {
    if (!backend.listDevices || room == 0) return 0;
    const unsigned count = backend.listDevices(flow, names, room);
    return count < room ? count : room;
}
inline StandinWatcher* standinWatch(const StandinBackend& backend, StandinWatchSink& sink) {
    return backend.watch ? backend.watch(sink) : nullptr;
}
// A backend's name for messages: never null.
inline const char* standinName(const StandinBackend& backend) { return backend.name ? backend.name : "(unnamed)"; }

// Every backend, declared from the list.
#define SONDREL_BACKEND(name, use) extern const StandinBackend name##Backend;
#include "platform/standin/backend_list.h"
#undef SONDREL_BACKEND

// The backends tried in order (the list's `inOrder` ones), and every
// backend of the list; each ends with a null entry.
extern const StandinBackend* const standinBackends[];
extern const StandinBackend* const everyStandinBackend[];

// The backends an enumerator tries for a chosen name (null-terminated): the
// whole list when name is null or empty, else the one backend of that name;
// no backend at all for a name none has.
const StandinBackend* const* standinBackendsNamed(const char* name);

// The backend of the list (null-terminated) that serves the flow's default
// device: the first that opens one; null when none does. It opens and
// releases that device to find out.
const StandinBackend* standinServingBackend(const StandinBackend* const* backends, EDataFlow flow);

// The environment variable that chooses a backend by name.
constexpr const char* kStandinBackendVariable = "SONDREL_BACKEND";

// A new enumerator over the given backend list (null-terminated), with one
// reference held by the caller, or null.
IMMDeviceEnumerator* createStandinEnumerator(const StandinBackend* const* backends);
