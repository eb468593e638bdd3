// The COM library stand-in for systems without Windows: COM needs no
// initialisation, and the one class it knows is the device enumerator over
// the stand-in's backends, or the one the environment names.
#include <unistd.h>

#include <cstdlib>

#include "platform/com_library.h"
#include "platform/standin/backend.h"

const ComLibrary platformComLibrary = {
    [](void*) -> HRESULT { return S_OK; },
    [](REFCLSID clsid, IUnknown* outer, DWORD, REFIID iid, void** object) -> HRESULT {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (outer) return E_NOINTERFACE;
        if (!(clsid == kClsidMMDeviceEnumerator)) return REGDB_E_CLASSNOTREG;
        if (!(iid == kIidIMMDeviceEnumerator)) return E_NOINTERFACE;
        IMMDeviceEnumerator* enumerator =
            createStandinEnumerator(standinBackendsNamed(std::getenv(kStandinBackendVariable)));
        if (!enumerator) return E_OUTOFMEMORY;
        *object = enumerator;
        return S_OK;
    },
    [] {},
    []() -> DWORD { return static_cast<DWORD>(gettid()); },
    // The stand-in's property store hands out its strings from malloc.
    [](PROPVARIANT* value) -> HRESULT {
        if (!value) return E_POINTER;
        if (value->vt == VT_LPWSTR) std::free(value->pwszVal);
        *value = PROPVARIANT{};
        return S_OK;
    },
    [](void* memory) { std::free(memory); },
};

ComLibrary comLibrary = platformComLibrary;
