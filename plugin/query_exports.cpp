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
// gone starts a catch-up) and the answer is the query's error text.
void failed(const Query& query, const AudioEndpoint& endpoint, HRESULT result, char* text) {
    noteEndpointFailure(endpoint, result);
    writeText(text, query.errorText);
}

// The instance's other result buffer, then the query's work, which writes
// its answer there. When the module follows the default device, a catch-up
// is started if one is wanted, and the query reads the record published as
// it begins. A null handle (an instance that could not be created) answers
// the error text itself.
const char* runQuery(PluginInstance* instance, const Query& query, const char* const* texts) {
    if (!instance) return query.errorText;
    char* text = renewResultText(instance);
    const std::size_t slot = slotIndexOf(instance);
    if (!followingDefaultDevice()) {
        const HRESULT result = query.answer({text, texts, slot, audioEndpoint});
        if (FAILED(result)) failed(query, audioEndpoint, result, text);
        return text;
    }
    followDefaultDevice();
    const AudioEndpoint& endpoint = useEndpoint();
    const HRESULT result = query.answer({text, texts, slot, endpoint});
    if (FAILED(result)) failed(query, endpoint, result, text);
    endEndpointUse(endpoint);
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
