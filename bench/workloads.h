// What the benchmarks, the instruction counts and the memory soak run: each
// query, reader and metadata call with typical parameter texts, once through
// the module and once through the reference, over the platform double, and
// each query through its floor.
#pragma once

#include <cstddef>

class FakePlatform;
struct PluginInstance;
namespace reference {
struct Instance;
}

struct Workload {
    const char* name;
    // One call each; the answer is returned so that it cannot be optimised away.
    const char* (*ours)();
    const char* (*reference)();
    bool isQuery;
    // The query's floor and its smallest correct whole path
    // (testing/floors.h); null for what is no query.
    const char* (*floor)() = nullptr;
    const char* (*whole)() = nullptr;
};

extern const Workload kWorkloads[];
extern const std::size_t kWorkloadCount;

// Installs the platform double (a two-channel meter, peaks 0.5 and 0.25,
// levels -6 and -3 dB, not muted), opens the endpoint and starts one
// instance of the module and one of the reference. Idempotent.
FakePlatform& setUpWorkloads();
// Ends the instances and closes the endpoint.
void tearDownWorkloads();

// Turns following the default device on (after the catch-up that the first
// query starts: the follower then watches, as in use) or off. The state
// following settled in: "watching", or what it is instead.
const char* setWorkloadsFollowing(bool on);

// With following on: publishes a new record of the same device's
// interfaces, as a catch-up that reopens the device does, and releases the
// one before once no query reads it; false when no record is spare.
bool publishWorkloadsRecord();
// Publishes until the load's record (audioEndpoint, which the reference and
// the floors read) is the published one again, with the device's interfaces.
void publishLoadRecordAgain();
// Threads that ask SystemMute on instances of their own until stopped.
void startQueryingThreads(int count);
void stopQueryingThreads();

// The instances the workloads use; tests of several instances switch them.
extern PluginInstance* workloadInstance;
extern reference::Instance* workloadReferenceInstance;

const Workload* findWorkload(const char* name);
