// The host's metadata calls: constant texts and a type number.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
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

// Each query's name in lower case and its length, beside its labels.
constexpr std::size_t kNameRoom = std::max({std::size_t{8}
#define SONDREL_FUNCTION(name, bytes)
#define SONDREL_QUERY(name, bytes, labels) , sizeof(#name)
#include "plugin/export_list.h"
});
struct QueryLabels {
    std::size_t key;  // the length and the first letter: nameKey()
    // The name in lower case, and 0x20 where it has a letter: a byte b of a
    // text matches when b | caseBit is the lower-case byte.
    std::array<char, kNameRoom> lowered;
    std::array<char, kNameRoom> caseBits;
    const char* labels;  // one "label|" per parameter text
};
constexpr unsigned char foldAscii(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 'A' && byte <= 'Z' ? static_cast<unsigned char>(byte - 'A' + 'a') : byte;
}
// What tells most names apart at once: the length and the first byte folded.
constexpr std::size_t nameKey(const char* name, std::size_t length) { return length << 8 | foldAscii(name[0]); }
constexpr QueryLabels labelsOf(const char* name, const char* labels) {
    QueryLabels q{0, {}, {}, labels};
    std::size_t length = 0;
    for (; name[length] != '\0'; ++length) {
        const char lower = static_cast<char>(foldAscii(name[length]));
        q.lowered[length] = lower;
        q.caseBits[length] = lower >= 'a' && lower <= 'z' ? 0x20 : 0;
    }
    q.key = nameKey(name, length);
    return q;
}
constexpr QueryLabels kLabels[] = {
#define SONDREL_FUNCTION(name, bytes)
#define SONDREL_QUERY(name, bytes, labels) labelsOf(#name, labels),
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

std::uint64_t eightBytes(const char* p) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

// The `length` bytes of a text against a query's name of that length,
// eight at a time, the last eight overlapping the ones before; a shorter
// name byte by byte.
bool matches(const char* text, const QueryLabels& query, std::size_t length) {
    const char* lowered = query.lowered.data();
    const char* caseBits = query.caseBits.data();
    if (length < 8) {
        for (std::size_t i = 0; i < length; ++i)
            if ((text[i] | caseBits[i]) != lowered[i]) return false;
        return true;
    }
    auto same = [&](std::size_t at) {
        return (eightBytes(text + at) | eightBytes(caseBits + at)) == eightBytes(lowered + at);
    };
    for (std::size_t i = 0; i + 8 < length; i += 8)
        if (!same(i)) return false;
    return same(length - 8);
}

}  // namespace

SONDREL_EXPORT const char* SONDREL_CALL init() { return kQueryList.data(); }

SONDREL_EXPORT const char* SONDREL_CALL getparam(const char* name) {
    if (name == nullptr) return kEmpty;  // as for a name that is no query's
    // Equal ignoring case, where only A-Z fold to a-z; the length and the
    // first letter first.
    const std::size_t length = std::strlen(name);
    const std::size_t key = nameKey(name, length);
    for (const QueryLabels& query : kLabels)
        if (query.key == key && matches(name, query, length)) return query.labels;
    return kEmpty;
}

SONDREL_EXPORT const char* SONDREL_CALL getinfo(std::uint32_t index) {
    return index < std::size(kInfo) ? kInfo[index] : kEmpty;
}

SONDREL_EXPORT std::int32_t SONDREL_CALL dlltype() { return 1; }
