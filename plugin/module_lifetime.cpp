#include "plugin/module_lifetime.h"

#include "endpoint/audio_endpoint.h"
#include "plugin/instance.h"

void loadModule() {
    openAudioEndpoint();
    clearInstanceTable();
}

void unloadModule() { closeAudioEndpoint(); }

void abandonModule() { abandonAudioEndpoint(); }
