// The backend over a PulseAudio server, and over PipeWire through
// pipewire-pulse: the device is the server's default sink (pulse_device.*),
// and while a notification client is registered a watcher with a connection
// of its own reports changes of the default sink and the loss and return of
// the server (pulse_watcher.*).
#include "platform/standin/pulse_device.h"
#include "platform/standin/pulse_watcher.h"

namespace {

// Connecting and finding the default sink may take this long at most.
constexpr std::chrono::milliseconds kConnectBudget{750};

}  // namespace

const StandinBackend pulseBackend = {
    "pulse", []() -> StandinDevice* { return pulse_backend::PulseDevice::open(kConnectBudget); },
    [](StandinWatchSink& sink) -> StandinWatcher* { return pulse_backend::PulseWatcher::start(sink); }};
