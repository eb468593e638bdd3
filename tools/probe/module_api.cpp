/*
 * Finds the module's functions by name and calls them through typed pointers. Exports looks up the
 * plain names once, and later calls go through that table; a lookup that found nothing stays null,
 * so require has to pass before get's result is called. Answers are copied into strings of probe's
 * own, with null kept apart from the empty text. Instance pairs dllstartup with dllshutdown, and
 * its handle is what callQuery passes to a query. The module has to stay loaded as long as an
 * Exports or Instance is in use.
 */
#include "module_api.h"

#include <cstdio>
#include <type_traits>

#include "plugin/exports.h"

namespace probe {

// The types probe calls through are the module's own declarations.
static_assert(std::is_same_v<InitFn, decltype(&::init)>);
static_assert(std::is_same_v<GetParamFn, decltype(&::getparam)>);
static_assert(std::is_same_v<GetInfoFn, decltype(&::getinfo)>);
static_assert(std::is_same_v<DllTypeFn, decltype(&::dlltype)>);
static_assert(std::is_same_v<StartupFn, decltype(&::dllstartup)>);
static_assert(std::is_same_v<ShutdownFn, decltype(&::dllshutdown)>);
static_assert(std::is_same_v<Query4Fn, decltype(&::ChannelPeak)>);
static_assert(std::is_same_v<Query2Fn, decltype(&::SystemVolume)>);
// callQuery picks the pointer type from the parameter count alone, so the queries without
// parameters must share this one signature.
static_assert(std::is_same_v<Query0Fn, decltype(&::SystemMute)>);
static_assert(std::is_same_v<Query0Fn, decltype(&::ChannelCount)>);
static_assert(std::is_same_v<Query0Fn, decltype(&::HardwareFlags)>);
static_assert(std::is_same_v<Query0Fn, decltype(&::VolumeRange)>);

// require uses an Export value as the index, so the rows must stand in the order of the enum. The
// number after @ is the size of the arguments in bytes: ChannelPeak takes the instance and four
// texts, 5 * 4 = 20.
const ExportName kExportNames[kExportCount] = {
    {Export::init, "init", "_init@0"},
    {Export::getparam, "getparam", "_getparam@4"},
    {Export::getinfo, "getinfo", "_getinfo@4"},
    {Export::dlltype, "dlltype", "_dlltype@0"},
    {Export::dllstartup, "dllstartup", "_dllstartup@8"},
    {Export::dllshutdown, "dllshutdown", "_dllshutdown@4"},
    {Export::ChannelPeak, "ChannelPeak", "_ChannelPeak@20"},
    {Export::SystemVolume, "SystemVolume", "_SystemVolume@12"},
    {Export::SystemMute, "SystemMute", "_SystemMute@4"},
    {Export::ChannelCount, "ChannelCount", "_ChannelCount@4"},
    {Export::HardwareFlags, "HardwareFlags", "_HardwareFlags@4"},
    {Export::VolumeRange, "VolumeRange", "_VolumeRange@4"},
};

// The last number selects the call in callQuery, which knows 0 and 2 and treats other counts as 4.
const QueryKind kQueryKinds[6] = {
    {"ChannelPeak", Export::ChannelPeak, 4},     {"ChannelCount", Export::ChannelCount, 0},
    {"HardwareFlags", Export::HardwareFlags, 0}, {"VolumeRange", Export::VolumeRange, 0},
    {"SystemVolume", Export::SystemVolume, 2},   {"SystemMute", Export::SystemMute, 0},
};

// The match is exact, case included. The result points into the table above, or is null for an
// unknown name.
const QueryKind* findQueryKind(std::string_view name) {
    for (const QueryKind& kind : kQueryKinds)
        if (name == kind.name) return &kind;
    return nullptr;
}

Exports::Exports(const LoadedModule& module) {
    for (const ExportName& name : kExportNames)
        functions_[static_cast<std::size_t>(name.id)] = module.find(name.plain);
}

bool Exports::require(std::initializer_list<Export> needed) const {
    bool complete = true;
    for (Export id : needed) {
        if (raw(id) != nullptr) continue;
        std::fprintf(stderr, "probe: the module does not export %s\n",
                     kExportNames[static_cast<std::size_t>(id)].plain);
        complete = false;
    }
    return complete;
}

Answer copyAnswer(const char* text) {
    if (text == nullptr) return std::nullopt;
    return std::string(text);
}

// Empty names are dropped: "A||B|" gives A and B. After a final bar, start equals the length,
// which substr still accepts. init must be present, as it is called unchecked.
std::vector<std::string> readQueryList(const Exports& exports) {
    std::vector<std::string> names;
    const Answer list = copyAnswer(exports.get<InitFn>(Export::init)());
    if (!list) return names;
    std::size_t start = 0;
    for (;;) {
        const std::size_t bar = list->find('|', start);
        std::string name = list->substr(start, bar == std::string::npos ? std::string::npos : bar - start);
        if (!name.empty()) names.push_back(std::move(name));
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
    return names;
}

Answer callQuery(const Exports& exports, const QueryKind& query, PluginInstance* instance,
                 const std::vector<std::string>& texts) {
    // Parameters not given stay empty texts, not null pointers; texts beyond the fourth are
    // ignored.
    const char* arg[4] = {"", "", "", ""};
    for (std::size_t i = 0; i < texts.size() && i < 4; ++i) arg[i] = texts[i].c_str();
    switch (query.parameterCount) {
    case 0:
        return copyAnswer(exports.get<Query0Fn>(query.id)(instance));
    case 2:
        return copyAnswer(exports.get<Query2Fn>(query.id)(instance, arg[0], arg[1]));
    default:
        return copyAnswer(exports.get<Query4Fn>(query.id)(instance, arg[0], arg[1], arg[2], arg[3]));
    }
}

// Keeps the shutdown pointer itself, so the destructor does not need the Exports object.
Instance::Instance(const Exports& exports)
    : shutdown_(exports.get<ShutdownFn>(Export::dllshutdown)),
      handle_(exports.get<StartupFn>(Export::dllstartup)(0, 0)) {}

Instance::~Instance() {
    // A null handle means that no instance was started, so there is none to end.
    if (handle_ != nullptr) shutdown_(handle_);
}

}  // namespace probe
