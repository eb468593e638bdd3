// The meter the module reads itself from a capture stream of the device
// (Meter=Capture, Meter=Auto on a device without a meter interface, or
// Level=RMS): opened at the first query that reads it, never at load, and
// drained at each read, with no thread of its own.
//
// The stream: for a playback device its loopback stream; where the system
// refuses loopback (AUDCLNT_E_WRONG_ENDPOINT_TYPE), the recording device
// named "Monitor of " and the device's friendly name, which carries what the
// device plays; for a recording device the device itself.
#pragma once

#include <atomic>
#include <cstdint>

#include "endpoint/sample_levels.h"
#include "platform/com_ref.h"
#include "platform/platform.h"

// Which meter serves the queries.
enum class MeterSource : std::uint8_t {
    endpoint,   // the device's meter interface
    loopback,   // the playback device's loopback stream
    monitor,    // the recording device that carries the playback device's monitor
    recording,  // the recording device itself
    none,       // no stream could be opened
};

// The buffer the stream asks for: a host that reads at least this often
// misses no sample.
constexpr REFERENCE_TIME kCaptureBufferDuration = 2 * 10'000'000;
// A stream that delivers nothing for this long reads as silence (Windows'
// loopback sends no packets while nothing plays).
constexpr std::int64_t kCaptureQuietMs = 100;

// The clock the quiet time is measured by, in milliseconds; tests replace it.
extern std::int64_t (*captureClockMs)();

class CaptureMeter {
public:
    CaptureMeter() = default;
    CaptureMeter(const CaptureMeter&) = delete;
    CaptureMeter& operator=(const CaptureMeter&) = delete;

    // Opens the stream at the first call; later calls answer how that went.
    // Safe from several threads: one opens, the others wait for it.
    HRESULT open(IMMDeviceEnumerator* enumerator, IMMDevice* device, EDataFlow flow, unsigned windowMs);
    // Takes every packet the stream holds; what it has not delivered for
    // kCaptureQuietMs is silence. Answers the stream's failure.
    HRESULT drain();
    // Of an opened stream.
    unsigned channels() const { return levels_.format().channels; }
    SampleLevels& levels() { return levels_; }
    MeterSource source() const { return source_; }
    // "Monitor of <name>" when the monitor serves, with its NUL.
    const wchar_t* monitorName() const { return monitorName_; }

    // Stops and releases the stream and its room; the next open opens anew.
    void close();
    // Forgets the references unreleased (process end).
    void abandon();

private:
    HRESULT openStream(IMMDevice* device, DWORD flags);
    HRESULT openMonitor(IMMDeviceEnumerator* enumerator, IMMDevice* device);
    void lock() const;
    void unlock() const { busy_.store(false, std::memory_order_release); }

    ComRef<IAudioClient> client_;
    ComRef<IAudioCaptureClient> capture_;
    SampleLevels levels_;
    MeterSource source_ = MeterSource::none;
    unsigned windowMs_ = 0;
    HRESULT result_ = S_OK;
    std::int64_t lastDataMs_ = -1;
    std::int64_t silentUntilMs_ = 0;
    wchar_t monitorName_[128] = {};
    mutable std::atomic<bool> busy_{false};
    // The stream was opened or failed to, and result_ says which: open()
    // answers without the lock.
    std::atomic<bool> opened_{false};
};
