#include "module/module_lifetime.h"

#include "endpoint/audio_endpoint.h"
#include "endpoint/default_device_follower.h"
#include "platform/module_settings.h"
#include "plugin/instance.h"
#include "plugin/query_exports.h"

void loadModule() {
    const ModuleSettings settings = moduleSettings();
    prepareQueries();
    openAudioEndpoint(settings);
    if (settings.followDefaultDevice) startFollowingDefaultDevice();
    clearInstanceTable();
}

void unloadModule() {
    stopFollowingDefaultDevice();
    closeAudioEndpoint();
    releaseQueries();
}

void abandonModule() {
    abandonFollowingDefaultDevice();
    abandonAudioEndpoint();
}
