/*
 * Opens the audio endpoint before following of the default device may start, and on unload or
 * abandonment ends the following before the endpoint.
 */
#include "plugin/module_lifetime.h"

#include "endpoint/audio_endpoint.h"
#include "endpoint/default_device_follower.h"
#include "platform/module_settings.h"
#include "plugin/instance.h"

void loadModule() {
    openAudioEndpoint();
    if (moduleSettings().followDefaultDevice) startFollowingDefaultDevice();
    clearInstanceTable();
}

void unloadModule() {
    stopFollowingDefaultDevice();
    closeAudioEndpoint();
}

void abandonModule() {
    abandonFollowingDefaultDevice();
    abandonAudioEndpoint();
}
