// The settings file found beside the module file that holds this code. It is
// read here rather than through the profile functions so that only a regular
// disk file is opened, and only its first bytes are read.
#include <windows.h>

#include <cstdlib>

#include "platform/module_settings.h"
#include "platform/settings_encoding.h"

namespace {

constexpr DWORD kPathRoom = 32768;  // the longest path Windows allows, in UTF-16 units

// The UTF-16 form of a UTF-8 text, in memory the caller frees; null if none.
wchar_t* widened(const char* text) {
    const int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
    if (units <= 0) return nullptr;
    auto* wide = static_cast<wchar_t*>(std::malloc(static_cast<std::size_t>(units) * sizeof(wchar_t)));
    if (wide && MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, wide, units) != units) {
        std::free(wide);
        wide = nullptr;
    }
    return wide;
}

bool readRegularFile(const wchar_t* path, ModuleSettings& settings) {
    const DWORD attributes = GetFileAttributesW(path);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
    const HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool disk = GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &info) &&
                      !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    auto* bytes = disk ? static_cast<unsigned char*>(std::malloc(kSettingsReadLimit)) : nullptr;
    bool readable = bytes != nullptr;
    DWORD size = 0;
    while (readable && size < kSettingsReadLimit) {
        DWORD n = 0;
        if (!ReadFile(file, bytes + size, static_cast<DWORD>(kSettingsReadLimit) - size, &n, nullptr))
            readable = false;  // a file that cannot be read counts as none
        else if (n == 0)
            break;
        size += n;
    }
    if (readable) settings = parseModuleSettings(bytes, size);
    std::free(bytes);
    CloseHandle(file);
    return readable;
}

}  // namespace

// The ANSI code page, as the profile functions read a file without a mark.
std::size_t codePageToUtf8(const unsigned char* bytes, std::size_t size, char* out) {
    if (size == 0) return 0;
    const auto* text = reinterpret_cast<const char*>(bytes);
    const int count = static_cast<int>(size);
    const int units = MultiByteToWideChar(CP_ACP, 0, text, count, nullptr, 0);
    auto* wide = units > 0 ? static_cast<wchar_t*>(std::malloc(static_cast<std::size_t>(units) * sizeof(wchar_t)))
                           : nullptr;
    int written = 0;
    // No byte gives more than one unit, and no unit more than 3 bytes.
    if (wide && MultiByteToWideChar(CP_ACP, 0, text, count, wide, units) == units)
        written = WideCharToMultiByte(CP_UTF8, 0, wide, units, out, count * 3, nullptr, nullptr);
    std::free(wide);
    return written > 0 ? static_cast<std::size_t>(written) : 0;
}

bool readSettingsFile(const char* path, ModuleSettings& settings) {
    wchar_t* wide = widened(path);
    const bool read = wide && readRegularFile(wide, settings);
    std::free(wide);
    return read;
}

ModuleSettings moduleSettings() {
    HMODULE self = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&moduleSettings), &self))
        return ModuleSettings{};
    auto* path = static_cast<wchar_t*>(std::malloc(kPathRoom * sizeof(wchar_t)));
    if (!path) return ModuleSettings{};
    ModuleSettings settings;
    const DWORD length = GetModuleFileNameW(self, path, kPathRoom);
    // A path that did not fit comes back cut short: no file to trust there.
    if (length > 0 && length < kPathRoom) {
        const int bytes = WideCharToMultiByte(CP_UTF8, 0, path, -1, nullptr, 0, nullptr, nullptr);
        auto* utf8 = bytes > 0 ? static_cast<char*>(std::malloc(static_cast<std::size_t>(bytes))) : nullptr;
        if (utf8 && WideCharToMultiByte(CP_UTF8, 0, path, -1, utf8, bytes, nullptr, nullptr) == bytes)
            settings = moduleSettingsBeside(utf8);
        std::free(utf8);
    }
    std::free(path);
    return settings;
}
