// Choosing the device by the settings (Device=, Flow=) on Wine's real Core
// Audio, where Wine's own audio driver lists the private server's sinks and
// sources. The running script's server has a second sink, whose description
// it names in SONDREL_SECOND_SINK. The module's own code is linked in to see
// which device it opened; the built DLL is loaded from folders with a
// Sondrel.ini to see its answers; probe lists the devices the settings match.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "endpoint/audio_endpoint.h"
#include "platform/com_ref.h"
#include "tests/windows/module_under_test.h"
#include "platform/audio_guids.h"
#include "platform/module_settings.h"

#ifndef SONDREL_PROBE_PATH
#error "SONDREL_PROBE_PATH must name the built probe.exe"
#endif

namespace {

using namespace sondrel_test;

std::string secondSink() {
    const char* name = std::getenv("SONDREL_SECOND_SINK");
    return name ? name : "";
}

std::string utf8(const wchar_t* wide) {
    if (!wide) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n > 0 ? n : 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, out.data(), n, nullptr, nullptr);
    out.resize(std::strlen(out.c_str()));
    return out;
}

std::string idOf(IMMDevice* device) {
    LPWSTR id = nullptr;
    if (!device || FAILED(device->GetId(&id)) || !id) return {};
    std::string text = utf8(id);
    CoTaskMemFree(id);
    return text;
}

struct Device {
    std::string name, id;
};

// What Core Audio itself lists for a flow, and its default's ID.
struct DeviceList {
    std::vector<Device> devices;
    std::string defaultId;

    const Device* named(const std::string& part) const {
        for (const Device& d : devices)
            if (d.name.find(part) != std::string::npos) return &d;
        return nullptr;
    }
};

DeviceList listDevices(EDataFlow flow) {
    DeviceList list;
    ComRef<IMMDeviceEnumerator> enumerator;
    if (FAILED(CoCreateInstance(kClsidMMDeviceEnumerator, nullptr, CLSCTX_INPROC_SERVER, kIidIMMDeviceEnumerator,
                                enumerator.putVoid())))
        return list;
    {
        ComRef<IMMDevice> device;
        if (SUCCEEDED(enumerator->GetDefaultAudioEndpoint(flow, eConsole, device.put())))
            list.defaultId = idOf(device.get());
    }
    ComRef<IMMDeviceCollection> devices;
    UINT count = 0;
    if (FAILED(enumerator->EnumAudioEndpoints(flow, DEVICE_STATE_ACTIVE, devices.put())) ||
        FAILED(devices->GetCount(&count)))
        return list;
    for (UINT i = 0; i < count; ++i) {
        ComRef<IMMDevice> device;
        ComRef<IPropertyStore> store;
        if (FAILED(devices->Item(i, device.put())) || FAILED(device->OpenPropertyStore(STGM_READ, store.put())))
            continue;
        PROPVARIANT name{};
        Device d;
        if (SUCCEEDED(store->GetValue(kPkeyDeviceFriendlyName, &name)) && name.vt == VT_LPWSTR)
            d.name = utf8(name.pwszVal);
        PropVariantClear(&name);
        d.id = idOf(device.get());
        list.devices.push_back(d);
    }
    return list;
}

// COM for the test's own calls, on the thread the module's code runs on.
class DeviceChoiceOnWine : public ::testing::Test {
protected:
    void SetUp() override {
        if (secondSink().empty()) GTEST_SKIP() << "run by the private-server script";
        comStarted_ = SUCCEEDED(CoInitialize(nullptr));
        render_ = listDevices(eRender);
        capture_ = listDevices(eCapture);
        second_ = render_.named(secondSink());
        ASSERT_NE(second_, nullptr) << "Wine does not list the sink " << secondSink();
        ASSERT_NE(second_->id, render_.defaultId) << "the second sink is the default; nothing tells them apart";
    }
    void TearDown() override {
        if (comStarted_) CoUninitialize();
    }

    bool comStarted_ = false;
    DeviceList render_, capture_;
    const Device* second_ = nullptr;
};

// The device the module's code opens for a settings file's values.
std::string chosenId(const std::string& device, DeviceFlow flow) {
    openAudioEndpoint({.device = device, .flow = flow});
    const std::string id = idOf(audioEndpoint.endpointDevice.get());
    closeAudioEndpoint();
    return id;
}

std::string lowered(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

TEST_F(DeviceChoiceOnWine, TheSettingsChooseTheDeviceTheyName) {
    const Device* monitor = capture_.named("Monitor of " + secondSink());
    ASSERT_NE(monitor, nullptr) << "Wine does not list the second sink's monitor";
    struct Case {
        std::string device;
        DeviceFlow flow;
        std::string expectedId;
    };
    constexpr DeviceFlow R = DeviceFlow::Render, C = DeviceFlow::Capture;
    const Case cases[] = {
        {"", R, render_.defaultId},
        {secondSink(), R, second_->id},
        // Part of the name, in other case letters.
        {lowered(secondSink().substr(1, secondSink().size() - 2)), R, second_->id},
        {second_->id, R, second_->id},
        {"no such device", R, ""},
        // An ID names its device whatever the flow; a name is looked for
        // among the flow's devices.
        {second_->id, C, second_->id},
        {secondSink(), C, monitor->id},
        {"", C, capture_.defaultId},
        {"monitor of " + lowered(secondSink()), C, monitor->id},
        {monitor->id, C, monitor->id},
    };
    for (const Case& c : cases)
        EXPECT_EQ(chosenId(c.device, c.flow), c.expectedId)
            << "Device=" << c.device << " Flow=" << kDeviceFlowWords[static_cast<int>(c.flow)];
}

// What probe writes to standard output (a pipe, so UTF-8) for a command on a
// module, carriage returns taken out, and its exit code.
struct ProbeRun {
    DWORD code = 1;
    std::string out;
};
ProbeRun runProbe(const std::string& module, const std::string& command) {
    ProbeRun run;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) {
        ADD_FAILURE() << "no pipe";
        return run;
    }
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA start{};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdOutput = writeEnd;
    start.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    start.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    std::string line = "\"";
    line.append(windowsPathOf(SONDREL_PROBE_PATH)).append("\" \"").append(module).append("\" ").append(command);
    PROCESS_INFORMATION process{};
    const BOOL started =
        CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &start, &process);
    CloseHandle(writeEnd);
    if (!started) {
        CloseHandle(readEnd);
        ADD_FAILURE() << "cannot start " << line;
        return run;
    }
    char chunk[4096];
    DWORD got = 0;
    while (ReadFile(readEnd, chunk, sizeof chunk, &got, nullptr) && got > 0)
        for (DWORD i = 0; i < got; ++i)
            if (chunk[i] != '\r') run.out += chunk[i];
    CloseHandle(readEnd);
    WaitForSingleObject(process.hProcess, INFINITE);
    GetExitCodeProcess(process.hProcess, &run.code);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    return run;
}

// probe lists every device Core Audio lists, each name with its ID, in
// Core Audio's order, the default marked.
TEST_F(DeviceChoiceOnWine, ProbeListsTheNamesAndIdsTheSettingsMatch) {
    const ProbeRun listed = runProbe(modulePath(), "devices");
    const std::string& out = listed.out;
    const DWORD code = listed.code;
    std::printf("probe devices under Wine:\n%s", out.c_str());
    EXPECT_EQ(code, 0u);

    std::string expected;
    for (const auto& [heading, list] : {std::pair{"Playback devices (Flow=Render):\n", &render_},
                                        std::pair{"Recording devices (Flow=Capture):\n", &capture_}}) {
        expected += heading;
        for (const Device& d : list->devices)
            expected += "  name: " + d.name + (d.id == list->defaultId ? "  (the default)" : "") +
                        "\n  ID:   " + d.id + "\n";
    }
    EXPECT_EQ(out, expected);
}

using Answers = std::vector<std::string>;

// What askCopy answers where the module opened no device.
const Answers kNoDevice = {"0", "min: 0, max: 0, incr: 0", "Bad channel ID", "Error: can't read volume",
                           "Error: can't read mute", "Error"};

// The DLL copied into a folder of its own beside a Sondrel.ini, removed
// again with the holder.
class DllCopy {
public:
    explicit DllCopy(const std::string& settings)
        : folder_(std::filesystem::temp_directory_path() / ("sondrel-device-" + std::to_string(GetCurrentProcessId()))) {
        std::filesystem::create_directories(folder_);
        std::filesystem::copy_file(modulePath(), path(), std::filesystem::copy_options::overwrite_existing);
        std::ofstream(folder_ / settings_names::kDefaultFile, std::ios::binary) << settings;
    }
    ~DllCopy() { std::filesystem::remove_all(folder_); }
    std::filesystem::path path() const { return folder_ / "Sondrel.dll"; }

private:
    std::filesystem::path folder_;
};

// The answers of the DLL copied beside a Sondrel.ini.
Answers askCopy(const std::string& settings) {
    const DllCopy copy(settings);
    Answers a;
    LoadedDll dll(copy.path().string());
    if (!dll.loaded() || !dll.complete()) {
        ADD_FAILURE() << "cannot load " << copy.path().string() << ": " << dll.loadError();
    } else {
        const host::Functions& api = dll.api();
        PluginInstance* instance = api.dllstartup(0, 0);
        a = {api.ChannelCount(instance), api.VolumeRange(instance), api.ChannelPeak(instance, "0", "", "", ""),
             api.SystemVolume(instance, "", ""), api.SystemMute(instance), api.HardwareFlags(instance)};
        api.dllshutdown(instance);
        EXPECT_TRUE(dll.unload());
    }
    return a;
}

std::string joined(const Answers& a) {
    std::string text;
    for (const std::string& s : a) text += (text.empty() ? "" : " | ") + s;
    return text;
}

// The module reads the named device as it reads the default one (Wine gives
// each the same volume facts), and a name nothing matches gives the answers
// of a machine without that device.
TEST_F(DeviceChoiceOnWine, TheDllAnswersForTheNamedDeviceOrForNoDevice) {
    const Answers byDefault = askCopy("");
    const Answers named = askCopy("[Sondrel]\r\nDevice=" + lowered(secondSink()) + "\r\n");
    const Answers missing = askCopy("[Sondrel]\r\nDevice=no such device\r\n");
    std::printf("default:        %s\nDevice=%s: %s\nDevice=no such device: %s\n", joined(byDefault).c_str(),
                lowered(secondSink()).c_str(), joined(named).c_str(), joined(missing).c_str());
    EXPECT_EQ(named, byDefault);
    EXPECT_NE(named.at(1), "min: 0, max: 0, incr: 0") << "no volume range was read";
    EXPECT_EQ(missing, kNoDevice);
}

// A settings file saved in the ANSI code page (Notepad's "ANSI") that names
// a device with other letters than ASCII: the module's reader and the DLL
// find that device.
TEST_F(DeviceChoiceOnWine, AnAnsiSettingsFileNamesADeviceWithOtherLetters) {
    const std::string letters = unixPathFromEnvironment("SONDREL_LETTERS_SINK");
    ASSERT_FALSE(letters.empty()) << "run-audio-case.sh names the sink";
    const Device* device = render_.named(letters);
    ASSERT_NE(device, nullptr) << "Wine does not list the sink " << letters;
    wchar_t wide[256] = {};
    ASSERT_GT(MultiByteToWideChar(CP_UTF8, 0, letters.c_str(), -1, wide, 256), 0);
    char ansi[256] = {};
    BOOL lost = FALSE;
    ASSERT_GT(WideCharToMultiByte(CP_ACP, 0, wide, -1, ansi, sizeof ansi, nullptr, &lost), 0);
    ASSERT_FALSE(lost) << "the ANSI code page " << GetACP() << " lacks the sink's letters";
    const std::string settings = std::string("[Sondrel]\r\nDevice=") + ansi + "\r\n";

    const auto file = std::filesystem::temp_directory_path() /
                      ("sondrel-ansi-" + std::to_string(GetCurrentProcessId()) + ".ini");
    std::ofstream(file, std::ios::binary) << settings;
    const std::u8string path = file.u8string();
    openAudioEndpoint(moduleSettingsIn(std::string(path.begin(), path.end()).c_str()));
    EXPECT_EQ(idOf(audioEndpoint.endpointDevice.get()), device->id);
    closeAudioEndpoint();
    std::filesystem::remove(file);

    EXPECT_NE(askCopy(settings), kNoDevice);
}

// probe diagnose on Wine's Core Audio: each load step's answer by name (Wine
// has no meter interface), the device chosen by name, and for a Device=
// that matches nothing the closest names, or the flow it belongs to.
TEST_F(DeviceChoiceOnWine, ProbeDiagnoseSaysWhichDeviceAndWhyNone) {
    struct Case {
        std::string settings;
        std::vector<std::string> lines;  // parts of the report, each on a line of its own
    };
    const std::string second = secondSink();
    const std::string typo = second.substr(0, second.size() - 2) + "xx";
    const Case cases[] = {
        {"Device=" + lowered(second),
         {"\n  6 Activate(IAudioMeterInformation)", "E_NOINTERFACE (0x80004002)\n",
          "\ndevice:     \"" + second + "\" (ID " + second_->id + "): the first active playback device whose name "
          "contains Device=" + lowered(second) + "\n",
          "\nmeter:      none: the device gives no peak meter", "\n  ChannelCount   \"0\"\n"}},
        {"Device=" + typo,
         {"\ndevice:     none: Device=" + typo + " is no device's ID and is in none of the " +
          std::to_string(render_.devices.size()) + " playback devices' names; the closest: \"" + second + "\""}},
        // Wine refuses loopback: the sink's monitor serves a capture meter.
        {"Device=" + lowered(second) + "\r\nMeter=Capture",
         {"\nmeter:      the recording device \"Monitor of " + second + "\" (no loopback here), "}},
        {"Device=Monitor of " + second,
         {"; \"Monitor of " + second + "\" is a recording device: add the line Flow=Capture\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        const DllCopy copy("[Sondrel]\r\n" + c.settings + "\r\n");
        const ProbeRun report = runProbe(windowsPathOf(copy.path().string()), "diagnose");
        std::printf("probe diagnose with %s:\n%s", c.settings.c_str(), report.out.c_str());
        EXPECT_EQ(report.code, 0u);
        for (const std::string& part : c.lines) EXPECT_NE(report.out.find(part), std::string::npos) << part;
    }
}

}  // namespace
