// What the export list says, for tests and tools that check a module against
// it: every function with its argument bytes and, for a query, its labels;
// the query list that init answers; the number of names a DLL exports.
#pragma once

#include <cstddef>
#include <iterator>
#include <string>

namespace listed {

struct Function {
    const char* name;
    unsigned argumentBytes;
    bool query;
    const char* labels;  // a query's "label|" per parameter text; empty otherwise
};

inline constexpr Function kFunctions[] = {
#define SONDREL_FUNCTION(name, bytes) {#name, bytes, false, ""},
#define SONDREL_QUERY(name, bytes, labels) {#name, bytes, true, labels},
#include "plugin/export_list.h"
};
inline constexpr std::size_t kFunctionCount = std::size(kFunctions);
// Each function under its plain and its decorated name.
inline constexpr std::size_t kDllExportNames = 2 * kFunctionCount;

// The query names joined by "|", as init answers them.
inline std::string queryList() {
    std::string text;
    for (const Function& f : kFunctions) {
        if (!f.query) continue;
        if (!text.empty()) text += '|';
        text += f.name;
    }
    return text;
}

}  // namespace listed
