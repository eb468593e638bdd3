// The Windows COM library behind the endpoint's table.
#include <objbase.h>

#include "platform/com_library.h"

// Entries are matched to ComLibrary's members by position, so their order must follow its
// declaration. The captureless lambdas convert to plain function pointers.
const ComLibrary platformComLibrary = {
    [](void* reserved) -> HRESULT { return ::CoInitialize(reserved); },
    [](REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** object) -> HRESULT {
        return ::CoCreateInstance(clsid, outer, context, iid, object);
    },
    [] { ::CoUninitialize(); },
    []() -> DWORD { return ::GetCurrentThreadId(); },
    [](PROPVARIANT* value) -> HRESULT { return ::PropVariantClear(value); },
    [](void* memory) { ::CoTaskMemFree(memory); },
};

// A writable copy: replacing entries here leaves platformComLibrary intact to restore from.
ComLibrary comLibrary = platformComLibrary;
