#include "module/module_lifetime.h"

#include <atomic>

#include "endpoint/audio_endpoint.h"
#include "endpoint/default_device_follower.h"
#include "platform/helper_thread.h"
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

namespace {

// This process is a child made by fork() of the one that loaded the module.
std::atomic<bool> forkedChild{false};

}  // namespace

// The module's threads are told to end before they are waited for, so
// that they end side by side: the helper is stopped with following and
// joined last, and the audio system's own threads end as the client
// unregisters and the endpoint lets go of the device.
void unloadModule() {
    // The child's copy of the parent's devices is left as it is.
    if (forkedChild.load()) return;
    stopFollowingDefaultDevice();
    closeAudioEndpoint();
    releaseQueries();
    joinHelperThread();
}

void forgetModuleInChild() {
    forkedChild.store(true);
    abandonFollowingDefaultDevice();
    forgetAudioEndpointInChild();
}

void abandonModule() {
    abandonFollowingDefaultDevice();
    abandonAudioEndpoint();
}
