// probe devices: the playback and recording devices as the module finds
// them, through the platform's own Core Audio (the stand-in outside
// Windows), with the ID and the friendly name that the settings file's
// Device= matches.
#include <cstdio>
#include <string>

#include "commands.h"
#include "output.h"
#include "endpoint/com_ref.h"
#include "platform/com_library.h"
#include "platform/platform.h"
#include "text.h"
#include "text/wide_text.h"

namespace probe {

namespace {

std::string utf8(const wchar_t* wide) {
    char text[1024];
    narrowToUtf8(wide ? wide : L"", text, sizeof text);
    return text;
}

std::string idOf(IMMDevice* device) {
    LPWSTR id = nullptr;
    if (FAILED(device->GetId(&id)) || !id) return "";
    std::string text = utf8(id);
    comLibrary.coTaskMemFree(id);
    return text;
}

std::string friendlyNameOf(IMMDevice* device) {
    ComRef<IPropertyStore> store;
    if (FAILED(device->OpenPropertyStore(STGM_READ, store.put())) || !store) return "";
    PROPVARIANT name{};
    std::string text;
    if (SUCCEEDED(store->GetValue(kPkeyDeviceFriendlyName, &name)) && name.vt == VT_LPWSTR) text = utf8(name.pwszVal);
    comLibrary.propVariantClear(&name);
    return text;
}

// Prints the active devices of one flow, the default one marked; false when
// the list cannot be read.
bool listFlow(IMMDeviceEnumerator* enumerator, EDataFlow flow, const char* heading) {
    print("%s\n", heading);
    std::string defaultId;
    {
        ComRef<IMMDevice> device;
        if (SUCCEEDED(enumerator->GetDefaultAudioEndpoint(flow, eConsole, device.put())) && device)
            defaultId = idOf(device.get());
    }
    ComRef<IMMDeviceCollection> devices;
    UINT count = 0;
    const HRESULT listed = enumerator->EnumAudioEndpoints(flow, DEVICE_STATE_ACTIVE, devices.put());
    if (FAILED(listed) || !devices || FAILED(devices->GetCount(&count))) {
        printError("probe: the device list cannot be read (0x%08lx)\n",
                   static_cast<unsigned long>(static_cast<DWORD>(listed)));
        return false;
    }
    if (count == 0) print("  none\n");
    for (UINT i = 0; i < count; ++i) {
        ComRef<IMMDevice> device;
        if (FAILED(devices->Item(i, device.put())) || !device) continue;
        const std::string id = idOf(device.get());
        print("  name: %s%s\n", shownPath(friendlyNameOf(device.get())).c_str(),
              !id.empty() && id == defaultId ? "  (the default)" : "");
        print("  ID:   %s\n", shownPath(id).c_str());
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
            printError("probe: no device enumerator (0x%08lx)\n",
                       static_cast<unsigned long>(static_cast<DWORD>(created)));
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
