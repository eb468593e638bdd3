#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "endpoint/default_device_follower.h"
#include "tests/module_state.h"

namespace {

const std::string kRegister = "RegisterEndpointNotificationCallback()";
const std::string kUnregister = "UnregisterEndpointNotificationCallback()";
const std::string kCreate = "CoCreateInstance(CLSID_MMDeviceEnumerator,null,1,IID_IMMDeviceEnumerator)";

std::ptrdiff_t countOf(const std::vector<std::string>& calls, const std::string& call) {
    return std::count(calls.begin(), calls.end(), call);
}

// A loaded module that follows the default device, with one instance.
class FollowTest : public QueryTest {
protected:
    void startFollowing() {
        start();
        startFollowingDefaultDevice();
    }
    void TearDown() override {
        QueryTest::TearDown();
        // Every test leaves the module unloaded, so following is off again.
        EXPECT_FALSE(followingDefaultDevice());
    }
    std::string peak(const char* channel = "0") { return ChannelPeak(instance, channel, "", "", ""); }
    // A different device behind the same double: other facts, other peaks.
    void makeOtherDevice() {
        platform.meter.channelCount = 4;
        platform.meter.peaks = {0.25f, 0.0f, 0.0f, 0.0f};
        platform.volume.minDb = -40.0f;
        platform.volume.incrementDb = 0.5f;
    }
};

}  // namespace

TEST_F(FollowTest, RegistersAtLoadAndUnregistersBeforeAnythingIsReleased) {
    startFollowing();
    EXPECT_TRUE(followingRegistered());
    EXPECT_NE(platform.enumerator.registeredClient(), nullptr);
    EXPECT_EQ(platform.calls.back(), kRegister);

    platform.calls.clear();
    unload();
    const std::vector<std::string> expected = {kUnregister,        "Release(enumerator)", "Release(device)",
                                               "Release(meter)",   "Release(volume)",     "CoUninitialize()"};
    EXPECT_EQ(platform.calls, expected);
}

TEST_F(FollowTest, WithoutTheSettingNothingRegistersAndNothingReopens) {
    start();
    platform.meter.peaks = {0.5f, 0.5f};
    EXPECT_EQ(peak(), "50.000000");
    EXPECT_FALSE(platform.enumerator.notifyDefaultChanged(eRender, eConsole));
    platform.heldDeviceGone = true;
    EXPECT_EQ(peak(), "Error");
    EXPECT_EQ(std::string(ChannelCount(instance)), "2");
    EXPECT_EQ(countOf(platform.calls, kRegister), 0);
    EXPECT_EQ(countOf(platform.calls, kCreate), 1);
    EXPECT_EQ(countOf(platform.calls, "GetMeteringChannelCount()"), 1);  // only the load's
}

TEST_F(FollowTest, DefaultChangeReopensAtTheNextQueryInTheLoadAndUnloadOrder) {
    startFollowing();
    platform.calls.clear();
    ASSERT_TRUE(platform.enumerator.notifyDefaultChanged(eRender, eConsole));
    EXPECT_TRUE(platform.calls.empty()) << "the notification itself calls nothing";

    EXPECT_EQ(std::string(ChannelCount(instance)), "2");
    const std::vector<std::string> expected = {
        kUnregister,
        "Release(enumerator)", "Release(device)", "Release(meter)", "Release(volume)",
        "CoInitialize(null)", kCreate, "GetDefaultAudioEndpoint(0,0)",
        "Activate(IID_IAudioEndpointVolume,1,null)", "GetVolumeRange()",
        "Activate(IID_IAudioMeterInformation,23,null)", "GetMeteringChannelCount()",
        kRegister, "CoUninitialize()",
    };
    EXPECT_EQ(platform.calls, expected);

    // Once reopened, a query only checks that the device is still there.
    platform.calls.clear();
    EXPECT_EQ(std::string(ChannelCount(instance)), "2");
    EXPECT_EQ(platform.calls, std::vector<std::string>{"GetMeteringChannelCount()"});
}

TEST_F(FollowTest, OnlyTheConsoleRenderDefaultCounts) {
    startFollowing();
    struct Case {
        EDataFlow flow;
        ERole role;
        bool reopens;
    };
    for (const Case c : {Case{eCapture, eConsole, false}, Case{eRender, eMultimedia, false},
                         Case{eRender, eCommunications, false}, Case{eAll, eConsole, false},
                         Case{eRender, eConsole, true}}) {
        platform.calls.clear();
        platform.enumerator.notifyDefaultChanged(c.flow, c.role);
        ChannelCount(instance);
        EXPECT_EQ(countOf(platform.calls, kCreate), c.reopens ? 1 : 0) << c.flow << "," << c.role;
    }
}

TEST_F(FollowTest, NewDeviceBringsItsFactsAndStartsThePeaksAndMemoryFromZero) {
    platform.meter.peaks = {1.0f, 0.5f};
    startFollowing();
    EXPECT_EQ(peak(), "100.000000");
    EXPECT_EQ(channelPeaks[1], 0.5f);

    makeOtherDevice();
    platform.enumerator.notifyDefaultChanged(eRender, eConsole);
    EXPECT_EQ(std::string(ChannelCount(instance)), "4");
    EXPECT_EQ(std::string(VolumeRange(instance)), "min: -40, max: 0, incr: 0.5");
    // Without the switch the old memory would show 95.000000.
    EXPECT_EQ(peak(), "25.000000");
}

TEST_F(FollowTest, InvalidatedDeviceReopensWithoutANotification) {
    platform.enumerator.registerResult = E_NOTIMPL;  // an enumerator that takes no client
    platform.meter.peaks = {0.8f, 0.8f};
    startFollowing();
    EXPECT_FALSE(followingRegistered());
    EXPECT_EQ(peak(), "80.000000");

    // The device is unplugged and the system's default is another one.
    platform.heldDeviceGone = true;
    makeOtherDevice();
    platform.calls.clear();
    EXPECT_EQ(peak(), "25.000000");
    EXPECT_EQ(countOf(platform.calls, kCreate), 1);
    EXPECT_EQ(std::string(ChannelCount(instance)), "4");
}

TEST_F(FollowTest, RemovedDeviceWithNoOtherAnswersAsNoDeviceUntilTheNextChange) {
    platform.meter.peaks = {0.8f, 0.8f};
    startFollowing();
    EXPECT_EQ(peak(), "80.000000");

    platform.heldDeviceGone = true;
    platform.enumerator.defaultResult = E_NOTFOUND;
    EXPECT_EQ(peak(), "Bad channel ID");
    EXPECT_EQ(std::string(ChannelCount(instance)), "0");
    EXPECT_EQ(std::string(SystemMute(instance)), "Error: can't read mute");
    EXPECT_EQ(std::string(VolumeRange(instance)), "min: 0, max: 0, incr: 0");
    EXPECT_EQ(platform.referencesHeld(), 1);  // the enumerator alone
    // Nothing to check and nothing retried while there is no device.
    platform.calls.clear();
    ChannelCount(instance);
    EXPECT_TRUE(platform.calls.empty());

    // A device is plugged in and becomes the default.
    platform.enumerator.defaultResult = S_OK;
    makeOtherDevice();
    platform.enumerator.notifyDefaultChanged(eRender, eConsole);
    EXPECT_EQ(peak(), "25.000000");
    EXPECT_EQ(std::string(SystemMute(instance)), "0");
}

TEST_F(FollowTest, ADeviceGoneAgainRightAfterItsReopeningWaitsForTheNextChange) {
    platform.meter.peaks = {0.5f, 0.5f};
    startFollowing();
    EXPECT_EQ(peak(), "50.000000");
    // The meter answers gone, also on the device opened in its place.
    platform.meter.countResult = AUDCLNT_E_DEVICE_INVALIDATED;
    platform.calls.clear();
    for (int i = 0; i < 5; ++i) EXPECT_EQ(peak(), "Bad channel ID");
    EXPECT_EQ(countOf(platform.calls, kCreate), 1) << "opened again once, not on every query";

    platform.meter.countResult = S_OK;
    platform.enumerator.notifyDefaultChanged(eRender, eConsole);
    EXPECT_EQ(peak(), "50.000000");
    // Checking again: a later loss reopens once more.
    platform.heldDeviceGone = true;
    platform.calls.clear();
    EXPECT_EQ(peak(), "50.000000");
    EXPECT_EQ(countOf(platform.calls, kCreate), 1);
}

TEST_F(FollowTest, VolumeAloneIsCheckedWhenThereIsNoMeter) {
    platform.device.meterResult = E_NOINTERFACE;
    startFollowing();
    platform.heldDeviceGone = true;
    platform.calls.clear();
    SystemVolume(instance, "", "");
    EXPECT_EQ(countOf(platform.calls, kCreate), 1);
}

namespace {

struct FailedOpen {
    const char* name;
    HRESULT create = S_OK;
    HRESULT defaultEndpoint = S_OK;
    HRESULT volume = S_OK;
    HRESULT meter = S_OK;
    const char* channelCount;
    const char* peak;
    const char* range;
    const char* volumeText;
};

class FollowFailedOpen : public FollowTest, public ::testing::WithParamInterface<FailedOpen> {};

}  // namespace

TEST_P(FollowFailedOpen, AnswersAsWithoutThatPartAndComesBackAtTheNextChange) {
    const FailedOpen& c = GetParam();
    platform.meter.peaks = {0.5f, 0.5f};
    startFollowing();
    EXPECT_EQ(peak(), "50.000000");

    platform.createResult = c.create;
    platform.enumerator.defaultResult = c.defaultEndpoint;
    platform.device.volumeResult = c.volume;
    platform.device.meterResult = c.meter;
    platform.enumerator.notifyDefaultChanged(eRender, eConsole);
    EXPECT_EQ(std::string(ChannelCount(instance)), c.channelCount);
    EXPECT_EQ(peak(), c.peak);
    EXPECT_EQ(std::string(VolumeRange(instance)), c.range);
    EXPECT_EQ(std::string(SystemVolume(instance, "", "")), c.volumeText);
    EXPECT_EQ(std::string(HardwareFlags(instance)), c.meter == S_OK && c.defaultEndpoint == S_OK && c.create == S_OK
                                                        ? "0"
                                                        : "Error");
    // Only what the failed open obtained is held.
    EXPECT_EQ(platform.device.references(), SUCCEEDED(c.create) && SUCCEEDED(c.defaultEndpoint) ? 1 : 0);

    // Nothing is retried until the default changes again.
    platform.calls.clear();
    ChannelCount(instance);
    EXPECT_EQ(countOf(platform.calls, kCreate), 0);

    platform.createResult = S_OK;
    platform.enumerator.defaultResult = S_OK;
    platform.device.volumeResult = S_OK;
    platform.device.meterResult = S_OK;
    // Without an enumerator no client is registered: nothing says that the
    // default changed, and the queries keep the answers of no device.
    const bool delivered = platform.enumerator.notifyDefaultChanged(eRender, eConsole);
    EXPECT_EQ(delivered, SUCCEEDED(c.create));
    EXPECT_EQ(std::string(ChannelCount(instance)), delivered ? "2" : "0");
    EXPECT_EQ(peak(), delivered ? "50.000000" : "Bad channel ID");
}

INSTANTIATE_TEST_SUITE_P(
    Platform, FollowFailedOpen,
    ::testing::Values(
        FailedOpen{.name = "NoEnumerator", .create = REGDB_E_CLASSNOTREG, .channelCount = "0",
                   .peak = "Bad channel ID", .range = "min: 0, max: 0, incr: 0",
                   .volumeText = "Error: can't read volume"},
        FailedOpen{.name = "NoDefaultDevice", .defaultEndpoint = E_NOTFOUND, .channelCount = "0",
                   .peak = "Bad channel ID", .range = "min: 0, max: 0, incr: 0",
                   .volumeText = "Error: can't read volume"},
        FailedOpen{.name = "NoVolume", .volume = E_NOINTERFACE, .channelCount = "2", .peak = "50.000000",
                   .range = "min: 0, max: 0, incr: 0", .volumeText = "Error: can't read volume"},
        FailedOpen{.name = "NoMeter", .meter = E_NOINTERFACE, .channelCount = "0", .peak = "Bad channel ID",
                   .range = "min: -65.25, max: 0, incr: 0.03125", .volumeText = "100.0"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FollowTest, NotificationsFromAnotherThreadDuringQueries) {
    platform.recording = false;
    platform.meter.peaks = {0.5f, 0.5f};
    startFollowing();
    // The notifier delivers its notifications while the queries run; it
    // ends on its own once they are all delivered.
    constexpr int kNotifications = 200;
    std::atomic<bool> done{false};
    std::thread notifier([&] {
        for (int delivered = 0; delivered < kNotifications;) {
            if (platform.enumerator.notifyDefaultChanged(eRender, eConsole)) ++delivered;
            std::this_thread::yield();
        }
        done = true;
    });
    const std::uint32_t switchesBefore = audioEndpoint.deviceSwitches;
    while (!done.load()) {
        EXPECT_EQ(peak(), "50.000000");
        EXPECT_EQ(std::string(ChannelCount(instance)), "2");
    }
    notifier.join();
    EXPECT_EQ(peak(), "50.000000");
    EXPECT_GT(audioEndpoint.deviceSwitches, switchesBefore);
    // Each reopen held one reference to each interface, never more.
    EXPECT_EQ(platform.referencesHeld(), 4);
}

TEST_F(FollowTest, ProcessEndForgetsTheRegistrationWithoutCallingThePlatform) {
    startFollowing();
    platform.calls.clear();
    abandonModule();
    EXPECT_TRUE(platform.calls.empty());
    EXPECT_FALSE(followingDefaultDevice());
    // What the system would reclaim, settled here.
    dllshutdown(instance);
    instance = nullptr;
    platform.enumerator.UnregisterEndpointNotificationCallback(platform.enumerator.registeredClient());
    platform.enumerator.reset();
    platform.device.reset();
    platform.volume.reset();
    platform.meter.reset();
    unload();
}
