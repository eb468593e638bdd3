// The COM library calls the endpoint makes, as a table that production fills
// with the platform's own functions and tests replace with doubles.
#pragma once

#include "platform/platform.h"

struct ComLibrary {
    HRESULT (*coInitialize)(void* reserved);
    HRESULT (*coCreateInstance)(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** object);
    void (*coUninitialize)();
    // The calling thread's ID: COM counts initialisations per thread.
    DWORD (*currentThreadId)();
    // Frees what a variant holds and empties it.
    HRESULT (*propVariantClear)(PROPVARIANT* value);
    // Frees what a COM method handed out for the caller to free (a device ID).
    void (*coTaskMemFree)(void* memory);
};

// The platform's COM library (Windows) or its stand-in (elsewhere).
extern const ComLibrary platformComLibrary;

// The table the endpoint calls through; platformComLibrary unless replaced.
extern ComLibrary comLibrary;
