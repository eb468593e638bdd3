// Module loading with dlopen.
#include <dlfcn.h>

#include "tools/host/module.h"

namespace host {

namespace {

// A bare file name means the file in the current directory, not a search
// of the library path.
std::string filePath(const std::string& path) { return path.find('/') == std::string::npos ? "./" + path : path; }

}  // namespace

std::unique_ptr<Module> Module::open(const std::string& path, std::string& error) {
    // Clears any error left by an earlier dl call, so the text read below belongs to this dlopen.
    dlerror();
    // RTLD_NOW resolves every symbol here, so an unresolved one fails the load instead of a later
    // call.
    void* handle = dlopen(filePath(path).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = dlerror();
        error = reason != nullptr ? reason : "dlopen failed";
        return nullptr;
    }
    return std::unique_ptr<Module>(new Module(handle));
}

bool Module::isLoaded(const std::string& path) {
    // RTLD_NOLOAD loads nothing, but on success it adds a reference, which the dlclose below gives
    // back; otherwise asking would keep the module loaded.
    void* again = dlopen(filePath(path).c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (again == nullptr) return false;
    dlclose(again);
    return true;
}

Module::~Module() { unload(); }

bool Module::unload() {
    if (handle_ == nullptr) return true;
    const bool closed = dlclose(handle_) == 0;
    // Cleared even when dlclose fails, so the destructor after an explicit unload() does not close
    // the handle twice.
    handle_ = nullptr;
    return closed;
}

RawFunction Module::find(const char* name) const {
    return handle_ != nullptr ? reinterpret_cast<RawFunction>(dlsym(handle_, name)) : nullptr;
}

std::optional<VersionBlock> readVersionBlock(const std::string&, std::string& error) {
    error = "shared objects carry no version block";
    return std::nullopt;
}

}  // namespace host
