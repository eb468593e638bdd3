// The built DLL these tests examine and what its export table must hold.
// The file checks also build on Linux, to examine a DLL named by
// SONDREL_MODULE; loading it needs Windows.
#pragma once

#ifdef _WIN32
#include <windows.h>
#endif

#include <cstdlib>
#include <string>

#ifndef SONDREL_MODULE_PATH
#error "SONDREL_MODULE_PATH must name the built Sondrel.dll"
#endif

namespace sondrel_test {

struct ExportedFunction {
    const char* name;
    unsigned argumentBytes;
};

// The twelve functions with the bytes of their stdcall arguments.
inline constexpr ExportedFunction kExportedFunctions[] = {
    {"init", 0},          {"getparam", 4},     {"getinfo", 4},       {"dlltype", 0},
    {"dllstartup", 8},    {"dllshutdown", 4},  {"ChannelPeak", 20},  {"SystemVolume", 12},
    {"SystemMute", 4},    {"ChannelCount", 4}, {"HardwareFlags", 4}, {"VolumeRange", 4},
};

inline std::string decoratedName(const ExportedFunction& f) {
    std::string name = "_";
    name += f.name;
    name += '@';
    name += std::to_string(f.argumentBytes);
    return name;
}

#ifdef _WIN32
// A host path as the Windows side names it. Under Wine a Unix path (the
// build gives one) is turned into its DOS form by Wine's own converter.
inline std::string windowsPathOf(const std::string& path) {
    if (!path.empty() && path[0] == '/') {
        using ToDos = WCHAR*(CDECL*)(const char*);
        auto toDos = reinterpret_cast<ToDos>(
            reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_dos_file_name")));
        if (toDos) {
            if (WCHAR* dos = toDos(path.c_str())) {
                char narrow[MAX_PATH * 4];
                const int n = WideCharToMultiByte(CP_ACP, 0, dos, -1, narrow, sizeof narrow, nullptr, nullptr);
                HeapFree(GetProcessHeap(), 0, dos);
                if (n > 0) return narrow;
            }
        }
    }
    std::string out = path;
    for (char& c : out)
        if (c == '/') c = '\\';
    return out;
}
#endif

// SONDREL_MODULE in the environment overrides the path the build knows.
inline std::string modulePath() {
    const char* fromEnvironment = std::getenv("SONDREL_MODULE");
    const std::string path = fromEnvironment && *fromEnvironment ? fromEnvironment : SONDREL_MODULE_PATH;
#ifdef _WIN32
    return windowsPathOf(path);
#else
    return path;
#endif
}

}  // namespace sondrel_test
