/*
 * Checks the module's queries when their readings come from a capture stream instead of the
 * device's meter interface. Each test scripts a fake platform, opens the module with chosen
 * settings, pushes packets of float samples and compares the answer texts. The recorded platform
 * calls and reference counts then show which interfaces were used and whether they were given
 * back. Because the stream opens at the first query that reads it, expectations about its source
 * come after a reading. Time stands still unless a test moves the clock.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "endpoint/capture_meter.h"
#include "endpoint/default_device_follower.h"
#include "tests/module_state.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// At namespace scope because the clock hook is a plain function pointer: its lambda can read this
// variable but could not capture a fixture member.
std::int64_t nowMs = 0;

ModuleSettings meterSettings(MeterChoice meter, LevelKind level = LevelKind::Peak, bool follow = false) {
    ModuleSettings s;
    s.meter = meter;
    s.level = level;
    s.followDefaultDevice = follow;
    return s;
}

// The module opened over the double with the settings given and one
// instance; the stream's clock is the test's.
class CaptureTest : public PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        nowMs = 1000;
        savedClock = captureClockMs;
        captureClockMs = [] { return nowMs; };
        platform.device.meterResult = E_NOINTERFACE;  // as under Wine
    }
    // Undoes open() in reverse: the instance first, then the following, then the endpoint. Tests
    // that close things themselves clear the pointer and the flag, so nothing is closed twice. The
    // clock is restored last, after the module has stopped using it.
    void TearDown() override {
        if (instance) dllshutdown(instance);
        if (following) stopFollowingDefaultDevice();
        if (opened) closeAudioEndpoint();
        captureClockMs = savedClock;
        PlatformTest::TearDown();
    }
    void open(const ModuleSettings& settings) {
        openAudioEndpoint(settings);
        // Set before the assertion below, so that TearDown() still closes the endpoint if no
        // instance comes back.
        opened = true;
        if (settings.followDefaultDevice) {
            startFollowingDefaultDevice();
            following = true;
        }
        instance = dllstartup(0, 0);
        ASSERT_NE(instance, nullptr);
    }
    // Channel's reading without fall-off.
    std::string peak(const char* channel = "0", const char* weighting = "") {
        return ChannelPeak(instance, channel, weighting, "1", "");
    }
    // A text that is no number, such as "Error", reads as 0 here, so tests of failures compare the
    // text itself.
    double reading(const char* channel = "0") { return std::strtod(peak(channel).c_str(), nullptr); }
    // Matches only at the start of a recorded call, so a test can name the call and leave out the
    // arguments. The log covers everything since it was last cleared.
    bool called(const std::string& prefix) const {
        return std::any_of(platform.calls.begin(), platform.calls.end(),
                           [&](const std::string& c) { return c.rfind(prefix, 0) == 0; });
    }
    PluginInstance* instance = nullptr;
    std::int64_t (*savedClock)() = nullptr;
    bool opened = false;
    bool following = false;
};

}  // namespace

TEST_F(CaptureTest, TheStreamOpensAtTheFirstQueryThatReadsItNotAtLoad) {
    open(meterSettings(MeterChoice::Capture));
    EXPECT_FALSE(called("Activate(IID_IAudioClient"));
    // One frame of two channels. The peak is the largest magnitude, so -0.25 on the right reads as
    // 25 percent.
    platform.captureClient.pushFloats(2, {0.5f, -0.25f});
    EXPECT_EQ(peak("0"), "50.000000");
    EXPECT_EQ(peak("1"), "25.000000");
    EXPECT_TRUE(called("Activate(IID_IAudioClient"));
    // Shared mode, loopback, a buffer of 2 s, then the capture service and Start.
    EXPECT_TRUE(called("Initialize(0," + std::to_string(AUDCLNT_STREAMFLAGS_LOOPBACK) + ",20000000,format)"));
    EXPECT_TRUE(called("GetService(IID_IAudioCaptureClient)"));
    EXPECT_TRUE(platform.audioClient.started);
    EXPECT_EQ(platform.activated, &platform.device);
    EXPECT_EQ(audioEndpoint.captureMeter.source(), MeterSource::loopback);
    EXPECT_EQ(std::string(ChannelCount(instance)), "2");
    EXPECT_EQ(std::string(HardwareFlags(instance)), "0");
}

TEST_F(CaptureTest, WithoutTheSettingsNoStreamIsOpened) {
    platform.device.meterResult = S_OK;
    platform.meter.peaks = {0.5f, 0.25f};
    open(ModuleSettings{});
    EXPECT_EQ(peak("0"), "50.000000");
    EXPECT_EQ(std::string(ChannelCount(instance)), "2");
    EXPECT_EQ(std::string(HardwareFlags(instance)), "0");
    EXPECT_FALSE(called("Activate(IID_IAudioClient"));
}

TEST_F(CaptureTest, TheSourceIsLoopbackElseTheDevicesMonitorOrTheRecordingDevice) {
    FakeDevice& microphone = platform.addDevice(L"{mic}", L"Microphone (Fake Audio)", eCapture);
    FakeDevice& own = platform.addDevice(L"{monitor}", L"Monitor of Speakers (Fake Audio)", eCapture);
    FakeDevice& other = platform.addDevice(L"{monitor 2}", L"Monitor of Speakers (Fake Audio) 2", eCapture);
    FakeDevice& third = platform.addDevice(L"{monitor 3}", L"Monitor of HDMI", eCapture);
    platform.captureDefault = &microphone;
    // The expected outcome of one arrangement of devices. An empty monitorName demands that no
    // name is reported, while a null one skips the check.
    struct Case {
        const char* name;
        bool loopbackRefused;
        std::vector<FakeDevice*> monitors;  // the active ones
        DeviceFlow flow;
        MeterChoice meter;
        const char* answer;
        FakeDevice* activated;
        MeterSource source;
        const wchar_t* monitorName;
    };
    // With loopback refused, the monitor named after the playback device wins, then a sole monitor
    // under another name. Two monitors without a match are ambiguous and give "Error" rather than
    // a guess. The order inside a monitor list has no effect, since the list only decides which
    // devices are active.
    const Case cases[] = {
        {"loopback", false, {&own, &other}, DeviceFlow::Render, MeterChoice::Capture, "50.000000", &platform.device,
         MeterSource::loopback, L""},
        {"its own monitor where loopback is refused", true, {&other, &own}, DeviceFlow::Render, MeterChoice::Capture,
         "50.000000", &own, MeterSource::monitor, L"Monitor of Speakers (Fake Audio)"},
        {"the one monitor there is, when none has its name", true, {&other}, DeviceFlow::Render,
         MeterChoice::Capture, "50.000000", &other, MeterSource::monitor, L"Monitor of Speakers (Fake Audio) 2"},
        {"several, none with its name", true, {&other, &third}, DeviceFlow::Render, MeterChoice::Capture, "Error",
         &platform.device, MeterSource::none, nullptr},
        {"no monitor at all", true, {}, DeviceFlow::Render, MeterChoice::Capture, "Error", &platform.device,
         MeterSource::none, nullptr},
        {"the recording device", true, {&own}, DeviceFlow::Capture, MeterChoice::Capture, "50.000000", &microphone,
         MeterSource::recording, L""},
        {"auto without a meter interface", true, {&own}, DeviceFlow::Render, MeterChoice::Auto, "50.000000", &own,
         MeterSource::monitor, L"Monitor of Speakers (Fake Audio)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform.audioClient.loopbackResult = c.loopbackRefused ? AUDCLNT_E_WRONG_ENDPOINT_TYPE : S_OK;
        for (FakeDevice* d : {&own, &other, &third})
            d->active = std::find(c.monitors.begin(), c.monitors.end(), d) != c.monitors.end();
        // The fake platform outlives each case, so packets left unread by one that failed must not
        // feed the next.
        platform.captureClient.packets.clear();
        platform.captureClient.pushFloats(2, {0.5f, 0.5f});
        ModuleSettings settings = meterSettings(c.meter);
        settings.flow = c.flow;
        open(settings);
        // This reading opens the stream, so it has to come before the checks of the activated
        // device and the source.
        EXPECT_EQ(peak(), c.answer);
        EXPECT_EQ(platform.activated, c.activated);
        EXPECT_EQ(audioEndpoint.captureMeter.source(), c.source);
        if (c.monitorName) {
            EXPECT_EQ(std::wstring(audioEndpoint.captureMeter.monitorName()), c.monitorName);
        }
        // A recording device is captured directly, so its stream must be initialized without the
        // loopback flag.
        if (c.source == MeterSource::recording) {
            EXPECT_EQ(platform.audioClient.initializedFlags, 0u);
        }
        // Everything is closed inside the loop so that the balance check covers this case alone,
        // and the pointer and flag are cleared to keep TearDown() from closing again.
        dllshutdown(instance);
        instance = nullptr;
        closeAudioEndpoint();
        opened = false;
        EXPECT_TRUE(platform.balanced()) << platform.referencesHeld();
    }
}

// A stream that meters whatever the device has leaves the device's meter
// interface alone (the stand-in would run a meter stream for it).
TEST_F(CaptureTest, TheMeterInterfaceIsAskedForOnlyWhereItMayServe) {
    platform.device.meterResult = S_OK;
    struct Case {
        ModuleSettings settings;
        bool asked;
    };
    // RMS turns the interface off even for the Endpoint choice, because a meter interface offers
    // peaks only and the level has to come from the stream.
    const Case cases[] = {{ModuleSettings{}, true},
                          {meterSettings(MeterChoice::Auto), true},
                          {meterSettings(MeterChoice::Capture), false},
                          {meterSettings(MeterChoice::Endpoint, LevelKind::Rms), false},
                          {meterSettings(MeterChoice::Auto, LevelKind::Rms), false}};
    for (const Case& c : cases) {
        // called() searches the whole log, so a request recorded in an earlier case would
        // otherwise count for this one.
        platform.calls.clear();
        platform.captureClient.pushFloats(2, {0.5f, 0.25f});
        open(c.settings);
        // No query has run yet: the interface is asked for, or left alone, during the opening
        // itself.
        EXPECT_EQ(called("Activate(IID_IAudioMeterInformation"), c.asked) << c.asked;
        dllshutdown(instance);
        instance = nullptr;
        closeAudioEndpoint();
        opened = false;
    }
}

TEST_F(CaptureTest, AutoKeepsTheMeterInterfaceWhereTheDeviceHasOne) {
    platform.device.meterResult = S_OK;
    platform.meter.peaks = {0.7f, 0.0f};
    platform.meter.hardwareMask = 1;
    open(meterSettings(MeterChoice::Auto));
    EXPECT_EQ(peak(), "70.000000");
    EXPECT_EQ(std::string(HardwareFlags(instance)), "1");
    EXPECT_FALSE(called("Activate(IID_IAudioClient"));
}

TEST_F(CaptureTest, EachFailureToOpenOrReadAnswersError) {
    struct Case {
        const char* name;
        void (*fail)(FakePlatform&);
        const char* count;  // ChannelCount's answer
    };
    // Steps that fail before the stream runs leave no channel count, hence "0". GetBuffer fails on
    // a stream that did open, so its 2 channels are still known although no peak can be read.
    const Case cases[] = {
        {"activation", [](FakePlatform& p) { p.device.clientResult = E_NOINTERFACE; }, "0"},
        {"mix format", [](FakePlatform& p) { p.audioClient.formatResult = E_FAIL; }, "0"},
        {"a format it cannot read", [](FakePlatform& p) { p.audioClient.setFormat(WAVE_FORMAT_PCM, 2, 8); }, "0"},
        {"Initialize", [](FakePlatform& p) { p.audioClient.initializeResult = AUDCLNT_E_UNSUPPORTED_FORMAT; }, "0"},
        {"GetService", [](FakePlatform& p) { p.audioClient.serviceResult = E_NOINTERFACE; }, "0"},
        {"Start", [](FakePlatform& p) { p.audioClient.startResult = E_FAIL; }, "0"},
        {"GetBuffer", [](FakePlatform& p) { p.captureClient.bufferResult = E_FAIL; }, "2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakePlatform& p = platform;
        // Puts every step back to success before breaking one, so that each case tests a single
        // failure.
        p.device.clientResult = S_OK;
        p.audioClient.setFormat(WAVE_FORMAT_IEEE_FLOAT, 2, 32);
        p.audioClient.formatResult = p.audioClient.initializeResult = S_OK;
        p.audioClient.serviceResult = p.audioClient.startResult = S_OK;
        p.captureClient.bufferResult = S_OK;
        c.fail(p);
        p.captureClient.pushFloats(2, {0.5f, 0.5f});
        open(meterSettings(MeterChoice::Capture));
        EXPECT_EQ(peak(), "Error");
        // The second query must fail like the first, whichever channel it asks for.
        EXPECT_EQ(peak("1"), "Error");
        EXPECT_EQ(std::string(ChannelCount(instance)), c.count);
        dllshutdown(instance);
        instance = nullptr;
        closeAudioEndpoint();
        opened = false;
        p.captureClient.packets.clear();
        EXPECT_TRUE(p.balanced()) << p.referencesHeld();
    }
}

TEST_F(CaptureTest, SilentPacketsAndAQuietStreamReadZeroAndADiscontinuityIsNoError) {
    open(meterSettings(MeterChoice::Capture));
    FakeCaptureClient& c = platform.captureClient;
    c.pushFloats(2, {0.8f, 0.8f});
    EXPECT_EQ(peak(), "80.000000");
    // Silent: whatever the data holds.
    c.pushFloats(2, {0.9f, 0.9f}, AUDCLNT_BUFFERFLAGS_SILENT);
    EXPECT_EQ(peak(), "0.000000");
    // Two frames of two channels: the left holds 0.4 and then 0.3, and the larger gives 40
    // percent. The flag marks a gap before the data, and the samples still count.
    c.pushFloats(2, {0.4f, 0.4f, 0.3f, 0.3f}, AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY);
    EXPECT_EQ(peak(), "40.000000");
    // No packet since: the reading stays while the stream may only be
    // between two packets, and is silence once it has been quiet too long.
    nowMs += kCaptureQuietMs;
    // The limit is inclusive: at exactly kCaptureQuietMs after the last packet the reading still
    // stands, and one millisecond more turns it into silence.
    EXPECT_EQ(peak(), "40.000000");
    nowMs += 1;
    EXPECT_EQ(peak(), "0.000000");
    // One buffer for each packet pushed; the two queries without a new packet took none.
    EXPECT_EQ(c.buffersTaken, 3);
}

TEST_F(CaptureTest, ChannelsAreTheStreamsWithinTheQueriesLimit) {
    platform.audioClient.setFormat(WAVE_FORMAT_IEEE_FLOAT, 10, 32);
    open(meterSettings(MeterChoice::Capture));
    std::vector<float> frame(10);
    // Channel n carries 0.05 * (n + 1), so each has a value of its own and channel 7 must read 40
    // percent.
    for (int i = 0; i < 10; ++i) frame[i] = 0.05f * static_cast<float>(i + 1);
    platform.captureClient.pushFloats(10, frame);
    EXPECT_EQ(std::string(ChannelCount(instance)), "10");
    EXPECT_EQ(peak("7"), "40.000000");
    // Channel 8 exists in this stream of 10 but lies past the limit of 8, so it gets a different
    // text from channel 10, which does not exist.
    EXPECT_EQ(peak("8"), "Only 8 channels supported");
    EXPECT_EQ(peak("10"), "Bad channel ID");
    EXPECT_EQ(peak("-1"), "Bad channel ID");
}

TEST_F(CaptureTest, RmsReadsTheStreamWhateverMeterSays) {
    platform.device.meterResult = S_OK;  // a meter interface that is not read
    open(meterSettings(MeterChoice::Endpoint, LevelKind::Rms));
    // 300 ms of a 0.5 sine at 1 kHz on the left, a quarter on the right.
    std::vector<float> samples;
    // 14400 frames at 48000 per second are 300 ms, or 300 whole periods of 48 samples, so no
    // partial period disturbs the RMS.
    for (int i = 0; i < 14400; ++i) {
        const auto x = static_cast<float>(std::sin(2 * kPi * 1000.0 * i / 48000.0));
        samples.push_back(0.5f * x);
        samples.push_back(0.25f * x);
    }
    platform.captureClient.pushFloats(2, samples);
    // A sine's RMS is its amplitude over the square root of 2: 0.5 gives 0.3536 and 0.25 gives
    // 0.1768, shown as percentages.
    EXPECT_NEAR(reading("0"), 35.36, 0.01);
    EXPECT_NEAR(reading("1"), 17.68, 0.01);
    // The RMS holds over the window: asking again changes nothing.
    EXPECT_NEAR(reading("0"), 35.36, 0.01);
    // Weighted by the channel's volume as the peak is.
    platform.volume.levelsDb = {-6.0f, -6.0f};
    // Weighting "1" applies the channel's -6 dB, a factor of about 0.501, so 35.36 becomes about
    // 17.72.
    EXPECT_NEAR(std::strtod(peak("0", "1").c_str(), nullptr), 35.36 * std::pow(10.0, -6.0 / 20), 0.01);
    EXPECT_FALSE(called("GetChannelsPeakValues"));
}

TEST_F(CaptureTest, ALostStreamIsALossForFollowingAndTheNewDeviceIsReadAnew) {
    open(meterSettings(MeterChoice::Capture, LevelKind::Peak, true));
    platform.captureClient.pushFloats(2, {0.5f, 0.5f});
    // This query has to come before the loss, because following is registered during a query and
    // not when the module opens.
    EXPECT_EQ(peak(), "50.000000");  // also registers
    ASSERT_TRUE(followingRegistered());
    // The query that meets the loss still answers "Error"; recovery is left to the one after it.
    platform.heldDeviceGone = true;
    EXPECT_EQ(peak(), "Error");
    // The next query's catch-up opens the device again; its stream opens
    // at its first read.
    platform.captureClient.pushFloats(2, {0.25f, 0.25f});
    nowMs += 1000;
    EXPECT_EQ(peak(), "25.000000");
    // Shows that the 25 percent came from a stream on the new device, not from the old one coming
    // back.
    EXPECT_EQ(platform.activated, &platform.otherDevice);
}

TEST_F(CaptureTest, NoDeviceHasNoChannelAsWithoutTheStream) {
    platform.enumerator.defaultResult = E_NOTFOUND;
    open(meterSettings(MeterChoice::Capture));
    // Without a device there are no channels, so even channel 0 is a bad ID rather than a failed
    // reading. HardwareFlags has no channel to reject and answers "Error".
    EXPECT_EQ(peak(), "Bad channel ID");
    EXPECT_EQ(std::string(ChannelCount(instance)), "0");
    EXPECT_EQ(std::string(HardwareFlags(instance)), "Error");
}

TEST_F(CaptureTest, TheStreamEndsWithTheLastInstanceAndOpensAgainWithANewOne) {
    open(meterSettings(MeterChoice::Capture));
    PluginInstance* second = dllstartup(0, 0);
    platform.captureClient.pushFloats(2, {0.5f, 0.5f});
    EXPECT_EQ(peak(), "50.000000");
    dllshutdown(second);
    // The stream is shared by the instances, so shutting down one of two must leave it open.
    EXPECT_EQ(platform.audioClient.references(), 1);  // one instance is left
    dllshutdown(instance);
    instance = nullptr;
    // Ended on the host's thread, not at unload.
    EXPECT_EQ(platform.audioClient.references(), 0);
    // Checked while the endpoint is still open, since TearDown() closes it only later. The release
    // therefore comes from the last dllshutdown().
    EXPECT_EQ(platform.captureClient.references(), 0);
    EXPECT_FALSE(platform.audioClient.started);
    // The endpoint was not reopened: a new instance is enough for the next reading to start a
    // fresh stream.
    instance = dllstartup(0, 0);
    platform.captureClient.pushFloats(2, {0.25f, 0.25f});
    EXPECT_EQ(peak(), "25.000000");
}
