/*
 * Meters a device's sound level by draining its capture stream into levels_. open() picks the
 * stream under the busy_ lock: the device itself when recording, loopback when playing, and a
 * monitor recording device where loopback is refused. It keeps the outcome in result_, success or
 * failure, until close(). drain() relies on a successful open(); it moves the waiting packets into
 * levels_ and fills quiet stretches with silence measured on captureClockMs. close() resets the
 * state for another open(), while abandon() drops the references without releasing them.
 */
#include "endpoint/capture_meter.h"

#include <cwchar>

#include "platform/com_library.h"
#include "platform/helper_thread.h"
#include "platform/monotonic_clock.h"

// The quiet time needs no finer clock than a few milliseconds.
std::int64_t (*captureClockMs)() = coarseMonotonicMs;

namespace {

constexpr wchar_t kMonitorPrefix[] = L"Monitor of ";
// The packets one drain takes at most: a stream that keeps delivering
// cannot hold a query.
constexpr int kPacketsPerDrain = 256;

// The device's friendly name into name (room characters with the NUL);
// false when it cannot be read or does not fit.
bool friendlyNameOf(IMMDevice* device, wchar_t* name, std::size_t room) {
    ComRef<IPropertyStore> store;
    if (FAILED(device->OpenPropertyStore(STGM_READ, store.put())) || !store) return false;
    PROPVARIANT value{};
    bool fits = false;
    if (SUCCEEDED(store->GetValue(kPkeyDeviceFriendlyName, &value)) && value.vt == VT_LPWSTR && value.pwszVal) {
        const std::size_t length = std::wcslen(value.pwszVal);
        fits = length < room;
        if (fits) std::wmemcpy(name, value.pwszVal, length + 1);
    }
    comLibrary.propVariantClear(&value);
    return fits;
}

bool isMonitorName(const wchar_t* name) {
    return std::wcsncmp(name, kMonitorPrefix, std::wcslen(kMonitorPrefix)) == 0;
}

}  // namespace

// Spins until the exchange finds busy_ false; the acquire pairs with the release in unlock(). The
// lock is not recursive: openStream and openMonitor run with it held and must not take it.
void CaptureMeter::lock() const {
    while (busy_.exchange(true, std::memory_order_acquire)) pauseBriefly();
}

// On failure, whatever was acquired stays in client_ and capture_, and open() clears it. The
// stream starts last, so levels_ has its room before the first packet.
HRESULT CaptureMeter::openStream(IMMDevice* device, DWORD flags) {
    HRESULT result = device->Activate(kIidIAudioClient, CLSCTX_ALL, nullptr, client_.putVoid());
    if (FAILED(result)) return result;
    if (!client_) return E_POINTER;
    WAVEFORMATEX* format = nullptr;
    result = client_->GetMixFormat(&format);
    if (FAILED(result)) return result;
    SampleFormat sampleFormat;
    if (!readSampleFormat(format, sampleFormat)) result = AUDCLNT_E_UNSUPPORTED_FORMAT;
    if (SUCCEEDED(result))
        result = client_->Initialize(AUDCLNT_SHAREMODE_SHARED, flags, kCaptureBufferDuration, 0, format, nullptr);
    // Freed on both paths, and only after Initialize has read it.
    comLibrary.coTaskMemFree(format);
    if (FAILED(result)) return result;
    result = client_->GetService(kIidIAudioCaptureClient, capture_.putVoid());
    if (FAILED(result)) return result;
    if (!capture_) return E_POINTER;
    if (!levels_.prepare(sampleFormat, windowMs_)) return E_OUTOFMEMORY;
    return client_->Start();
}

HRESULT CaptureMeter::openMonitor(IMMDeviceEnumerator* enumerator, IMMDevice* device) {
    constexpr std::size_t kRoom = sizeof monitorName_ / sizeof monitorName_[0];
    const std::size_t prefix = std::wcslen(kMonitorPrefix);
    std::wmemcpy(monitorName_, kMonitorPrefix, prefix);
    // The name is written straight after the prefix: 11 of the 128 characters are taken, which
    // leaves 117, so at most 116 for the name and one for the NUL.
    if (!enumerator || !friendlyNameOf(device, monitorName_ + prefix, kRoom - prefix)) {
        monitorName_[0] = L'\0';
        return E_NOTFOUND;
    }
    ComRef<IMMDeviceCollection> devices;
    HRESULT result = enumerator->EnumAudioEndpoints(eCapture, DEVICE_STATE_ACTIVE, devices.put());
    if (FAILED(result)) return result;
    if (!devices) return E_POINTER;
    UINT count = 0;
    result = devices->GetCount(&count);
    if (FAILED(result)) return result;
    // The device's own monitor; or, for a device that has none by its name
    // (Wine's "PulseAudio" default device, which plays to the server's
    // default sink), the one monitor there is, if there is only one.
    ComRef<IMMDevice> onlyMonitor;
    wchar_t onlyName[kRoom] = {};
    int monitors = 0;
    for (UINT i = 0; i < count; ++i) {
        ComRef<IMMDevice> candidate;
        wchar_t name[kRoom];
        if (FAILED(devices->Item(i, candidate.put())) || !candidate || !friendlyNameOf(candidate.get(), name, kRoom))
            continue;
        // An exact match wins at once, even if other monitors were counted before it. Flags are 0
        // because a monitor is a recording device and needs no loopback.
        if (std::wcscmp(name, monitorName_) == 0) return openStream(candidate.get(), 0);
        if (isMonitorName(name) && ++monitors == 1) {
            *onlyMonitor.put() = candidate.detach();
            std::wmemcpy(onlyName, name, kRoom);
        }
    }
    // With none or several monitors, nothing tells which one carries this device's sound.
    if (monitors != 1) return E_NOTFOUND;
    std::wmemcpy(monitorName_, onlyName, kRoom);
    return openStream(onlyMonitor.get(), 0);
}

HRESULT CaptureMeter::open(IMMDeviceEnumerator* enumerator, IMMDevice* device, EDataFlow flow, unsigned windowMs) {
    // Once opened (or failed), the answer stands until close().
    if (opened_.load(std::memory_order_acquire)) return result_;
    lock();
    // Checked again under the lock: another thread may have opened the stream while this one
    // waited.
    if (!opened_.load(std::memory_order_relaxed)) {
        windowMs_ = windowMs;
        if (!device) {
            result_ = E_NOTFOUND;
        } else if (flow == eCapture) {
            result_ = openStream(device, 0);
            source_ = MeterSource::recording;
        } else {
            result_ = openStream(device, AUDCLNT_STREAMFLAGS_LOOPBACK);
            source_ = MeterSource::loopback;
            // Only this refusal leads to the monitor; any other loopback failure stands as the
            // result.
            if (result_ == AUDCLNT_E_WRONG_ENDPOINT_TYPE) {
                capture_.reset();
                client_.reset();
                result_ = openMonitor(enumerator, device);
                source_ = MeterSource::monitor;
            }
        }
        if (FAILED(result_)) {
            capture_.reset();
            client_.reset();
            levels_.release();
            source_ = MeterSource::none;
        }
    }
    const HRESULT result = result_;
    // Stored after result_ and source_, so a thread that sees true by the acquire load also sees
    // them.
    opened_.store(true, std::memory_order_release);
    unlock();
    return result;
}

HRESULT CaptureMeter::drain() {
    // Without a stream this answers why the opening failed, or E_POINTER if open() was never
    // called.
    if (!capture_) return FAILED(result_) ? result_ : E_POINTER;
    const std::int64_t nowMs = captureClockMs();
    bool delivered = false;
    HRESULT result = S_OK;
    for (int packet = 0; packet < kPacketsPerDrain; ++packet) {
        UINT32 size = 0;
        result = capture_->GetNextPacketSize(&size);
        if (FAILED(result) || size == 0) break;
        BYTE* data = nullptr;
        UINT32 frames = 0;
        DWORD flags = 0;
        result = capture_->GetBuffer(&data, &frames, &flags, nullptr, nullptr);
        // AUDCLNT_S_BUFFER_EMPTY is a success code, so FAILED alone would miss it.
        if (FAILED(result) || result == AUDCLNT_S_BUFFER_EMPTY) break;
        // A discontinuity (the buffer overran between two reads) is no
        // error: the samples that follow it are read as they come.
        if (flags & AUDCLNT_BUFFERFLAGS_SILENT)
            levels_.addSilence(frames);
        else
            levels_.add(data, frames);
        delivered = delivered || frames > 0;
        // Released only after levels_ has read the samples, since data points into the stream's
        // own buffer.
        result = capture_->ReleaseBuffer(frames);
        if (FAILED(result)) break;
    }
    if (FAILED(result)) return result;
    if (delivered || lastDataMs_ < 0) {
        lastDataMs_ = silentUntilMs_ = nowMs;
    } else if (nowMs - lastDataMs_ > kCaptureQuietMs) {
        // Nothing delivered: the time since counts as silence.
        levels_.quiet();
        // Counts only the time not yet filled. With data last at 1000 ms and a rate of 48000, an
        // empty drain at 1150 adds 150 ms, 7200 frames; the next at 1200 adds 50 ms, 2400 frames.
        const std::int64_t silentMs = nowMs - silentUntilMs_;
        levels_.addSilence(static_cast<std::uint64_t>(silentMs) * levels_.format().rate / 1000);
        silentUntilMs_ = nowMs;
    }
    return S_OK;
}

void CaptureMeter::close() {
    lock();
    opened_.store(false, std::memory_order_relaxed);
    if (client_) client_->Stop();
    capture_.reset();
    client_.reset();
    levels_.release();
    source_ = MeterSource::none;
    result_ = S_OK;
    // The negative value makes the first drain after reopening start the quiet time at its own
    // moment.
    lastDataMs_ = -1;
    silentUntilMs_ = 0;
    monitorName_[0] = L'\0';
    unlock();
}

// Takes no lock, so it cannot hang on a thread that ended while holding busy_.
void CaptureMeter::abandon() {
    capture_.detach();
    client_.detach();
    levels_.release();
    source_ = MeterSource::none;
    opened_.store(false, std::memory_order_relaxed);
}
