// Opens the endpoint when the shared library is loaded (dlopen or program
// start) and releases it when unloaded (dlclose or program end).
#include "endpoint/audio_endpoint.h"

__attribute__((constructor)) static void onModuleLoad() { openAudioEndpoint(); }

__attribute__((destructor)) static void onModuleUnload() { closeAudioEndpoint(); }
