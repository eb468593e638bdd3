// Sondrel.dll loaded with LoadLibrary, its functions reached through
// GetProcAddress as a host reaches them, with the stdcall types the host
// calls them by.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "module_under_test.h"

namespace sondrel_test {

// Loads the built module, looks up its twelve functions by name and hands them out as typed
// function pointers. LoadedDll owns the module handle: its constructor loads the file and fills a
// ModuleApi through resolveApi, and its destructor frees it. Neither step throws or logs on
// failure, so a caller checks loaded() and then complete() before calling through api(). The
// pointers lead into the loaded image and end with it.
struct Instance;  // opaque to the host

struct ModuleApi {
    using Init = const char*(__stdcall*)();
    using GetParam = const char*(__stdcall*)(const char*);
    using GetInfo = const char*(__stdcall*)(std::uint32_t);
    using DllType = std::int32_t(__stdcall*)();
    using Startup = Instance*(__stdcall*)(std::int32_t, std::int32_t);
    using Shutdown = std::int32_t(__stdcall*)(Instance*);
    using Peak = const char*(__stdcall*)(Instance*, const char*, const char*, const char*, const char*);
    using Volume = const char*(__stdcall*)(Instance*, const char*, const char*);
    using Query = const char*(__stdcall*)(Instance*);

    // The null defaults let complete() answer false for a module that did not load, where
    // resolveApi is never run.
    Init init = nullptr;
    GetParam getparam = nullptr;
    GetInfo getinfo = nullptr;
    DllType dlltype = nullptr;
    Startup dllstartup = nullptr;
    Shutdown dllshutdown = nullptr;
    Peak ChannelPeak = nullptr;
    Volume SystemVolume = nullptr;
    Query SystemMute = nullptr;
    Query ChannelCount = nullptr;
    Query HardwareFlags = nullptr;
    Query VolumeRange = nullptr;

    bool complete() const {
        return init && getparam && getinfo && dlltype && dllstartup && dllshutdown && ChannelPeak &&
               SystemVolume && SystemMute && ChannelCount && HardwareFlags && VolumeRange;
    }
};

// Null when the module exports no such name; complete() is what turns that into an answer.
inline void* procAddress(HMODULE module, const std::string& name) {
    return reinterpret_cast<void*>(GetProcAddress(module, name.c_str()));
}

// Every function by its plain or by its decorated name.
inline ModuleApi resolveApi(HMODULE module, bool decorated) {
    // bytes is the size of the stdcall arguments on the 32-bit stack, 4 for each pointer or
    // integer: ChannelPeak takes five pointers, so 20. It matters only for the decorated name.
    auto get = [&](const char* name, unsigned bytes) {
        return procAddress(module, decorated ? decoratedName({name, bytes}) : std::string(name));
    };
    ModuleApi api;
    api.init = reinterpret_cast<ModuleApi::Init>(get("init", 0));
    api.getparam = reinterpret_cast<ModuleApi::GetParam>(get("getparam", 4));
    api.getinfo = reinterpret_cast<ModuleApi::GetInfo>(get("getinfo", 4));
    api.dlltype = reinterpret_cast<ModuleApi::DllType>(get("dlltype", 0));
    api.dllstartup = reinterpret_cast<ModuleApi::Startup>(get("dllstartup", 8));
    api.dllshutdown = reinterpret_cast<ModuleApi::Shutdown>(get("dllshutdown", 4));
    api.ChannelPeak = reinterpret_cast<ModuleApi::Peak>(get("ChannelPeak", 20));
    api.SystemVolume = reinterpret_cast<ModuleApi::Volume>(get("SystemVolume", 12));
    api.SystemMute = reinterpret_cast<ModuleApi::Query>(get("SystemMute", 4));
    api.ChannelCount = reinterpret_cast<ModuleApi::Query>(get("ChannelCount", 4));
    api.HardwareFlags = reinterpret_cast<ModuleApi::Query>(get("HardwareFlags", 4));
    api.VolumeRange = reinterpret_cast<ModuleApi::Query>(get("VolumeRange", 4));
    return api;
}

// Loads the module for its lifetime; unload() may end it earlier.
class LoadedDll {
public:
    explicit LoadedDll(const std::string& path = modulePath())
        : module_(LoadLibraryA(path.c_str())), error_(module_ ? 0 : GetLastError()) {
        if (module_) api_ = resolveApi(module_, true);
    }
    ~LoadedDll() { unload(); }
    LoadedDll(const LoadedDll&) = delete;
    LoadedDll& operator=(const LoadedDll&) = delete;

    bool loaded() const { return module_ != nullptr; }
    DWORD loadError() const { return error_; }
    HMODULE handle() const { return module_; }
    const ModuleApi& api() const { return api_; }

    // Safe to call twice: with no module held it answers true, which also covers a failed load.
    // Clearing api_ leaves null pointers rather than stale ones for whoever still holds the
    // reference from api().
    bool unload() {
        if (!module_) return true;
        const BOOL freed = FreeLibrary(module_);
        module_ = nullptr;
        api_ = {};
        return freed != FALSE;
    }

private:
    // Declared before error_ because members are initialised in this order: the constructor reads
    // module_, and the loader's last error, to set error_.
    HMODULE module_;
    DWORD error_;
    ModuleApi api_;
};

}  // namespace sondrel_test
