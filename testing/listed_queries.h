// Every query of the export list as linked into this program, for tests that
// must cover each one, including queries added later.
#pragma once

#include <cstddef>
#include <utility>

#include "plugin/exports.h"
#include "plugin/query_works.h"

namespace listed {

template <class... Texts, std::size_t... I>
const char* callWith(const char*(SONDREL_CALL* query)(PluginInstance*, Texts...), PluginInstance* instance,
                     const char* const* texts, std::index_sequence<I...>) {
    return query(instance, texts[I]...);
}
template <class... Texts>
const char* callWith(const char*(SONDREL_CALL* query)(PluginInstance*, Texts...), PluginInstance* instance,
                     const char* const* texts) {
    return callWith(query, instance, texts, std::index_sequence_for<Texts...>{});
}

// Every listed query, callable with an array of as many parameter texts as
// it takes, and the text it answers without an instance.
struct ListedQuery {
    const char* name;
    const char* (*call)(PluginInstance* instance, const char* const* texts);
    const char* errorText;
};
inline const ListedQuery kQueries[] = {
#define SONDREL_FUNCTION(name, bytes)
#define SONDREL_QUERY(name, bytes, labels) \
    {#name, [](PluginInstance* i, const char* const* t) { return callWith(&::name, i, t); }, name##Query.errorText},
#include "plugin/export_list.h"
};

}  // namespace listed
