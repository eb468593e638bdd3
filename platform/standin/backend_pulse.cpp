// The backend over a PulseAudio server, and over PipeWire through
// pipewire-pulse: the device is a sink, or a source for recording
// (pulse_device.*), and while a notification client is registered a watcher
// reports changes of the default sink and the loss and return of the
// server, through an opened device's connection while there is one, else
// through its own (pulse_watcher.*).
#include "platform/standin/pulse_device.h"
#include "platform/standin/pulse_watcher.h"

namespace {

// Connecting and finding the default sink may take this long at most.
constexpr std::chrono::milliseconds kConnectBudget{750};

// The backend's watchers, and its opened devices as their hosts.
pulse_backend::PulseWatchers watchers;

}  // namespace

const StandinBackend pulseBackend = {
    .name = "pulse",
    .openDevice = [](EDataFlow flow, const char* id) -> StandinDevice* {
        return pulse_backend::PulseDevice::open(kConnectBudget, flow == eCapture, id, watchers);
    },
    .listDevices = [](EDataFlow flow, StandinDeviceName* names, unsigned room) -> unsigned {
        return pulse_backend::listPulseDevices(kConnectBudget, flow == eCapture, names, room);
    },
    .watch = [](StandinWatchSink& sink) -> StandinWatcher* { return pulse_backend::PulseWatcher::start(sink, watchers); },
    // Only this backend's devices are asked.
    .isKnownDefault = [](StandinDevice* device) { return static_cast<pulse_backend::PulseDevice*>(device)->isKnownDefault(); },
};
