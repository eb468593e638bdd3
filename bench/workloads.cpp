/*
 * Pairs calls into the module with counterparts in a reference, as a table of plain functions that
 * share one platform double and two global instances. setUpWorkloads has to run before an entry
 * that uses those instances, and tearDownWorkloads ends what it made. In between, following can be
 * turned on, new endpoint records published and querying threads started, so that the same entries
 * can run while the record changes or other threads read it. Publishing belongs to one thread; the
 * querying threads call SystemMute on instances of their own.
 */
#include "bench/workloads.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "endpoint/default_device_follower.h"
#include "platform/helper_thread.h"
#include "testing/floors.h"
#include "testing/reference_queries.h"
#include "endpoint/audio_endpoint.h"
#include "testing/fake_platform.h"
#include "module/module_lifetime.h"
#include "plugin/exports.h"
#include "plugin/query_exports.h"
#include "text/param_text.h"

// The table's functions read this pointer at each call, so switching it takes effect at once.
// tearDownWorkloads shuts down whichever instance it holds by then.
PluginInstance* workloadInstance = nullptr;
reference::Instance* workloadReferenceInstance = nullptr;

namespace {

// Doubles as the set-up flag: not null from setUpWorkloads until tearDownWorkloads.
FakePlatform* platform = nullptr;

// The readers answer numbers; the workloads answer texts, so the number goes
// through a volatile sink and a constant text comes back.
volatile std::int32_t intSink;
volatile float realSink;
const char* const kDone = "";

}  // namespace

// Each entry gives name, module call, reference call, isQuery, floor and whole. The entries with
// isQuery false end there, which leaves floor and whole null, so check before calling those two.
const Workload kWorkloads[] = {
    {"ChannelPeak",  // weighted by mute and level, the default decay and gain
     [] { return ChannelPeak(workloadInstance, "0", "1", "", ""); },
     [] { return reference::ChannelPeak(workloadReferenceInstance, "0", "1", "", ""); }, true,
     [] { return floors::ChannelPeak(0, "0", "1", "", ""); },
     [] { return floors::whole::ChannelPeak(workloadInstance, "0", "1", "", ""); }},
    {"ChannelPeak/unweighted",  // the default decay and gain
     [] { return ChannelPeak(workloadInstance, "0", "0", "", ""); },
     [] { return reference::ChannelPeak(workloadReferenceInstance, "0", "0", "", ""); }, true,
     [] { return floors::ChannelPeak(0, "0", "0", "", ""); },
     [] { return floors::whole::ChannelPeak(workloadInstance, "0", "0", "", ""); }},
    {"ChannelPeak/plain",  // unweighted, decay and gain given
     [] { return ChannelPeak(workloadInstance, "1", "0", "0.1", "2"); },
     [] { return reference::ChannelPeak(workloadReferenceInstance, "1", "0", "0.1", "2"); }, true,
     [] { return floors::ChannelPeak(0, "1", "0", "0.1", "2"); },
     [] { return floors::whole::ChannelPeak(workloadInstance, "1", "0", "0.1", "2"); }},
    {"SystemVolume",
     [] { return SystemVolume(workloadInstance, "0", "1"); },
     [] { return reference::SystemVolume(workloadReferenceInstance, "0", "1"); }, true,
     [] { return floors::SystemVolume("0", "1"); },
     [] { return floors::whole::SystemVolume(workloadInstance, "0", "1"); }},
    {"SystemMute", [] { return SystemMute(workloadInstance); },
     [] { return reference::SystemMute(workloadReferenceInstance); }, true,
     [] { return floors::SystemMute(); }, [] { return floors::whole::SystemMute(workloadInstance); }},
    {"ChannelCount", [] { return ChannelCount(workloadInstance); },
     [] { return reference::ChannelCount(workloadReferenceInstance); }, true,
     [] { return floors::ChannelCount(); }, [] { return floors::whole::ChannelCount(workloadInstance); }},
    {"HardwareFlags", [] { return HardwareFlags(workloadInstance); },
     [] { return reference::HardwareFlags(workloadReferenceInstance); }, true,
     [] { return floors::HardwareFlags(); }, [] { return floors::whole::HardwareFlags(workloadInstance); }},
    {"VolumeRange", [] { return VolumeRange(workloadInstance); },
     [] { return reference::VolumeRange(workloadReferenceInstance); }, true,
     [] { return floors::VolumeRange(); }, [] { return floors::whole::VolumeRange(workloadInstance); }},
    {"readIntParam",
     [] {
         intSink = readIntParam("12", 0);
         return kDone;
     },
     [] {
         // The C library's parser serves as the reference for the readers; unlike readIntParam it
         // takes no default.
         intSink = std::atoi("12");
         return kDone;
     },
     false},
    {"readRealParam",
     [] {
         realSink = readRealParam("0.05", 1.0f);
         return kDone;
     },
     [] {
         realSink = static_cast<float>(std::atof("0.05"));
         return kDone;
     },
     false},
    {"getparam", [] { return getparam("SystemVolume"); }, [] { return reference::getparam("SystemVolume"); },
     false},
    {"getinfo", [] { return getinfo(7); }, [] { return reference::getinfo(7); }, false},
};

const std::size_t kWorkloadCount = sizeof kWorkloads / sizeof kWorkloads[0];

FakePlatform& setUpWorkloads() {
    if (platform) return *platform;
    platform = new FakePlatform();
    platform->recording = false;
    platform->install();
    platform->meter.channelCount = 2;
    platform->meter.peaks = {0.5f, 0.25f};
    platform->meter.hardwareMask = 3;
    platform->volume.levelsDb = {-6.0f, -3.0f};
    platform->volume.minDb = -96.0f;
    platform->volume.maxDb = 0.0f;
    // From -96 dB to 0 dB in steps of 0.375 dB makes 256 steps.
    platform->volume.incrementDb = 0.375f;
    resetQueries();
    floors::reset();
    reference::reset();
    // The double is installed and filled before this, because opening the endpoint copies the
    // volume range and channel count into the record once; values set later would not reach it
    // until the next opening.
    loadModule();
    workloadInstance = dllstartup(0, 0);
    workloadReferenceInstance = reference::startup();
    return *platform;
}

// The order matters: the instances end while the endpoint is open, and the double goes last
// because closing the endpoint still releases interfaces. Stop the querying threads first, as
// closeAudioEndpoint does not wait for readers.
void tearDownWorkloads() {
    if (!platform) return;
    dllshutdown(workloadInstance);
    reference::shutdown(workloadReferenceInstance);
    workloadInstance = nullptr;
    workloadReferenceInstance = nullptr;
    closeAudioEndpoint();
    delete platform;
    platform = nullptr;
}

const char* setWorkloadsFollowing(bool on) {
    if (!on) {
        // As an unload does: the helper thread ends, and a later start makes
        // it anew.
        stopFollowingDefaultDevice();
        joinHelperThread();
        return "off";
    }
    startFollowingDefaultDevice();
    // This first query sets the catch-up going; without it the wait below could use up all its
    // rounds in the starting state.
    SystemMute(workloadInstance);
    // The catch-up runs on the helper thread: it ends within a generous bound.
    for (int i = 0; i < 5000 && followState() == FollowState::starting; ++i) pauseBriefly();
    for (int i = 0; i < 100; ++i) SystemMute(workloadInstance);
    // The wait above is bounded, so a catch-up that has not ended is reported as "starting"
    // instead of hanging the caller.
    switch (followState()) {
        case FollowState::watching: return "watching";
        case FollowState::retrying: return "retrying";
        case FollowState::starting: return "starting";
        default: return "off";
    }
}

bool publishWorkloadsRecord() {
    AudioEndpoint* next = spareEndpoint();
    if (!next) return false;
    // The four references are copied before publishEndpoint, which empties this record once its
    // readers have left.
    const AudioEndpoint& held = publishedEndpoint();
    next->deviceEnumerator = held.deviceEnumerator;
    next->endpointDevice = held.endpointDevice;
    next->endpointVolume = held.endpointVolume;
    next->audioMeter = held.audioMeter;
    publishEndpoint(*next);
    return true;
}

// spareEndpoint scans from record 0, so with record 2 published and 0 free, one publish brings the
// load's record back. If it is already published, nothing happens.
void publishLoadRecordAgain() {
    // The first free record is taken for each publish: the load's record
    // comes back within a few.
    for (int i = 0; i < kEndpointRecords && &publishedEndpoint() != &audioEndpoint; ++i) publishWorkloadsRecord();
}

namespace {
std::atomic<bool> stopQuerying{false};
std::vector<PluginInstance*> queryingInstances;
std::vector<std::thread> queryingThreads;
}  // namespace

void startQueryingThreads(int count) {
    stopQuerying = false;
    for (int i = 0; i < count; ++i) {
        queryingInstances.push_back(dllstartup(0, 0));
        // The instance is captured by value: a later push_back may move the vector's storage while
        // this thread runs.
        queryingThreads.emplace_back([instance = queryingInstances.back()] {
            while (!stopQuerying.load(std::memory_order_relaxed)) SystemMute(instance);
        });
    }
}

void stopQueryingThreads() {
    stopQuerying = true;
    // All threads are joined before any instance is shut down, so no query runs on an ended one.
    // The join also does the synchronising, which is why the flag can be read relaxed.
    for (std::thread& thread : queryingThreads) thread.join();
    for (PluginInstance* instance : queryingInstances) dllshutdown(instance);
    queryingThreads.clear();
    queryingInstances.clear();
}

const Workload* findWorkload(const char* name) {
    for (std::size_t i = 0; i < kWorkloadCount; ++i)
        if (std::strcmp(kWorkloads[i].name, name) == 0) return &kWorkloads[i];
    // Names match whole and by case: "ChannelPeak" does not find "ChannelPeak/plain", and an
    // unknown name gives null.
    return nullptr;
}
