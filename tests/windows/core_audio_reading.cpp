/*
 * Calls Core Audio step by step on the calling thread and turns the outcome into text.
 * readCoreAudio goes from COM start-up to enumerator, default playback device, and then its volume
 * and meter interfaces, storing each HRESULT and value in one CoreAudioReading. A failed step
 * leaves its pointer null, so the steps that depend on it are skipped and their codes stay empty.
 * describe makes no COM calls; it formats such a reading, and codeName supplies the names of known
 * codes.
 */
#include "tests/windows/core_audio_reading.h"

#include <cstdio>

#include <mmdeviceapi.h>
#include <endpointvolume.h>

#include "platform/windows/audio_meter_information.h"

namespace {

// Takes the pointer by reference so the caller's variable is nulled too. Null is skipped, which
// lets readCoreAudio release all four pointers however far it got.
template <typename T>
void release(T*& p) {
    if (p) p->Release();
    p = nullptr;
}

const char* codeName(HRESULT hr) {
    // HRESULT is signed, so failure codes are negative; the cast makes them match the unsigned
    // labels. A code not listed gives an empty name, and describe then shows its hex value alone.
    switch (static_cast<unsigned long>(hr)) {
    case 0x00000000ul: return "S_OK";
    case 0x00000001ul: return "S_FALSE";
    case 0x80004001ul: return "E_NOTIMPL";
    case 0x80004002ul: return "E_NOINTERFACE";
    case 0x80004003ul: return "E_POINTER";
    case 0x80004005ul: return "E_FAIL";
    case 0x80070057ul: return "E_INVALIDARG";
    case 0x80070490ul: return "E_NOTFOUND (element not found)";
    case 0x8007000Eul: return "E_OUTOFMEMORY";
    case 0x80040154ul: return "REGDB_E_CLASSNOTREG";
    case 0x800401F0ul: return "CO_E_NOTINITIALIZED";
    case 0x88890004ul: return "AUDCLNT_E_DEVICE_INVALIDATED";
    default: return "";
    }
}

}  // namespace

CoreAudioReading readCoreAudio() {
    CoreAudioReading r;
    IMMDeviceEnumerator* enumerator = nullptr;
    IMMDevice* device = nullptr;
    IAudioEndpointVolume* volume = nullptr;
    IAudioMeterInformation* meter = nullptr;

    r.coInitialize = CoInitialize(nullptr);
    r.coCreateInstance = CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_INPROC_SERVER,
                                          __uuidof(IMMDeviceEnumerator), reinterpret_cast<void**>(&enumerator));
    // A failure here does not end the function: with 0x80040154, for example, every later step is
    // skipped, but the cleanup at the end still runs.
    if (FAILED(*r.coCreateInstance)) enumerator = nullptr;
    if (enumerator) {
        r.getDefaultAudioEndpoint = enumerator->GetDefaultAudioEndpoint(eRender, eConsole, &device);
        if (FAILED(*r.getDefaultAudioEndpoint)) device = nullptr;
    }
    if (device) {
        r.activateVolume = device->Activate(__uuidof(IAudioEndpointVolume), CLSCTX_INPROC_SERVER, nullptr,
                                            reinterpret_cast<void**>(&volume));
        if (FAILED(*r.activateVolume)) volume = nullptr;
    }
    if (volume) {
        r.getVolumeRange = volume->GetVolumeRange(&r.minDb, &r.maxDb, &r.incrementDb);
        r.getChannelCount = volume->GetChannelCount(&r.volumeChannels);
        r.getChannelVolumeLevel = volume->GetChannelVolumeLevel(0, &r.channelLevelDb);
        r.getMasterVolumeLevel = volume->GetMasterVolumeLevel(&r.masterLevelDb);
        r.getMute = volume->GetMute(&r.mute);
    }
    // The meter comes from the device, not from the volume interface, so it is tried even when
    // activating the volume failed.
    if (device) {
        r.activateMeter = device->Activate(__uuidof(IAudioMeterInformation), CLSCTX_ALL, nullptr,
                                           reinterpret_cast<void**>(&meter));
        if (FAILED(*r.activateMeter)) meter = nullptr;
    }
    if (meter) {
        r.getMeteringChannelCount = meter->GetMeteringChannelCount(&r.meterChannels);
        r.queryHardwareSupport = meter->QueryHardwareSupport(&r.hardwareMask);
        // peaks holds 8 floats and the call writes one per channel, so a larger count must not
        // reach it. With 0 or 9 channels the step stays empty and prints as "not called".
        if (r.meterChannels > 0 && r.meterChannels <= 8)
            r.getChannelsPeakValues = meter->GetChannelsPeakValues(r.meterChannels, r.peaks);
    }

    release(meter);
    release(volume);
    release(device);
    release(enumerator);
    // S_FALSE, meaning COM was already initialized on this thread, also counts as success and
    // needs its own CoUninitialize; RPC_E_CHANGED_MODE must not get one. The interfaces have to be
    // released before this.
    if (SUCCEEDED(*r.coInitialize)) CoUninitialize();
    return r;
}

std::string describe(const CoreAudioReading& r) {
    std::string out;
    // The values are formatted before hr is looked at: a step that did not run drops them, while a
    // failed one prints whatever the reading holds, such as the initial zeros.
    auto line = [&](const char* step, const std::optional<HRESULT>& hr, const std::string& values = {}) {
        char buffer[256];
        if (!hr)
            std::snprintf(buffer, sizeof buffer, "%-26s not called\n", step);
        else
            std::snprintf(buffer, sizeof buffer, "%-26s 0x%08lX %s%s%s\n", step, static_cast<unsigned long>(*hr),
                          codeName(*hr), values.empty() ? "" : "  ", values.c_str());
        out += buffer;
    };
    // The arguments reach snprintf as they are, so each must already have the type its format asks
    // for.
    auto numbers = [](const char* format, auto... v) {
        char buffer[128];
        std::snprintf(buffer, sizeof buffer, format, v...);
        return std::string(buffer);
    };
    line("CoInitialize", r.coInitialize);
    line("CoCreateInstance", r.coCreateInstance);
    line("GetDefaultAudioEndpoint", r.getDefaultAudioEndpoint);
    line("Activate(EndpointVolume)", r.activateVolume);
    line("GetVolumeRange", r.getVolumeRange,
         numbers("min %g max %g incr %g", double(r.minDb), double(r.maxDb), double(r.incrementDb)));
    line("GetChannelCount", r.getChannelCount, numbers("%u", r.volumeChannels));
    line("GetChannelVolumeLevel(0)", r.getChannelVolumeLevel, numbers("%g dB", double(r.channelLevelDb)));
    line("GetMasterVolumeLevel", r.getMasterVolumeLevel, numbers("%g dB", double(r.masterLevelDb)));
    line("GetMute", r.getMute, numbers("%d", int(r.mute)));
    line("Activate(MeterInformation)", r.activateMeter);
    line("GetMeteringChannelCount", r.getMeteringChannelCount, numbers("%u", r.meterChannels));
    line("QueryHardwareSupport", r.queryHardwareSupport, numbers("0x%lx", static_cast<unsigned long>(r.hardwareMask)));
    // Shows the first two peaks whatever the channel count; with one channel the second is its
    // initial 0.
    line("GetChannelsPeakValues", r.getChannelsPeakValues, numbers("%g %g", double(r.peaks[0]), double(r.peaks[1])));
    return out;
}
