// Every query of the export list, exported: the frame each one runs in, and
// its work from the query's own file.
#include "endpoint/default_device_follower.h"
#include "plugin/exports.h"
#include "plugin/instance.h"
#include "queries/query.h"

#define SONDREL_FUNCTION(name, bytes)
#define SONDREL_QUERY(name, bytes, labels) extern const Query name##Query;
#include "plugin/export_list.h"

namespace {

// The instance's other result buffer, then the query's work, which writes
// its answer there. When the module follows the default device, a catch-up
// is started if one is wanted, and the query reads the record published as
// it begins. A null handle (an instance that could not be created) answers
// the error text itself.
const char* runQuery(PluginInstance* instance, const Query& query, const char* const* texts) {
    if (!instance) return query.errorText;
    char* text = renewResultText(instance);
    if (!followingDefaultDevice()) {
        query.answer({text, texts, instance, audioEndpoint});
        return text;
    }
    followDefaultDevice();
    const AudioEndpoint& endpoint = useEndpoint();
    query.answer({text, texts, instance, endpoint});
    endEndpointUse(endpoint);
    return text;
}

}  // namespace

std::size_t callerSlot(const QueryCall& call) { return slotIndexOf(call.instance); }

#define SONDREL_FUNCTION(name, bytes)
#define SONDREL_QUERY(name, bytes, labels)                                                         \
    SONDREL_EXPORT const char* SONDREL_CALL name(PluginInstance* instance SONDREL_QUERY_TEXTS_##bytes) { \
        const char* const texts[] = {SONDREL_QUERY_NAMES_##bytes nullptr};                          \
        return runQuery(instance, name##Query, texts);                                             \
    }
#include "plugin/export_list.h"
