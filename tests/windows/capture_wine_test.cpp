// The meter read from a capture stream on Wine's real Core Audio, against
// the private PulseAudio server the running script started (whose folder,
// script and second sink it names in SONDREL_SERVER_DIR, SONDREL_PULSE_PRIVATE
// and SONDREL_SECOND_SINK). Wine has no meter interface and no loopback, so
// the stream is the sink's "Monitor of" recording device. Tones are played
// into the server by pacat on the Unix side, started through Wine, which
// runs a Unix program given by its path. The module's own code is linked
// in, to open the endpoint with the settings and see which source serves.
#include <gtest/gtest.h>

#include <windows.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "endpoint/audio_endpoint.h"
#include "endpoint/default_device_follower.h"
#include "module_under_test.h"
#include "platform/com_ref.h"
#include "platform/module_settings.h"
#include "plugin/exports.h"

namespace {

using namespace sondrel_test;

std::string serverDir() { return unixPathFromEnvironment("SONDREL_SERVER_DIR"); }

// The folder for the test's own files, on the Unix side: the running
// script's, which it removes however the run ends.
std::string scratch() { return unixPathFromEnvironment("SONDREL_SCRATCH"); }

// A Unix path that may not exist yet, as Windows names it: its folder's
// name, and the file's.
std::string windowsFileOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return windowsPathOf(path.substr(0, slash)) + "\\" + path.substr(slash + 1);
}

// Runs a shell script on the Unix side and waits, up to timeoutMs, until it
// has ended (Wine starts a Unix program but gives no exit status: the script
// leaves a mark when it is done).
bool shell(const std::string& script, DWORD timeoutMs = 30000) {
    static int count = 0;
    const std::string stem = scratch() + "/sondrel-capture-" + std::to_string(GetCurrentProcessId()) + "-" +
                             std::to_string(++count);
    const std::string file = stem + ".sh", done = stem + ".done";
    std::ofstream(windowsFileOf(file), std::ios::binary) << script << "\ntouch '" << done << "'\n";
    STARTUPINFOA start{};
    start.cb = sizeof start;
    PROCESS_INFORMATION process{};
    std::string command = "/bin/sh \"" + file + "\"";
    if (!CreateProcessA("Z:\\bin\\sh", command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &start,
                        &process)) {
        std::printf("cannot start /bin/sh: %lu\n", GetLastError());
        return false;
    }
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    const std::string mark = windowsFileOf(done);
    bool ended = false;
    for (DWORD waited = 0; waited < timeoutMs && !ended; waited += 20) {
        ended = GetFileAttributesA(mark.c_str()) != INVALID_FILE_ATTRIBUTES;
        if (!ended) Sleep(20);
    }
    if (!ended) std::printf("%s did not end (no %s)\n", file.c_str(), mark.c_str());
    DeleteFileA(mark.c_str());
    DeleteFileA(windowsFileOf(file).c_str());
    return ended;
}

// A tone played into the server's default sink until stopped: channel 1 at
// left, channel 2 at right amplitude, 1 kHz, as 32-bit float, for 30 s.
// pacat plays it from a file (fed from a pipe, a pacat started through
// Wine stays connected but plays nothing).
class Tone {
public:
    Tone(double left, double right) {
        const std::string stem = scratch() + "/tone-" + std::to_string(++count_);
        pidFile_ = stem + ".pid";
        char levels[64];
        std::snprintf(levels, sizeof levels, "remix 1v%.4f 2v%.4f", left, right);
        started_ = shell("sox -n -r 48000 -c 2 -b 32 -e floating-point -t raw '" + stem +
                         ".raw' synth 30 sine 1000 sine 1000 " + levels +
                         "\nsetsid pacat --rate=48000 --channels=2 --format=float32le --latency-msec=20 '" + stem +
                         ".raw' </dev/null >/dev/null 2>&1 &\necho $! > '" + pidFile_ + "'");
    }
    ~Tone() { stop(); }
    void stop() {
        if (started_) shell("kill -TERM $(cat '" + pidFile_ + "') 2>/dev/null; rm -f '" + pidFile_ + "'");
        started_ = false;
    }
    bool started() const { return started_; }

private:
    static inline int count_ = 0;
    std::string pidFile_;
    bool started_ = false;
};

// The linked-in module opened with the settings, with one instance.
class CaptureOnWine : public ::testing::Test {
protected:
    void SetUp() override {
        if (serverDir().empty() || scratch().empty()) GTEST_SKIP() << "run by the private-server script";
    }
    void TearDown() override { close(); }
    // The test sink by its name (Wine's default device, "PulseAudio", has
    // no monitor of its own name), or with device null the default.
    void open(MeterChoice meter, LevelKind level = LevelKind::Peak, bool follow = false,
              const char* device = std::getenv("SONDREL_TEST_SINK")) {
        ModuleSettings s;
        if (device) s.device = device;
        s.meter = meter;
        s.level = level;
        s.followDefaultDevice = follow;
        openAudioEndpoint(s);
        if (follow) startFollowingDefaultDevice();
        following_ = follow;
        instance_ = dllstartup(0, 0);
    }
    void close() {
        if (!instance_) return;
        dllshutdown(instance_);
        instance_ = nullptr;
        if (following_) stopFollowingDefaultDevice();
        closeAudioEndpoint();
    }
    std::string peak(const char* channel = "0") { return ChannelPeak(instance_, channel, "", "1", ""); }
    // Polls every 10 ms, up to timeoutMs, until the channel reads within
    // tolerance of value; answers the last reading.
    std::string waitFor(const char* channel, double value, double tolerance = 0.1, DWORD timeoutMs = 10000) {
        std::string text;
        for (DWORD waited = 0; waited < timeoutMs; waited += 10) {
            text = peak(channel);
            char* end = nullptr;
            const double v = std::strtod(text.c_str(), &end);
            if (end != text.c_str() && std::fabs(v - value) <= tolerance) return text;
            Sleep(10);
        }
        return text;
    }
    static bool reads(const std::string& text, double value, double tolerance = 0.1) {
        char* end = nullptr;
        const double v = std::strtod(text.c_str(), &end);
        return end != text.c_str() && std::fabs(v - value) <= tolerance;
    }

    PluginInstance* instance_ = nullptr;
    bool following_ = false;
};

}  // namespace

TEST_F(CaptureOnWine, ASteadyToneReadsItsPeakFromTheSinksMonitor) {
    Tone tone(0.5, 0.25);
    ASSERT_TRUE(tone.started());
    open(MeterChoice::Capture);
    const std::string left = waitFor("0", 50.0);
    EXPECT_TRUE(reads(left, 50.0)) << left;
    const std::string right = waitFor("1", 25.0);
    EXPECT_TRUE(reads(right, 25.0)) << right;
    const CaptureMeter& meter = publishedEndpoint().captureMeter;
    EXPECT_EQ(meter.source(), MeterSource::monitor);
    std::printf("source: %s %ls; readings %s | %s\n", meter.source() == MeterSource::monitor ? "monitor" : "other",
                meter.monitorName(), left.c_str(), right.c_str());
    EXPECT_EQ(std::string(ChannelCount(instance_)), "2");
    EXPECT_EQ(std::string(HardwareFlags(instance_)), "0");
    // Read again and again, the steady tone stays where it is.
    for (int i = 0; i < 50; ++i) {
        EXPECT_TRUE(reads(peak("0"), 50.0)) << "read " << i;
        Sleep(5);
    }
}

TEST_F(CaptureOnWine, AutoReadsTheStreamWhereWineHasNoMeterInterface) {
    Tone tone(0.5, 0.25);
    open(MeterChoice::Auto);
    EXPECT_FALSE(publishedEndpoint().audioMeter);
    const std::string left = waitFor("0", 50.0);
    EXPECT_TRUE(reads(left, 50.0)) << left;
}

TEST_F(CaptureOnWine, TheRmsOfASteadyToneIsItsAmplitudeOverRootTwo) {
    Tone tone(0.5, 0.25);
    open(MeterChoice::Endpoint, LevelKind::Rms);
    const std::string left = waitFor("0", 35.36);
    const std::string right = waitFor("1", 17.68);
    std::printf("RMS readings %s | %s\n", left.c_str(), right.c_str());
    EXPECT_TRUE(reads(left, 35.36)) << left;
    EXPECT_TRUE(reads(right, 17.68)) << right;
}

TEST_F(CaptureOnWine, AToneThatStartsAfterTheLoadIsReadAndSilenceReadsZeroAfterTheWindow) {
    open(MeterChoice::Endpoint, LevelKind::Rms);
    EXPECT_TRUE(reads(peak("0"), 0.0, 0.001)) << peak("0");
    {
        Tone tone(0.5, 0.5);
        const std::string left = waitFor("0", 35.36);
        EXPECT_TRUE(reads(left, 35.36)) << left;
    }
    // The tone stopped: once a window (300 ms) has passed, 0.
    const DWORD stopped = GetTickCount();
    const std::string quiet = waitFor("0", 0.0, 0.001);
    EXPECT_TRUE(reads(quiet, 0.0, 0.001)) << quiet;
    std::printf("silence read after %lu ms\n", static_cast<unsigned long>(GetTickCount() - stopped));
}

TEST_F(CaptureOnWine, TheServerStoppedAndBackGivesTheErrorTextsThenReadingsAgain) {
    const std::string script = unixPathFromEnvironment("SONDREL_PULSE_PRIVATE");
    ASSERT_FALSE(script.empty());
    open(MeterChoice::Capture, LevelKind::Peak, true);
    {
        Tone tone(0.5, 0.5);
        ASSERT_TRUE(reads(waitFor("0", 50.0), 50.0));
    }
    ASSERT_TRUE(shell("pid=$('" + script + "' pid '" + serverDir() +
                      "'); kill -9 $pid; while [ -r /proc/$pid/stat ] && ! grep -q '^[0-9]* ([^)]*) Z' /proc/$pid/stat; do sleep 0.05; done"));
    std::string during;
    for (int i = 0; i < 300; ++i) {
        during = peak("0");
        if (during == "Error" || during == "Bad channel ID") break;
        Sleep(10);
    }
    std::printf("with the server gone: %s\n", during.c_str());
    EXPECT_TRUE(during == "Error" || during == "Bad channel ID") << during;
    ASSERT_TRUE(shell("'" + script + "' restart '" + serverDir() + "'"));
    Tone tone(0.5, 0.5);
    const std::string back = waitFor("0", 50.0, 0.1, 20000);
    std::printf("with the server back: %s\n", back.c_str());
    EXPECT_TRUE(reads(back, 50.0)) << back;
}

// Wine's default device "PulseAudio" plays to the server's default sink; no
// monitor has its name, and with two sinks (Wine lists the devices once per
// process) which monitor is the default's is unknown: no reading, rather
// than another sink's.
TEST_F(CaptureOnWine, TheDefaultDeviceAmongTwoSinksHasNoMonitorToRead) {
    Tone tone(0.5, 0.25);
    open(MeterChoice::Capture, LevelKind::Peak, false, nullptr);
    EXPECT_EQ(peak(), "Error");
    EXPECT_EQ(publishedEndpoint().captureMeter.source(), MeterSource::none);
}

// The built DLL with Meter=Auto in the settings file beside it: the level
// meter where Wine has none.
TEST_F(CaptureOnWine, TheDllWithMeterAutoBesideItReadsTheTone) {
    Tone tone(0.5, 0.25);
    const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                         ("sondrel-capture-" + std::to_string(GetCurrentProcessId()));
    std::filesystem::create_directories(folder);
    const std::filesystem::path copy = folder / "Sondrel.dll";
    std::filesystem::copy_file(modulePath(), copy, std::filesystem::copy_options::overwrite_existing);
    std::ofstream(folder / settings_names::kDefaultFile, std::ios::binary)
        << "[Sondrel]\r\nMeter=Auto\r\nDevice=" << std::getenv("SONDREL_TEST_SINK") << "\r\n";
    {
        LoadedDll dll(copy.string());
        ASSERT_TRUE(dll.loaded() && dll.complete()) << dll.loadError();
        const host::Functions& api = dll.api();
        PluginInstance* instance = api.dllstartup(0, 0);
        std::string left;
        for (int i = 0; i < 1000 && !reads(left, 50.0); ++i, Sleep(10)) left = api.ChannelPeak(instance, "0", "", "1", "");
        EXPECT_TRUE(reads(left, 50.0)) << left;
        EXPECT_TRUE(reads(api.ChannelPeak(instance, "1", "", "1", ""), 25.0));
        EXPECT_EQ(std::string(api.ChannelCount(instance)), "2");
        EXPECT_EQ(std::string(api.HardwareFlags(instance)), "0");
        api.dllshutdown(instance);
        EXPECT_TRUE(dll.unload());
    }
    std::filesystem::remove_all(folder);
}

namespace {

// Counts what Wine's enumerator tells its notification clients.
class CountingClient final : public IMMNotificationClient {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (iid != __uuidof(IUnknown) && iid != __uuidof(IMMNotificationClient)) return E_NOINTERFACE;
        *object = static_cast<IMMNotificationClient*>(this);
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow, ERole, LPCWSTR) override { return count(); }
    HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR, DWORD) override { return count(); }
    HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR) override { return count(); }
    HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR) override { return count(); }
    HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR, const PROPERTYKEY) override { return count(); }
    LONG told() const { return told_; }

private:
    HRESULT count() {
        InterlockedIncrement(&told_);
        return S_OK;
    }
    LONG told_ = 0;
};

// The playback devices a new enumerator of this process lists (their IDs),
// and the default's ID last.
std::vector<std::wstring> playbackDevices() {
    std::vector<std::wstring> ids;
    ComRef<IMMDeviceEnumerator> enumerator;
    if (FAILED(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_INPROC_SERVER,
                                __uuidof(IMMDeviceEnumerator), enumerator.putVoid())))
        return ids;
    ComRef<IMMDeviceCollection> devices;
    UINT count = 0;
    if (SUCCEEDED(enumerator->EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE, devices.put())))
        devices->GetCount(&count);
    auto idOf = [](IMMDevice* device) {
        LPWSTR id = nullptr;
        std::wstring text = device && SUCCEEDED(device->GetId(&id)) ? id : L"?";
        CoTaskMemFree(id);
        return text;
    };
    for (UINT i = 0; i < count; ++i) {
        ComRef<IMMDevice> device;
        if (SUCCEEDED(devices->Item(i, device.put()))) ids.push_back(idOf(device.get()));
    }
    ComRef<IMMDevice> standard;
    enumerator->GetDefaultAudioEndpoint(eRender, eConsole, standard.put());
    ids.push_back(L"default " + idOf(standard.get()));
    return ids;
}

}  // namespace

// The default moving, with following: natively the module follows it (the
// live tests of each server kind). Under Wine 8 it cannot: Wine lists its
// devices once per process and tells its notification clients nothing, so
// neither a new default sink nor a new sink is ever seen by a module that
// is loaded. This shows it on the private server, and fails once a Wine
// does tell, so that the row can then be tested here too.
TEST_F(CaptureOnWine, TheDefaultMovingCannotBeSeenUnderWine) {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    {
        ComRef<IMMDeviceEnumerator> enumerator;
        ASSERT_TRUE(SUCCEEDED(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_INPROC_SERVER,
                                               __uuidof(IMMDeviceEnumerator), enumerator.putVoid())));
        CountingClient client;
        ASSERT_EQ(enumerator->RegisterEndpointNotificationCallback(&client), S_OK);
        const std::vector<std::wstring> before = playbackDevices();
        ASSERT_GE(before.size(), 2u);
        // A new sink on the server, made its default.
        const std::string stem = scratch() + "/moved";
        ASSERT_TRUE(shell("pactl get-default-sink > '" + stem + ".old'\n"
                          "pactl load-module module-null-sink sink_name=movedsink "
                          "sink_properties=device.description=Sondrel-moved-sink > '" + stem + ".module'\n"
                          "pactl set-default-sink movedsink\npactl get-default-sink > '" + stem + ".now'"));
        std::string now;
        std::ifstream(windowsFileOf(stem + ".now")) >> now;
        EXPECT_EQ(now, "movedsink") << "the server's default did not move";
        // Three seconds for Wine to tell, or to list the new sink.
        std::vector<std::wstring> after = before;
        for (int waited = 0; waited < 3000 && client.told() == 0 && after == before; waited += 100) {
            Sleep(100);
            after = playbackDevices();
        }
        EXPECT_EQ(client.told(), 0) << "Wine told of a change: the default moving can be followed here";
        EXPECT_EQ(after, before) << "Wine lists the new sink or default: the default moving can be followed here";
        std::printf("Wine 8: %ld notifications and %s device list in this process after the server's default moved "
                    "to a new sink: a loaded module cannot follow the default here\n",
                    static_cast<long>(client.told()), after == before ? "the same" : "a new");
        enumerator->UnregisterEndpointNotificationCallback(&client);
        EXPECT_TRUE(shell("pactl set-default-sink \"$(cat '" + stem + ".old')\"\n"
                          "pactl unload-module \"$(cat '" + stem + ".module')\"\nrm -f '" + stem + "'.*"));
    }
    CoUninitialize();
}
