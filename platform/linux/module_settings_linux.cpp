// The settings file found beside the shared library that holds this code,
// opened without blocking and read only when it is a regular file, so that a
// FIFO, a device, a folder or a link to one of them counts as no file.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/module_settings.h"
#include "platform/settings_encoding.h"

// Latin-1: the 8-bit text of a file made by a Windows program in the ANSI
// code page of Western Europe reads the same here (each byte its code point).
std::size_t codePageToUtf8(const unsigned char* bytes, std::size_t size, char* out) {
    char* end = out;
    for (std::size_t i = 0; i < size; ++i) end = putUtf8(end, bytes[i]);
    return static_cast<std::size_t>(end - out);
}

bool readSettingsFile(const char* path, ModuleSettings& settings) {
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    auto* bytes = fstat(fd, &st) == 0 && S_ISREG(st.st_mode)
                      ? static_cast<unsigned char*>(std::malloc(kSettingsReadLimit))
                      : nullptr;
    bool readable = bytes != nullptr;
    std::size_t size = 0;
    while (readable && size < kSettingsReadLimit) {
        const ssize_t n = read(fd, bytes + size, kSettingsReadLimit - size);
        if (n == 0) break;
        if (n > 0)
            size += static_cast<std::size_t>(n);
        else if (errno != EINTR)
            readable = false;  // a file that cannot be read counts as none
    }
    if (readable) settings = parseModuleSettings(bytes, size);
    std::free(bytes);
    close(fd);
    return readable;
}

ModuleSettings moduleSettings() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&moduleSettings), &info) || !info.dli_fname) return ModuleSettings{};
    return moduleSettingsBeside(info.dli_fname);
}
