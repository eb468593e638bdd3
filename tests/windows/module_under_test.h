// The built DLL these tests examine, what its export table must hold (the
// module's own list), and the DLL loaded through the host library. The file
// checks also build on Linux, to examine a DLL named by SONDREL_MODULE;
// loading it needs Windows.
#pragma once

#include <cstring>

#ifdef _WIN32
#include <windows.h>
#endif

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "tools/host/exports.h"

#ifndef SONDREL_MODULE_PATH
#error "SONDREL_MODULE_PATH must name the built Sondrel.dll"
#endif

namespace sondrel_test {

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

// A Unix path from the environment as UTF-8 (what Wine's converter takes),
// or empty. Under Wine getenv gives the ANSI code page's bytes, which a
// name with other letters than ASCII does not survive.
inline std::string unixPathFromEnvironment(const char* name) {
#ifdef _WIN32
    std::wstring wideName(name, name + std::strlen(name));
    const wchar_t* value = _wgetenv(wideName.c_str());
    if (!value || !*value) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, value, -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n > 0 ? n : 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, value, -1, out.data(), n, nullptr, nullptr);
    out.resize(std::strlen(out.c_str()));
    return out;
#else
    const char* value = std::getenv(name);
    return value ? value : "";
#endif
}

// SONDREL_MODULE in the environment overrides the path the build knows.
inline std::string modulePath() {
    const std::string fromEnvironment = unixPathFromEnvironment("SONDREL_MODULE");
    const std::string path = !fromEnvironment.empty() ? fromEnvironment : SONDREL_MODULE_PATH;
#ifdef _WIN32
    return windowsPathOf(path);
#else
    return path;
#endif
}

#ifdef _WIN32
// Sondrel.dll loaded as a host loads it, for the fixture's lifetime or until
// unload(); its functions looked up by their decorated names.
class LoadedDll {
public:
    explicit LoadedDll(const std::string& path = modulePath()) : module_(host::Module::open(path, error_)) {
        if (module_) exports_.emplace(*module_, host::Names::decorated);
    }

    bool loaded() const { return module_ != nullptr; }
    const std::string& loadError() const { return error_; }
    const host::Module& module() const { return *module_; }
    HMODULE handle() const { return module_ ? static_cast<HMODULE>(module_->handle()) : nullptr; }
    const host::Functions& api() const { return exports_ ? exports_->fn : kNone; }
    bool complete() const { return exports_ && exports_->complete(); }

    bool unload() {
        exports_.reset();
        return !module_ || module_->unload();
    }

private:
    static inline const host::Functions kNone{};
    std::string error_;
    std::unique_ptr<host::Module> module_;
    std::optional<host::Exports> exports_;
};

inline void* procAddress(const LoadedDll& dll, const char* name) {
    return reinterpret_cast<void*>(dll.module().find(name));
}
#endif

}  // namespace sondrel_test
