// Opens the endpoint when the DLL is loaded and releases it when unloaded.
#include <windows.h>

#include "endpoint/audio_endpoint.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_ATTACH) {
        openAudioEndpoint();
    } else if (reason == DLL_PROCESS_DETACH) {
        // A non-null reserved pointer means the process is ending: releasing
        // COM objects under the loader lock then can crash or hang, and the
        // system reclaims everything anyway.
        if (reserved == nullptr)
            closeAudioEndpoint();
        else
            abandonAudioEndpoint();
    }
    return TRUE;
}
