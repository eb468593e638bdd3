#include "plugin/instance.h"

#include <atomic>
#include <new>

#include "endpoint/audio_endpoint.h"
#include "plugin/allocation.h"
#include "plugin/exports.h"

PluginInstance* instanceTable[kInstanceSlots] = {};

namespace {
// The instances started and not yet shut down.
std::atomic<long> liveInstances{0};
}  // namespace

void clearInstanceTable() {
    for (PluginInstance*& entry : instanceTable) entry = nullptr;
    liveInstances.store(0);
}

// Out of memory gives a null handle; every query answers a null handle with
// its error text. Every answer fits the instance's own buffers, so no query
// runs out of room for its text.
SONDREL_EXPORT PluginInstance* SONDREL_CALL dllstartup(std::int32_t, std::int32_t) {
    void* block = allocator.obtain(sizeof(PluginInstance));
    if (!block) return nullptr;
    auto* instance = ::new (block) PluginInstance;
    instance->resultText = instance->buffers[0];
    instance->resultText[0] = '\0';
    instance->slot = kNoSlot;
    liveInstances.fetch_add(1);
    for (std::size_t i = 0; i < kInstanceSlots; ++i) {
        if (!instanceTable[i]) {
            instanceTable[i] = instance;
            instance->slot = i;
            break;
        }
    }
    return instance;
}

SONDREL_EXPORT std::int32_t SONDREL_CALL dllshutdown(PluginInstance* instance) {
    if (!instance) return 0;
    if (auto slot = slotOf(instance)) instanceTable[*slot] = nullptr;
    allocator.release(instance);
    // With the last instance gone no query reads a capture stream: it ends
    // here, on the host's thread, rather than at unload under the loader
    // lock (where its release could wait for the stream's own thread).
    if (liveInstances.fetch_sub(1) == 1) closeStreamMeters();
    return 0;
}
