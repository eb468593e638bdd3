// Every query of the export list, exported: the frame each one runs in,
// compiled with its work from the query's own header; and the list's queries
// prepared, reset and released in turn.
#include "plugin/query_exports.h"

#include "endpoint/default_device_follower.h"
#include "plugin/exports.h"
#include "plugin/instance.h"
#include "plugin/query_works.h"
#include "queries/query.h"

namespace {

const Query* const queries[] = {
#define SONDREL_FUNCTION(name, bytes)
#define SONDREL_QUERY(name, bytes, labels) &name##Query,
#include "plugin/export_list.h"
};

void queriesOpened(const AudioEndpoint& endpoint) {
    for (const Query* query : queries)
        if (query->opened) query->opened(endpoint);
}

// The work's failure while following: the follower hears of it (a device
// or service that is gone starts a catch-up) and the answer is the query's
// error text. Out of line, so that the query's path keeps few registers.
[[gnu::noinline, gnu::cold]] void failedFollowing(const char* errorText, const AudioEndpoint& endpoint,
                                                  HRESULT result, char* text) {
    noteEndpointFailure(endpoint, result);
    writeText(text, errorText);
}

// With following, in full: a catch-up is started if one is wanted, and the
// work reads the record published as it begins, held through the
// instance's reader slot (fixed by dllstartup), or counted for an instance
// without one; the text it writes marks the query. The rare way: the work
// is called, not inlined.
template <const Query& query, class... Texts>
[[gnu::noinline]] const char* runFollowingFully(PluginInstance* instance, char* text, Texts... parameters) {
    followDefaultDevice();
    const std::size_t reader = instance->slot;
    const AudioEndpoint& endpoint = useEndpoint(reader, text);
    const char* const texts[] = {parameters...};
    const HRESULT result = query.answer({text, texts, slotIndexOf(instance), endpoint});
    if (FAILED(result)) [[unlikely]] failedFollowing(query.errorText, endpoint, result, text);
    endEndpointUse(endpoint, reader);
    return text;
}

// With following watching and nothing noted, for an instance with a reader
// slot where the barrier orders its announcement: the same with nothing
// else, and the work inlined. Out of line, so that the usual path keeps its
// few registers.
template <const Query& query, class... Texts>
[[gnu::noinline, gnu::flatten]] const char* runFollowing(PluginInstance* instance, char* text, Texts... parameters) {
    std::atomic<const void*>* const cell = plainReaderCell(instance->slot);
    if (!cell) [[unlikely]]
        return runFollowingFully<query>(instance, text, parameters...);
    const AudioEndpoint& endpoint = useEndpoint(*cell, text);
    const char* const texts[] = {parameters...};
    // Called as a constant, so that the work is inlined here.
    constexpr HRESULT (*answer)(const QueryCall&) = query.answer;
    const HRESULT result = answer({text, texts, slotIndexOf(instance), endpoint});
    if (FAILED(result)) [[unlikely]] failedFollowing(query.errorText, endpoint, result, text);
    endEndpointUse(*cell);
    return text;
}

// The instance's other result buffer, then the query's work, which writes
// its answer there; the parameter texts end with a null. A null handle (an
// instance that could not be created) answers the error text itself.
// Without following the work reads the load's record, and a failure has no
// one to tell: the answer is the error text.
template <const Query& query, class... Texts>
[[gnu::always_inline]] inline const char* runQuery(PluginInstance* instance, Texts... parameters) {
    if (!instance) [[unlikely]] return query.errorText;
    char* text = renewResultText(instance);
    const std::uint32_t following = followWord();
    if (followingDefaultDevice(following)) [[unlikely]] {
        if (followingQuietly(following)) return runFollowing<query>(instance, text, parameters...);
        return runFollowingFully<query>(instance, text, parameters...);
    }
    const char* const texts[] = {parameters...};
    if (FAILED(query.answer({text, texts, slotIndexOf(instance), audioEndpoint}))) [[unlikely]]
        writeText(text, query.errorText);
    return text;
}

}  // namespace

void prepareQueries() { setEndpointOpened(queriesOpened); }

void resetQueries() {
    for (const Query* query : queries)
        if (query->reset) query->reset();
}

void releaseQueries() {
    for (const Query* query : queries)
        if (query->release) query->release();
}

// Each export with its frame and its work in one body (flattened: every
// call the compiler can see into is inlined).
#define SONDREL_FUNCTION(name, bytes)
#define SONDREL_QUERY(name, bytes, labels)                                                            \
    SONDREL_EXPORT __attribute__((flatten)) const char* SONDREL_CALL name(                            \
        PluginInstance* instance SONDREL_QUERY_TEXTS_##bytes) {                                       \
        return runQuery<name##Query>(instance, SONDREL_QUERY_NAMES_##bytes nullptr);                  \
    }
#include "plugin/export_list.h"
