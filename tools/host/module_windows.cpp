// Module loading with LoadLibrary, and the file's version resource.
#include <windows.h>

#include <cstdio>
#include <vector>

#include "tools/host/module.h"

namespace host {

namespace {

// Converts exactly `length` UTF-16 units, so the text needs no terminating NUL and none is added
// to the count. The first call only measures the bytes, the second fills the string.
std::string toUtf8(const wchar_t* text, int length) {
    if (length <= 0) return {};
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), bytes, nullptr, nullptr);
    return out;
}

// "error 126: The specified module could not be found.", in UTF-8.
std::string describeError(DWORD code) {
    wchar_t* text = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address in `text`, hence
    // the cast of a pointer to the pointer; LocalFree below releases it. IGNORE_INSERTS leaves
    // placeholders such as %1 alone, as no arguments are passed for them.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string message = "error " + std::to_string(code);
    if (length > 0 && text != nullptr) {
        std::string reason = toUtf8(text, static_cast<int>(length));
        // System messages end in a line break, which would split the caller's one-line error.
        while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == ' '))
            reason.pop_back();
        if (!reason.empty()) message += ": " + reason;
    }
    if (text != nullptr) LocalFree(text);
    return message;
}

// LoadLibrary wants backslashes; a bare file name means the current directory.
std::string windowsPath(const std::string& path) {
    std::string file = path;
    for (char& c : file)
        if (c == '/') c = '\\';
    // "a.dll" becomes ".\a.dll", which keeps LoadLibrary from searching its usual directories;
    // "dir/a.dll" becomes "dir\a.dll" and "C:a.dll" stays as it is.
    if (file.find('\\') == std::string::npos && file.find(':') == std::string::npos) file = ".\\" + file;
    return file;
}

// A path or name as UTF-16: read as UTF-8 when it is valid UTF-8 (probe's
// texts are), else in the ANSI code page (what main's arguments and the C
// library give a test).
std::wstring toWide(const std::string& text) {
    UINT codePage = CP_UTF8;
    // MB_ERR_INVALID_CHARS makes invalid UTF-8 fail instead of being replaced, and that failure
    // selects the ANSI code page. The -1 counts the terminating NUL too, so even an empty text
    // gives length 1, not 0.
    int length = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, text.c_str(), -1, nullptr, 0);
    if (length <= 0) {
        codePage = CP_ACP;
        length = MultiByteToWideChar(codePage, 0, text.c_str(), -1, nullptr, 0);
    }
    // At least one unit, so that dropping the NUL below cannot underflow the size; if both
    // conversions fail, the result is empty.
    std::wstring out(static_cast<std::size_t>(length > 0 ? length : 1), L'\0');
    MultiByteToWideChar(codePage, 0, text.c_str(), -1, out.data(), length);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

// The string keys that a version block's string table may hold.
constexpr const wchar_t* kStringKeys[] = {
    L"Comments",        L"CompanyName",     L"FileDescription", L"FileVersion",
    L"InternalName",    L"LegalCopyright",  L"LegalTrademarks", L"OriginalFilename",
    L"PrivateBuild",    L"ProductName",     L"ProductVersion",  L"SpecialBuild",
};

}  // namespace

std::unique_ptr<Module> Module::open(const std::string& path, std::string& error) {
    // No message boxes for a file that is missing or not a module.
    const UINT oldMode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    SetLastError(0);
    HMODULE handle = LoadLibraryW(toWide(windowsPath(path)).c_str());
    // Read before SetErrorMode and any other call can replace the thread's last error.
    const DWORD code = GetLastError();
    SetErrorMode(oldMode);
    if (handle == nullptr) {
        error = describeError(code);
        return nullptr;
    }
    return std::unique_ptr<Module>(new Module(handle));
}

bool Module::isLoaded(const std::string& path) {
    // GetModuleHandleW adds no reference, so there is nothing to release here.
    return GetModuleHandleW(toWide(windowsPath(path)).c_str()) != nullptr;
}

Module::~Module() { unload(); }

bool Module::unload() {
    if (handle_ == nullptr) return true;
    const bool freed = FreeLibrary(static_cast<HMODULE>(handle_)) != FALSE;
    // Makes a second unload(), such as the destructor's, do nothing, and makes find() answer null.
    handle_ = nullptr;
    return freed;
}

RawFunction Module::find(const char* name) const {
    if (handle_ == nullptr) return nullptr;
    return reinterpret_cast<RawFunction>(GetProcAddress(static_cast<HMODULE>(handle_), name));
}

// Reads the whole resource into one buffer, then takes the fixed numbers, the translation pairs
// and the string tables from it. Only a resource that cannot be read gives nullopt; parts absent
// from it leave their fields zero or empty.
std::optional<VersionBlock> readVersionBlock(const std::string& path, std::string& error) {
    const std::wstring file = toWide(windowsPath(path));
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
    if (size == 0) {
        error = describeError(GetLastError());
        return std::nullopt;
    }
    // VerQueryValueW hands out pointers into this buffer rather than copies, so it must outlive
    // every use of `value`.
    std::vector<unsigned char> data(size);
    if (!GetFileVersionInfoW(file.c_str(), 0, size, data.data())) {
        error = describeError(GetLastError());
        return std::nullopt;
    }

    VersionBlock block;
    void* value = nullptr;
    UINT length = 0;
    if (VerQueryValueW(data.data(), L"\\", &value, &length) && length >= sizeof(VS_FIXEDFILEINFO)) {
        const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
        // Each 32-bit half packs two numbers, the higher one first: MS 0x00010002 with LS
        // 0x00030004 gives 1, 2, 3, 4.
        block.fileVersion[0] = HIWORD(fixed->dwFileVersionMS);
        block.fileVersion[1] = LOWORD(fixed->dwFileVersionMS);
        block.fileVersion[2] = HIWORD(fixed->dwFileVersionLS);
        block.fileVersion[3] = LOWORD(fixed->dwFileVersionLS);
        block.productVersion[0] = HIWORD(fixed->dwProductVersionMS);
        block.productVersion[1] = LOWORD(fixed->dwProductVersionMS);
        block.productVersion[2] = HIWORD(fixed->dwProductVersionLS);
        block.productVersion[3] = LOWORD(fixed->dwProductVersionLS);
        block.flagsMask = fixed->dwFileFlagsMask;
        block.flags = fixed->dwFileFlags;
        block.os = fixed->dwFileOS;
        block.type = fixed->dwFileType;
        block.subtype = fixed->dwFileSubtype;
        // Widened to 64 bits before the shift, since shifting a 32-bit value by 32 is undefined.
        block.date = (std::uint64_t{fixed->dwFileDateMS} << 32) | fixed->dwFileDateLS;
    }

    if (VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation", &value, &length)) {
        const auto* pairs = static_cast<const WORD*>(value);
        // Here the length is in bytes: 8 bytes are 4 words, so i takes 0 and 2 and yields two
        // pairs. Testing i + 1 drops an odd word at the end.
        for (UINT i = 0; i + 1 < length / sizeof(WORD); i += 2) block.translations.emplace_back(pairs[i], pairs[i + 1]);
    }

    // VerQueryValue cannot list a table's keys, so every usual key is asked for.
    // Without a translation list, the usual US English Unicode table.
    const std::pair<std::uint16_t, std::uint16_t> usEnglish[] = {{0x0409, 1200}};
    // Points into the vector when it has entries, so `translations` must not change during the
    // loop below.
    const auto* tables = block.translations.empty() ? usEnglish : block.translations.data();
    const std::size_t tableCount = block.translations.empty() ? 1 : block.translations.size();
    for (std::size_t t = 0; t < tableCount; ++t) {
        const auto [language, codePage] = tables[t];
        char name[9];
        // A table is named by language and code page as four hex digits each: 0x0409 and 1200
        // (0x04b0) give "040904b0", eight characters plus the NUL that `name` has room for.
        std::snprintf(name, sizeof name, "%04x%04x", language, codePage);
        VersionBlock::StringTable table{name, {}};
        for (const wchar_t* key : kStringKeys) {
            const std::wstring query = L"\\StringFileInfo\\" + toWide(name) + L"\\" + key;
            // A key the table lacks is skipped, while one that is present with an empty text is
            // kept as an empty value.
            if (!VerQueryValueW(data.data(), query.c_str(), &value, &length) || value == nullptr) continue;
            // The length counts characters, the terminating NUL included.
            const auto* text = static_cast<const wchar_t*>(value);
            // Trailing NULs are cut so that they do not end up inside the std::string: "1.0" with
            // its NUL has length 4 and is converted as 3 characters.
            int chars = static_cast<int>(length);
            while (chars > 0 && text[chars - 1] == L'\0') --chars;
            table.values.emplace_back(toUtf8(key, static_cast<int>(wcslen(key))), toUtf8(text, chars));
        }
        // A translation for which none of the keys is found adds no table, so `stringTables` can
        // be shorter than `translations`.
        if (!table.values.empty()) block.stringTables.push_back(std::move(table));
    }
    return block;
}

}  // namespace host
