// Module loading with dlopen.
#include <dlfcn.h>

#include "module_loader.h"

namespace probe {

std::unique_ptr<LoadedModule> LoadedModule::open(const std::string& path, std::string& error) {
    // A bare file name means the file in the current directory, not a search
    // of the library path.
    const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
    dlerror();
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = dlerror();
        error = reason != nullptr ? reason : "dlopen failed";
        return nullptr;
    }
    return std::unique_ptr<LoadedModule>(new LoadedModule(handle));
}

LoadedModule::~LoadedModule() { dlclose(handle_); }

RawFunction LoadedModule::find(const char* name) const {
    return reinterpret_cast<RawFunction>(dlsym(handle_, name));
}

std::optional<VersionBlock> readVersionBlock(const std::string&, std::string& error) {
    error = "shared objects carry no version block";
    return std::nullopt;
}

}  // namespace probe
