/*
 * Looks up a loaded module's exports by name and calls them through typed pointers, turning
 * returned C strings into owned answers. The export table and the macro list drive both lookup and
 * dispatch: the constructor fills raw_ by export id, then casts those entries into fn. The calls
 * through fn make no null check, so missing() has to clear the needed exports first.
 */
#include "tools/host/exports.h"

#include <algorithm>
#include <utility>

namespace host {

namespace {

// The count is deduced from the function's declared type, so the call below passes exactly as many
// texts as the declaration takes.
template <class Result, class... Texts>
constexpr std::size_t textCountOf(Result(SONDREL_CALL*)(PluginInstance*, Texts...)) {
    return sizeof...(Texts);
}

constexpr std::size_t kMostTexts = [] {
    std::size_t most = 0;
    for (const ExportInfo& e : kExports)
        if (e.query) most = std::max(most, static_cast<std::size_t>(e.textCount));
    return most;
}();

template <class Query, std::size_t... I>
Answer callWithTexts(Query query, PluginInstance* instance, const char* const* texts, std::index_sequence<I...>) {
    return copyAnswer(query(instance, texts[I]...));
}

}  // namespace

const ExportInfo* findQuery(std::string_view name) {
    for (const ExportInfo& e : kExports)
        if (e.query && name == e.plain) return &e;
    return nullptr;
}

Exports::Exports(const Module& module, Names names) {
    for (const ExportInfo& e : kExports)
        raw_[static_cast<std::size_t>(e.id)] = module.find(names == Names::decorated ? e.decorated : e.plain);
#define SONDREL_FUNCTION(name, bytes) fn.name = reinterpret_cast<decltype(fn.name)>(raw(Export::name));
#include "plugin/export_list.h"
}

std::vector<Export> Exports::missing(std::initializer_list<Export> needed) const {
    std::vector<Export> absent;
    auto check = [&](Export id) {
        if (raw(id) == nullptr) absent.push_back(id);
    };
    // An empty request means the whole table.
    if (needed.size() == 0)
        for (const ExportInfo& e : kExports) check(e.id);
    else
        for (Export id : needed) check(id);
    return absent;
}

Answer copyAnswer(const char* text) {
    // Null stays distinct from an empty text, which gives an engaged answer holding "".
    if (text == nullptr) return std::nullopt;
    return std::string(text);
}

std::vector<std::string> readQueryList(const Exports& exports) {
    std::vector<std::string> names;
    const Answer list = copyAnswer(exports.fn.init());
    if (!list) return names;
    // Empty names are dropped: "a||b|" gives "a" and "b".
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

Answer callQuery(const Exports& exports, const ExportInfo& query, PluginInstance* instance,
                 const std::vector<std::string>& texts) {
    const char* arg[kMostTexts > 0 ? kMostTexts : 1] = {};
    // Slots without a text hold "" rather than null; texts past kMostTexts are ignored.
    for (const char*& a : arg) a = "";
    for (std::size_t i = 0; i < texts.size() && i < kMostTexts; ++i) arg[i] = texts[i].c_str();
    switch (query.id) {
// Expands to nothing, so ids that are no query reach the default.
#define SONDREL_FUNCTION(name, bytes)
#define SONDREL_QUERY(name, bytes, labels) \
    case Export::name:                     \
        return callWithTexts(exports.fn.name, instance, arg, std::make_index_sequence<textCountOf(&::name)>());
#include "plugin/export_list.h"
    default:
        return std::nullopt;
    }
}

// Keeps its own copy of the shutdown pointer, so the module must stay loaded until destruction,
// though exports need not live on.
Instance::Instance(const Exports& exports, std::int32_t first, std::int32_t second)
    : shutdown_(exports.fn.dllshutdown), handle_(exports.fn.dllstartup(first, second)) {}

Instance::~Instance() {
    if (handle_ != nullptr) shutdown_(handle_);
}

}  // namespace host
