// The stand-in's backends, from the list, and the choice among them by name.
#include <cstdio>
#include <cstring>

#include "platform/standin/backend.h"

#define SONDREL_BACKEND(name, use) &name##Backend,
const StandinBackend* const everyStandinBackend[] = {
#include "platform/standin/backend_list.h"
    nullptr};
#undef SONDREL_BACKEND

// The use word from the list is pasted onto SONDREL_IN_ORDER_, so an inOrder entry becomes a
// pointer and its comma, while a byName entry expands to nothing and leaves no gap in the array.
#define SONDREL_IN_ORDER_inOrder(backend) backend,
#define SONDREL_IN_ORDER_byName(backend)
#define SONDREL_BACKEND(name, use) SONDREL_IN_ORDER_##use(&name##Backend)
const StandinBackend* const standinBackends[] = {
#include "platform/standin/backend_list.h"
    nullptr};
#undef SONDREL_BACKEND

namespace {

// Leaves out the closing nullptr: pulse and none make three elements, so the count is 2.
constexpr unsigned kBackendCount = sizeof everyStandinBackend / sizeof everyStandinBackend[0] - 1;

// For each backend, a list of that backend alone.
#define SONDREL_BACKEND(name, use) {&name##Backend, nullptr},
// Each row ends in its own nullptr, so a row can be walked just like standinBackends.
const StandinBackend* const singles[kBackendCount][2] = {
#include "platform/standin/backend_list.h"
};
#undef SONDREL_BACKEND

const StandinBackend* const noBackends[] = {nullptr};

}  // namespace

// Every result is a null-terminated static array, never null, which the caller must not free.
const StandinBackend* const* standinBackendsNamed(const char* name) {
    if (!name || !*name) return standinBackends;
    for (const auto& single : singles)
        if (single[0]->name && std::strcmp(single[0]->name, name) == 0) return single;
    std::fprintf(stderr, "Sondrel: %s=%s names no audio backend (known:", kStandinBackendVariable, name);
    for (const auto& single : singles) std::fprintf(stderr, " %s", standinName(*single[0]));
    std::fprintf(stderr, "); measuring no audio\n");
    return noBackends;
}

// Opens each backend's default device only as a probe and releases it at once, so the caller gets
// the backend and holds no device.
const StandinBackend* standinServingBackend(const StandinBackend* const* backends, EDataFlow flow) {
    for (const StandinBackend* const* backend = backends; backend && *backend; ++backend)
        if (StandinDevice* device = standinOpen(**backend, flow, nullptr)) {
            device->release();
            return *backend;
        }
    return nullptr;
}
