// probe devices: the playback and recording devices as the module finds
// them, through the platform's own Core Audio (the stand-in outside
// Windows), with the ID and the friendly name that the settings file's
// Device= matches.
#include <cstdio>
#include <string>

#include "tools/probe/commands.h"
#include "tools/probe/findings.h"
#include "tools/probe/output.h"
#include "platform/com_ref.h"
#include "platform/com_library.h"
#include "platform/platform.h"
#include "tools/probe/text.h"
#include "text/wide_text.h"

namespace probe {

namespace {

// Prints the active devices of one flow, the default one marked; false when
// the list cannot be read.
bool listFlow(IMMDeviceEnumerator* enumerator, EDataFlow flow, const char* heading) {
    print("%s\n", heading);
    std::vector<ListedDevice> devices;
    HRESULT listed = S_OK;
    if (!listDevices(enumerator, flow, devices, listed)) {
        printError("probe: the device list cannot be read: %s\n", resultText(listed).c_str());
        return false;
    }
    if (devices.empty()) print("  none\n");
    for (const ListedDevice& device : devices) {
        print("  name: %s%s\n", shownPath(device.name).c_str(), device.isDefault ? "  (the default)" : "");
        print("  ID:   %s\n", shownPath(device.id).c_str());
    }
    return true;
}

}  // namespace

int runDevices() {
    const bool comStarted = SUCCEEDED(comLibrary.coInitialize(nullptr));
    int code = kExitOk;
    {
        ComRef<IMMDeviceEnumerator> enumerator;
        const HRESULT created = comLibrary.coCreateInstance(kClsidMMDeviceEnumerator, nullptr, CLSCTX_INPROC_SERVER,
                                                            kIidIMMDeviceEnumerator, enumerator.putVoid());
        if (FAILED(created) || !enumerator) {
            printError("probe: no device enumerator: %s\n", resultText(created).c_str());
            code = kExitNoDeviceList;
        } else if (!listFlow(enumerator.get(), eRender, "Playback devices (Flow=Render):") ||
                   !listFlow(enumerator.get(), eCapture, "Recording devices (Flow=Capture):")) {
            code = kExitNoDeviceList;
        }
    }
    if (comStarted) comLibrary.coUninitialize();
    return code;
}

}  // namespace probe
