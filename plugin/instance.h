// Instances, their result texts and the eight-slot instance table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "queries/query.h"
#include "text/number_text.h"

constexpr std::size_t kResultTextSize = kTextRoom;
constexpr std::size_t kInstanceSlots = kCallerSlots;

// One block per instance, obtained whole by dllstartup: the record and two
// result buffers that the queries use in turn. A query writes into the buffer
// its previous call did not return, so each answer lies at a new address and
// the text the host holds stays as it was while the answer is written.
struct PluginInstance {
    char* resultText;  // the buffer of the latest answer; never null while the instance lives
    std::size_t slot;  // where dllstartup recorded it, or kNoSlot when the table was full
    char buffers[2][kResultTextSize];
};

SONDREL_LOCAL extern PluginInstance* instanceTable[kInstanceSlots];

void clearInstanceTable();

// The slot that holds the instance, or kNoSlot.
inline std::size_t slotIndexOf(const PluginInstance* instance) {
    const std::size_t slot = instance->slot;
    return slot < kInstanceSlots && instanceTable[slot] == instance ? slot : kNoSlot;
}

// The slot that holds the instance, if it holds one.
inline std::optional<std::size_t> slotOf(const PluginInstance* instance) {
    const std::size_t slot = slotIndexOf(instance);
    if (slot == kNoSlot) return std::nullopt;
    return slot;
}

// Makes the other buffer the instance's result text and returns it. Its
// content is undefined until the query writes its answer there.
// The other buffer is the two buffers' addresses summed less this one's.
inline char* renewResultText(PluginInstance* instance) {
    const auto address = [](const char* p) { return reinterpret_cast<std::uintptr_t>(p); };
    char* next = reinterpret_cast<char*>(address(instance->buffers[0]) + address(instance->buffers[1]) -
                                         address(instance->resultText));
    instance->resultText = next;
    return next;
}
