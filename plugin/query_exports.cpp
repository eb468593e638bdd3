// Every query of the export list, exported: the frame each one runs in, and
// its work from the query's own file; and the list's queries prepared,
// reset and released in turn.
#include "plugin/query_exports.h"

#include "endpoint/default_device_follower.h"
#include "plugin/exports.h"
#include "plugin/instance.h"
#include "queries/query.h"

#define SONDREL_FUNCTION(name, bytes)
#define SONDREL_QUERY(name, bytes, labels) extern const Query name##Query;
#include "plugin/export_list.h"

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

// The work's failure: the follower hears of it (a device or service that is
// gone starts a catch-up) and the answer is the query's error text. Out of
// line, as is the path with following on, so that the usual path keeps few
// registers.
[[gnu::noinline]] void failed(const Query& query, const AudioEndpoint& endpoint, HRESULT result, char* text) {
    noteEndpointFailure(endpoint, result);
    writeText(text, query.errorText);
}

// With following: a catch-up is started if one is wanted, and the query
// reads the record published as it begins.
[[gnu::noinline]] void runFollowing(const Query& query, const QueryCall& call) {
    followDefaultDevice();
    const AudioEndpoint& endpoint = useEndpoint();
    const QueryCall reading{call.text, call.texts, call.slot, endpoint};
    const HRESULT result = query.answer(reading);
    if (FAILED(result)) failed(query, endpoint, result, call.text);
    endEndpointUse(endpoint);
}

// The instance's other result buffer, then the query's work, which writes
// its answer there. A null handle (an instance that could not be created)
// answers the error text itself.
const char* runQuery(PluginInstance* instance, const Query& query, const char* const* texts) {
    if (!instance) return query.errorText;
    char* text = renewResultText(instance);
    const QueryCall call{text, texts, slotIndexOf(instance), audioEndpoint};
    if (followingDefaultDevice()) [[unlikely]] {
        runFollowing(query, call);
        return text;
    }
    const HRESULT result = query.answer(call);
    if (FAILED(result)) [[unlikely]] failed(query, call.endpoint, result, text);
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

#define SONDREL_FUNCTION(name, bytes)
#define SONDREL_QUERY(name, bytes, labels)                                                         \
    SONDREL_EXPORT const char* SONDREL_CALL name(PluginInstance* instance SONDREL_QUERY_TEXTS_##bytes) { \
        const char* const texts[] = {SONDREL_QUERY_NAMES_##bytes nullptr};                          \
        return runQuery(instance, name##Query, texts);                                             \
    }
#include "plugin/export_list.h"
