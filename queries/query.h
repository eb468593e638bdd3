// What every query is: the text it answers when it has no instance to write
// into, and its work, which reads its parameter texts and writes its answer.
// The host interface (plugin/) runs each query's work in the same frame and
// exports it under the name the export list gives it.
#pragma once

#include <cstddef>

#include "endpoint/audio_endpoint.h"

// The callers that keep memory of their own between calls: one per slot of
// the host's instance table.
constexpr std::size_t kCallerSlots = 8;
constexpr std::size_t kNoSlot = kCallerSlots;

struct PluginInstance;

struct QueryCall {
    char* text;                      // the answer goes here (kTextRoom bytes)
    const char* const* texts;        // the parameter texts, in the order of the labels; each may be null
    const PluginInstance* instance;  // the caller
    const AudioEndpoint& endpoint;   // what the query reads, the same for its whole length
};

// The caller's slot, or kNoSlot; looked up only by a query that keeps memory
// per caller. The host interface defines it.
std::size_t callerSlot(const QueryCall& call);

struct Query {
    const char* errorText;
    void (*answer)(const QueryCall& call);
};

// Each query file defines its entry for the export list's line
// SONDREL_QUERY(Name, ...) as
//     extern const Query NameQuery = {"Error", answer};
// (extern, so that the constant is seen outside its file).
