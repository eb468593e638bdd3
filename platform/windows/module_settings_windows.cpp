// The setting read with the system's profile functions, from beside the
// module file that holds this code.
#include <windows.h>

#include <cstdlib>
#include <cwchar>

#include "platform/module_settings.h"

namespace {

constexpr DWORD kPathRoom = 32768;  // the longest path Windows allows, in UTF-16 units

bool followSetIn(const wchar_t* path) {
    wchar_t value[8] = {};
    GetPrivateProfileStringW(L"Sondrel", L"FollowDefaultDevice", L"", value, 8, path);
    return std::wcscmp(value, L"1") == 0;
}

}  // namespace

bool followDefaultDeviceConfigured() {
    HMODULE self = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&followDefaultDeviceConfigured), &self))
        return false;
    auto* path = static_cast<wchar_t*>(std::malloc(kPathRoom * sizeof(wchar_t)));
    if (!path) return false;
    bool on = false;
    const DWORD length = GetModuleFileNameW(self, path, kPathRoom);
    // A path that did not fit comes back cut short: no file to trust there.
    if (length > 0 && length < kPathRoom) {
        DWORD folderEnd = length;
        while (folderEnd > 0 && path[folderEnd - 1] != L'\\' && path[folderEnd - 1] != L'/') --folderEnd;
        const wchar_t name[] = L"Sondrel.ini";
        const DWORD nameLength = sizeof name / sizeof name[0];  // with the NUL
        if (folderEnd > 0 && folderEnd + nameLength <= kPathRoom) {
            std::wmemcpy(path + folderEnd, name, nameLength);
            on = followSetIn(path);
        }
    }
    std::free(path);
    return on;
}

bool followDefaultDeviceSetIn(const char* path) {
    const int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, nullptr, 0);
    if (units <= 0) return false;
    auto* wide = static_cast<wchar_t*>(std::malloc(static_cast<std::size_t>(units) * sizeof(wchar_t)));
    if (!wide) return false;
    bool on = false;
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, wide, units) == units) on = followSetIn(wide);
    std::free(wide);
    return on;
}
