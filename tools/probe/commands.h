// The things probe does with a module, and how it reports failure.
#pragma once

#include "tools/probe/numbers.h"

#include <memory>
#include <string>
#include <vector>

#include "tools/host/exports.h"

namespace probe {

using host::Answer;
using host::callQuery;
using host::copyAnswer;
using host::Export;
using host::ExportInfo;
using host::Exports;
using host::findQuery;
using host::Instance;
using host::Module;
using host::readQueryList;

enum ExitCode : int {
    kExitOk = 0,
    kExitLoadFailed = 1,
    kExitUsage = 2,
    kExitMissingExport = 3,
    kExitUnknownQuery = 4,
    kExitNoQueryList = 5,
    kExitDecoratedMismatch = 6,
    kExitNullAnswer = 7,
    kExitNoDevice = 8,
    kExitNoDeviceList = 9,
};

struct WatchOptions {
    double seconds = -1;  // below 0: until Ctrl-C
    int intervalMs = PROBE_INTERVAL_MS;
    bool weighted = false;  // ChannelPeak with the system volume and mute weighting
    bool decibels = false;  // bars and values in dB of full scale
};

struct QueryOptions {
    // ChannelPeak first waits, up to kMeterWaitMs, until the meter reads
    // something other than silence.
    bool waitForMeter = true;
};
inline constexpr int kMeterWaitMs = PROBE_METER_WAIT_MS;

// ChannelPeak answers channels 0 to 7 ("Only 8 channels supported" beyond)
// and keeps its fall-off memory per instance slot, of which the module has
// eight: probe meters eight channels at most, a watch with one instance each.
inline constexpr int kMaxMeteredChannels = static_cast<int>(kPeakChannels);

int runInfo(const std::string& modulePath);
int runQuery(const std::string& modulePath, const std::string& name, const std::vector<std::string>& texts,
             const QueryOptions& options);
int runWatch(const std::string& modulePath, const WatchOptions& options);
// Lists the playback and recording devices; the module is not loaded.
int runDevices();
// A report to send: the settings file, the load sequence step by step with
// the module's own code, the device, meter and backend, then each query's
// answer from the module loaded as the host loads it.
int runDiagnose(const std::string& modulePath);

// A freshly loaded module's meter reads silence until the audio server has
// delivered its first block: waits, up to kMeterWaitMs, until ChannelPeak
// reads above 0 on an instance that it answers (null when there is none),
// for the caller to keep while it asks.
std::unique_ptr<Instance> waitForMeter(const Exports& exports, const ExportInfo& peak);

// Loads the module or says on standard error why it cannot.
std::unique_ptr<Module> loadModule(const std::string& path);

// True when the module found no playback device at all: no channels and
// no mute state. Asked on `instance` through ChannelCount and SystemMute.
bool noPlaybackDevice(const Exports& exports, PluginInstance* instance, Answer* count = nullptr);

// Says on standard error which of `needed` the module lacks; true when none.
bool requireExports(const Exports& exports, std::initializer_list<Export> needed);

}  // namespace probe
