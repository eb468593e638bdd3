// Instances, their result buffers and the eight-slot instance table.
#pragma once

#include <cstddef>
#include <optional>

constexpr std::size_t kResultTextSize = 1024;
constexpr std::size_t kInstanceSlots = 8;

struct PluginInstance {
    char* resultText;  // kResultTextSize bytes, never null while the instance lives
};

extern PluginInstance* instanceTable[kInstanceSlots];

void clearInstanceTable();

// The slot that holds the instance, if it holds one.
std::optional<std::size_t> slotOf(const PluginInstance* instance);

// Gives the instance a fresh buffer; false, with the current buffer kept,
// when none can be obtained.
bool renewResultText(PluginInstance* instance);
