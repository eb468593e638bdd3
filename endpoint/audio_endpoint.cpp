#include "endpoint/audio_endpoint.h"

#include <new>

#include "platform/com_library.h"

namespace {

// Never destroyed: the unload notification releases the references, and a
// static destructor running after it (or at process end) must not do so again.
union EndpointStorage {
    AudioEndpoint endpoint;
    constexpr EndpointStorage() : endpoint() {}
    ~EndpointStorage() {}
};
constinit EndpointStorage storage;

}  // namespace

AudioEndpoint& audioEndpoint = storage.endpoint;

void openEndpointInterfaces() {
    AudioEndpoint& e = audioEndpoint;
    comLibrary.coCreateInstance(kClsidMMDeviceEnumerator, nullptr, CLSCTX_INPROC_SERVER,
                                kIidIMMDeviceEnumerator, e.deviceEnumerator.putVoid());
    if (e.deviceEnumerator)
        e.deviceEnumerator->GetDefaultAudioEndpoint(eRender, eConsole, e.endpointDevice.put());
    openDeviceInterfaces();
}

void openDeviceInterfaces() {
    AudioEndpoint& e = audioEndpoint;
    ++e.opens;
    e.volumeMinDb = e.volumeMaxDb = e.volumeIncrementDb = 0.0f;
    e.meteringChannelCount = 0;
    if (e.endpointDevice)
        e.endpointDevice->Activate(kIidIAudioEndpointVolume, CLSCTX_INPROC_SERVER, nullptr,
                                   e.endpointVolume.putVoid());
    if (e.endpointVolume)
        e.endpointVolume->GetVolumeRange(&e.volumeMinDb, &e.volumeMaxDb, &e.volumeIncrementDb);
    if (e.endpointDevice)
        e.endpointDevice->Activate(kIidIAudioMeterInformation, CLSCTX_ALL, nullptr, e.audioMeter.putVoid());
    if (e.audioMeter) {
        UINT count = 0;
        e.audioMeter->GetMeteringChannelCount(&count);
        e.meteringChannelCount = count;
    }
}

void releaseDeviceInterfaces() {
    AudioEndpoint& e = audioEndpoint;
    e.endpointDevice.reset();
    e.audioMeter.reset();
    e.endpointVolume.reset();
}

void releaseEndpointInterfaces() {
    audioEndpoint.deviceEnumerator.reset();
    releaseDeviceInterfaces();
}

void openAudioEndpoint() {
    AudioEndpoint& e = audioEndpoint;
    e.comInitialized = SUCCEEDED(comLibrary.coInitialize(nullptr));
    e.comThread = comLibrary.currentThreadId();
    openEndpointInterfaces();
}

void closeAudioEndpoint() {
    AudioEndpoint& e = audioEndpoint;
    releaseEndpointInterfaces();
    if (e.comInitialized && e.comThread == comLibrary.currentThreadId()) comLibrary.coUninitialize();
    e.comInitialized = false;
}

void abandonAudioEndpoint() {
    // The pointers are dropped unreleased.
    AudioEndpoint& e = audioEndpoint;
    e.deviceEnumerator.detach();
    e.endpointDevice.detach();
    e.endpointVolume.detach();
    e.audioMeter.detach();
    e.comInitialized = false;
}
