/*
 * Passes one read of the settings to the endpoint at load, with separate teardowns for unload and
 * process end.
 */
#include "module/module_lifetime.h"

#include "endpoint/audio_endpoint.h"
#include "endpoint/default_device_follower.h"
#include "platform/module_settings.h"
#include "plugin/instance.h"
#include "queries/channel_peak.h"

void loadModule() {
    const ModuleSettings settings = moduleSettings();
    openAudioEndpoint(settings);
    if (settings.followDefaultDevice) startFollowingDefaultDevice();
    clearInstanceTable();
}

void unloadModule() {
    // Runs even when following was never started, since the settings read at load are not kept.
    stopFollowingDefaultDevice();
    closeAudioEndpoint();
    releaseChannelPeak();
}

void abandonModule() {
    abandonFollowingDefaultDevice();
    abandonAudioEndpoint();
}
