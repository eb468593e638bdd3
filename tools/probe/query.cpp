// probe MODULE query NAME [TEXT...]: one call of one query on a fresh
// instance.
#include <cstdio>
#include <string>

#include "commands.h"
#include "text.h"

namespace probe {

namespace {

bool equalIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& name : names) out += (out.empty() ? "" : ", ") + name;
    return out;
}

}  // namespace

int runQuery(const std::string& modulePath, const std::string& name, const std::vector<std::string>& texts) {
    const auto module = loadModule(modulePath);
    if (!module) return kExitLoadFailed;
    const Exports exports(*module);
    if (!requireExports(exports, {Export::init})) return kExitMissingExport;

    // Only what the module lists is called, as the host does.
    const std::vector<std::string> queries = readQueryList(exports);
    if (queries.empty()) {
        std::fprintf(stderr, "probe: the module answers no query list\n");
        return kExitNoQueryList;
    }
    bool listed = false;
    std::string sameButCase;
    for (const std::string& query : queries) {
        if (query == name) listed = true;
        else if (equalIgnoringCase(query, name)) sameButCase = query;
    }
    if (!listed) {
        std::fprintf(stderr, "probe: unknown query %s; the module's queries: %s\n", escapeText(name).c_str(),
                     escapeText(joined(queries)).c_str());
        if (!sameButCase.empty()) std::fprintf(stderr, "probe: did you mean %s?\n", escapeText(sameButCase).c_str());
        return kExitUnknownQuery;
    }
    const ExportInfo* kind = findQuery(name);
    if (kind == nullptr) {
        std::fprintf(stderr, "probe: the module lists %s, but probe does not know how to call it\n",
                     escapeText(name).c_str());
        return kExitUnknownQuery;
    }
    if (texts.size() > static_cast<std::size_t>(kind->textCount)) {
        std::fprintf(stderr, "probe: %s takes %d parameter texts, %zu given\n", kind->plain, kind->textCount,
                     texts.size());
        return kExitUsage;
    }
    if (!requireExports(exports, {Export::dllstartup, Export::dllshutdown, kind->id})) return kExitMissingExport;

    Answer answer;
    {
        Instance instance(exports);
        if (instance.handle() == nullptr) {
            std::fprintf(stderr, "probe: dllstartup answered a null handle\n");
            return kExitNullAnswer;
        }
        answer = callQuery(exports, *kind, instance.handle(), texts);
    }
    if (!answer) {
        std::fprintf(stderr, "probe: %s answered a null pointer\n", kind->plain);
        return kExitNullAnswer;
    }
    std::printf("%s\n", escapeText(*answer).c_str());
    return kExitOk;
}

}  // namespace probe
