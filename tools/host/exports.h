// The module's exports as a host sees them: their names, argument bytes and
// parameter texts from the module's own list, each typed as the module
// declares it (stdcall on 32-bit Windows), looked up in a loaded module;
// instances, and query calls.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/host/module.h"
#include "plugin/exports.h"

namespace host {

enum class Export : std::size_t {
#define SONDREL_FUNCTION(name, bytes) name,
#include "plugin/export_list.h"
};

struct ExportInfo {
    Export id;
    const char* plain;
    const char* decorated;  // _name@argument bytes
    unsigned argumentBytes;
    bool query;
    int textCount;  // a query's parameter texts after the instance handle
};

inline constexpr ExportInfo kExports[] = {
#define SONDREL_FUNCTION(name, bytes) {Export::name, #name, "_" #name "@" #bytes, bytes, false, 0},
#define SONDREL_QUERY(name, bytes, labels) {Export::name, #name, "_" #name "@" #bytes, bytes, true, ((bytes) - 4) / 4},
#include "plugin/export_list.h"
};
inline constexpr std::size_t kExportCount = std::size(kExports);

constexpr const ExportInfo& exportInfo(Export id) { return kExports[static_cast<std::size_t>(id)]; }

// The query with exactly this name, or null.
const ExportInfo* findQuery(std::string_view name);

// Each export typed as the module declares it; null where the module lacks it.
struct Functions {
#define SONDREL_FUNCTION(name, bytes) decltype(&::name) name = nullptr;
#include "plugin/export_list.h"
};

enum class Names { plain, decorated };

// Every export looked up by its plain or its decorated name.
class Exports {
public:
    explicit Exports(const Module& module, Names names = Names::plain);

    Functions fn;

    RawFunction raw(Export id) const { return raw_[static_cast<std::size_t>(id)]; }
    bool complete() const { return missing().empty(); }
    // Those of `needed` (every export if empty) that the module lacks.
    std::vector<Export> missing(std::initializer_list<Export> needed = {}) const;

private:
    RawFunction raw_[kExportCount] = {};
};

// A text the module answered, copied at once; nullopt for a null pointer.
using Answer = std::optional<std::string>;
Answer copyAnswer(const char* text);

// The query list from init, split at "|"; empty when init answers null or
// the empty text.
std::vector<std::string> readQueryList(const Exports& exports);

// Calls a query with `texts` as its parameter texts, empty texts for the
// ones not given; texts beyond the query's count are not passed.
Answer callQuery(const Exports& exports, const ExportInfo& query, PluginInstance* instance,
                 const std::vector<std::string>& texts);

// One instance, from dllstartup(first, second) to dllshutdown.
class Instance {
public:
    explicit Instance(const Exports& exports, std::int32_t first = 0, std::int32_t second = 0);
    ~Instance();
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    // Null when dllstartup answered a null handle.
    PluginInstance* handle() const { return handle_; }

private:
    decltype(&::dllshutdown) shutdown_;
    PluginInstance* handle_;
};

}  // namespace host
