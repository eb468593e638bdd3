// The host's metadata calls: constant texts and a type number.
#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "plugin/exports.h"
#include "plugin/metadata.h"
#include "plugin/version.h"

namespace {

// Each function of the list is declared with as many arguments as its
// argument bytes say, and each query has a label for each parameter text.
template <class Result, class... Arguments>
constexpr unsigned argumentBytes(Result(SONDREL_CALL*)(Arguments...)) {
    return 4 * sizeof...(Arguments);
}
constexpr std::size_t labelCount(const char* labels) {
    std::size_t n = 0;
    for (; *labels != '\0'; ++labels) n += *labels == '|';
    return n;
}
#define SONDREL_FUNCTION(name, bytes) static_assert(argumentBytes(&::name) == (bytes), #name);
#define SONDREL_QUERY(name, bytes, labels)                                 \
    static_assert(argumentBytes(&::name) == (bytes), #name);              \
    static_assert(labelCount(labels) == ((bytes) - 4) / 4, #name " labels");
#include "plugin/export_list.h"

// The query names joined by "|", with no separator after the last one.
constexpr std::size_t kQueryListSize = 0
#define SONDREL_FUNCTION(name, bytes)
#define SONDREL_QUERY(name, bytes, labels) +sizeof(#name)
#include "plugin/export_list.h"
    ;
constexpr std::array<char, kQueryListSize> kQueryList = [] {
    std::array<char, kQueryListSize> text{};
    std::size_t at = 0;
    for (const char* name : {
#define SONDREL_FUNCTION(name, bytes)
#define SONDREL_QUERY(name, bytes, labels) #name,
#include "plugin/export_list.h"
         }) {
        if (at != 0) text[at++] = '|';
        while (*name != '\0') text[at++] = *name++;
    }
    return text;
}();

struct QueryLabels {
    const char* name;
    const char* labels;  // one "label|" per parameter text
};
constexpr QueryLabels kLabels[] = {
#define SONDREL_FUNCTION(name, bytes)
#define SONDREL_QUERY(name, bytes, labels) {#name, labels},
#include "plugin/export_list.h"
};

constexpr const char* kEmpty = "";

constexpr const char* kInfo[] = {
    SONDREL_DESCRIPTION,
    "element",
    SONDREL_VERSION_SHORT,
    "6/29/2010",
    "10/20/2011",
    SONDREL_WEB_ADDRESS,
    "sondrel@varnholt.example",
    "Outputs peak volume and\n\t\tother audio values",
};
static_assert(std::size(kInfo) == kInfoTextCount);

unsigned char foldAscii(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 'A' && byte <= 'Z' ? static_cast<unsigned char>(byte - 'A' + 'a') : byte;
}

// Equal ignoring case, where only A-Z fold to a-z.
bool equalsFoldingAscii(const char* a, const char* b) {
    for (;; ++a, ++b) {
        if (foldAscii(*a) != foldAscii(*b)) return false;
        if (*a == '\0') return true;
    }
}

}  // namespace

SONDREL_EXPORT const char* SONDREL_CALL init() { return kQueryList.data(); }

SONDREL_EXPORT const char* SONDREL_CALL getparam(const char* name) {
    if (name == nullptr) return kEmpty;  // as for a name that is no query's
    for (const QueryLabels& query : kLabels)
        if (equalsFoldingAscii(name, query.name)) return query.labels;
    return kEmpty;
}

SONDREL_EXPORT const char* SONDREL_CALL getinfo(std::uint32_t index) {
    return index < std::size(kInfo) ? kInfo[index] : kEmpty;
}

SONDREL_EXPORT std::int32_t SONDREL_CALL dlltype() { return 1; }
