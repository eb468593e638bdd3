// Loading a module file and finding its exports, as a host does: dlopen on
// Linux, LoadLibrary on Windows. Nothing else on the host side knows which.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace host {

// An export's address before it is cast to its real function type.
using RawFunction = void (*)();

#if defined(_WIN32) && defined(__i386__)
// 32-bit Windows modules also export each function as _name@bytes.
inline constexpr bool kDecoratedExportNames = true;
#else
inline constexpr bool kDecoratedExportNames = false;
#endif

#if defined(_WIN32)
inline constexpr bool kHasVersionBlock = true;
#else
inline constexpr bool kHasVersionBlock = false;
#endif

class Module {
public:
    // Loads the module file at `path`; a bare file name means the file in the
    // current directory. On Windows a path is UTF-8 when it is valid UTF-8,
    // else in the ANSI code page. On failure returns null and puts the
    // platform's reason (dlerror, or GetLastError and its message, UTF-8) in
    // `error`.
    static std::unique_ptr<Module> open(const std::string& path, std::string& error);

    // Whether the module file at `path` is loaded in this process.
    static bool isLoaded(const std::string& path);

    // Unloads the module, unless unload() already has.
    ~Module();
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    // The export with this exact name, or null (always null once unloaded).
    RawFunction find(const char* name) const;

    // The platform's handle (HMODULE on Windows); null once unloaded.
    void* handle() const { return handle_; }

    // Unloads now; true when the platform's unload call succeeded.
    bool unload();

private:
    explicit Module(void* handle) : handle_(handle) {}
    void* handle_;
};

// The version resource of a Windows module file.
struct VersionBlock {
    std::uint16_t fileVersion[4] = {};
    std::uint16_t productVersion[4] = {};
    std::uint32_t flagsMask = 0;
    std::uint32_t flags = 0;
    std::uint32_t os = 0;
    std::uint32_t type = 0;
    std::uint32_t subtype = 0;
    std::uint64_t date = 0;
    // Language and code page pairs from VarFileInfo\Translation.
    std::vector<std::pair<std::uint16_t, std::uint16_t>> translations;
    struct StringTable {
        std::string name;  // e.g. "040904b0"
        std::vector<std::pair<std::string, std::string>> values;  // key, UTF-8 value
    };
    std::vector<StringTable> stringTables;
};

// Reads the version block of the file at `path`; nullopt and a reason in
// `error` when the file has none or the platform knows no such thing.
std::optional<VersionBlock> readVersionBlock(const std::string& path, std::string& error);

}  // namespace host
