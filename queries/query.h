// What every query is: the text it answers when its work fails or it has no
// instance to write into, its work, which reads its parameter texts and
// writes its answer, and what it keeps of its own. The host interface
// (plugin/) runs each query's work in the same frame, which owns the
// failure: on a failed work it tells the follower and writes the error text.
// Each query's work is in its header, so that the frame it runs in is
// compiled with it and costs no call of its own.
#pragma once

#include <cstddef>

#include "endpoint/audio_endpoint.h"

// The callers that keep memory of their own between calls: one per slot of
// the host's instance table.
constexpr std::size_t kCallerSlots = kEndpointReaderSlots;
constexpr std::size_t kNoSlot = kCallerSlots;

struct QueryCall {
    char* text;                     // the answer goes here (kTextRoom bytes)
    const char* const* texts;       // the parameter texts, in the order of the labels; each may be null
    std::size_t slot;               // the caller's slot, or kNoSlot
    const AudioEndpoint& endpoint;  // what the query reads, the same for its whole length
};

struct Query {
    const char* errorText;
    // Writes the answer and succeeds, or answers the failed platform call's
    // result (E_POINTER for an interface the endpoint lacks), and the frame
    // writes errorText.
    HRESULT (*answer)(const QueryCall& call);
    // Each optional. opened: forms what the query keeps of an endpoint
    // record's facts, each time the record is opened (before any query reads
    // it; the record's index is endpoint.record). reset: its memory as a
    // fresh load finds it. release: gives back what it obtained, at unload.
    void (*opened)(const AudioEndpoint& endpoint) = nullptr;
    void (*reset)() = nullptr;
    void (*release)() = nullptr;
};

// Each query's header (queries/name.h) defines its entry for the export
// list's line SONDREL_QUERY(Name, ...) as
//     inline constexpr Query NameQuery = {"Error", name::answer};
// with its work an inline function; what it keeps may be inline variables
// there, or in a source file of its own (queries/name.cpp).
