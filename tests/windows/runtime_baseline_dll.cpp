// A DLL with none of the module's logic, linked as Sondrel.dll is linked
// (the static C and C++ runtimes, exceptions, the number conversions), so
// that load/unload cycles of it show what the runtime itself costs per
// load of an image: the share of the module's figures that is not its own.
#include <windows.h>

#include <charconv>
#include <new>

extern "C" __declspec(dllexport) int baselineWork(const char* text) {
    double value = 0.0;
    std::from_chars(text, text + 8, value);
    char out[32];
    std::to_chars(out, out + sizeof out, value);
    try {
        if (value < 0) throw std::bad_alloc();
    } catch (...) {
        return -1;
    }
    return out[0];
}

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
