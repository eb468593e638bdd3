// Loads the module when the DLL is loaded and unloads it when unloaded.
#include <windows.h>

#include "module/module_lifetime.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_ATTACH) {
        loadModule();
    } else if (reason == DLL_PROCESS_DETACH) {
        // A non-null reserved pointer means the process is ending: releasing
        // COM objects under the loader lock then can crash or hang, and the
        // system reclaims everything anyway.
        if (reserved == nullptr)
            unloadModule();
        else
            abandonModule();
    }
    return TRUE;
}
