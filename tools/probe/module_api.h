// The module's entry points as the host sees them: their names, their
// function types (stdcall on 32-bit Windows) and the queries' parameters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "module_loader.h"
#include "plugin/callconv.h"

struct PluginInstance;  // opaque to the host: only its address is passed around

namespace probe {

using InitFn = const char*(SONDREL_CALL*)();
using GetParamFn = const char*(SONDREL_CALL*)(const char* name);
using GetInfoFn = const char*(SONDREL_CALL*)(std::uint32_t index);
using DllTypeFn = std::int32_t(SONDREL_CALL*)();
using StartupFn = PluginInstance*(SONDREL_CALL*)(std::int32_t first, std::int32_t second);
using ShutdownFn = std::int32_t(SONDREL_CALL*)(PluginInstance* instance);
using Query0Fn = const char*(SONDREL_CALL*)(PluginInstance* instance);
using Query2Fn = const char*(SONDREL_CALL*)(PluginInstance* instance, const char*, const char*);
using Query4Fn = const char*(SONDREL_CALL*)(PluginInstance* instance, const char*, const char*,
                                            const char*, const char*);

enum class Export : std::size_t {
    init, getparam, getinfo, dlltype, dllstartup, dllshutdown,
    ChannelPeak, SystemVolume, SystemMute, ChannelCount, HardwareFlags, VolumeRange,
};
inline constexpr std::size_t kExportCount = 12;

struct ExportName {
    Export id;
    const char* plain;
    const char* decorated;  // _name@argument bytes
};
extern const ExportName kExportNames[kExportCount];

// The queries that probe knows how to call, with their number of parameter
// texts after the instance handle.
struct QueryKind {
    const char* name;
    Export id;
    int parameterCount;
};
extern const QueryKind kQueryKinds[6];
const QueryKind* findQueryKind(std::string_view name);

// Every export looked up by its plain name; null where the module lacks it.
class Exports {
public:
    explicit Exports(const LoadedModule& module);

    RawFunction raw(Export id) const { return functions_[static_cast<std::size_t>(id)]; }
    template <class Function>
    Function get(Export id) const {
        return reinterpret_cast<Function>(raw(id));
    }

    // Reports each of `needed` that is missing on standard error; true when
    // none is.
    bool require(std::initializer_list<Export> needed) const;

private:
    RawFunction functions_[kExportCount];
};

// A text the module answered, copied at once; nullopt for a null pointer.
using Answer = std::optional<std::string>;
Answer copyAnswer(const char* text);

// The query list from init, split at "|"; empty when init answers null or
// the empty text.
std::vector<std::string> readQueryList(const Exports& exports);

// Calls a query with `texts` as its parameter texts, empty texts for the
// ones not given. `texts` must not hold more than the query takes.
Answer callQuery(const Exports& exports, const QueryKind& query, PluginInstance* instance,
                 const std::vector<std::string>& texts);

// One instance, from dllstartup(0, 0) to dllshutdown.
class Instance {
public:
    explicit Instance(const Exports& exports);
    ~Instance();
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    // Null when dllstartup answered a null handle.
    PluginInstance* handle() const { return handle_; }

private:
    ShutdownFn shutdown_;
    PluginInstance* handle_;
};

}  // namespace probe
