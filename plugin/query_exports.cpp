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
// error text. Out of line, as is the whole path with following on, so that
// the usual path keeps few registers.
[[gnu::noinline, gnu::cold]] void failedFollowing(const char* errorText, const AudioEndpoint& endpoint,
                                                  HRESULT result, char* text) {
    noteEndpointFailure(endpoint, result);
    writeText(text, errorText);
}

// With following: a catch-up is started if one is wanted, and the query
// reads the record published as it begins.
template <const Query& query, class... Texts>
[[gnu::noinline, gnu::flatten]] const char* runFollowing(char* text, std::size_t slot, Texts... parameters) {
    followDefaultDevice();
    const AudioEndpoint& endpoint = useEndpoint(slot);
    const char* const texts[] = {parameters...};
    const HRESULT result = query.answer({text, texts, slot, endpoint});
    if (FAILED(result)) [[unlikely]] failedFollowing(query.errorText, endpoint, result, text);
    endEndpointUse(endpoint, slot);
    return text;
}

// The instance's other result buffer, then the query's work, which writes
// its answer there; the parameter texts end with a null. A null handle (an
// instance that could not be created) answers the error text itself.
// Without following a failure has no one to tell: the answer is the error
// text.
template <const Query& query, class... Texts>
[[gnu::always_inline]] inline const char* runQuery(PluginInstance* instance, Texts... parameters) {
    if (!instance) [[unlikely]] return query.errorText;
    char* text = renewResultText(instance);
    if (followingDefaultDevice()) [[unlikely]]
        return runFollowing<query>(text, slotIndexOf(instance), parameters...);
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
