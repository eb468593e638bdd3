#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <chrono>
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
// Time as the follower's retries see it, moved by the tests.
std::int64_t nowMs = 0;

class FollowTest : public QueryTest {
protected:
    void SetUp() override {
        QueryTest::SetUp();
        nowMs = 0;
        follow_detail::clockMs = [] { return nowMs; };
    }
    // Loaded with following on, and the first query asked (which registers).
    void startFollowing() {
        start();
        startFollowingDefaultDevice();
        ChannelCount(instance);
    }
    void TearDown() override {
        QueryTest::TearDown();
        follow_detail::clockMs = follow_detail::steadyClockMs;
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
        platform.defaultId = L"{fake device 2}";
    }
};

}  // namespace

TEST_F(FollowTest, RegistersAtTheFirstQueryThenReadsTheDefaultAndUnregistersFirstAtUnload) {
    start();
    startFollowingDefaultDevice();
    EXPECT_FALSE(followingRegistered()) << "nothing registers while loading";
    EXPECT_EQ(countOf(platform.calls, kRegister), 0);

    platform.calls.clear();
    EXPECT_EQ(std::string(ChannelCount(instance)), "2");
    // Registered before the default is read again; the same device is kept,
    // and the record made for a new one given back.
    const std::vector<std::string> first = {
        "CoInitialize(null)", "AddRef(enumerator)", kRegister, "GetDefaultAudioEndpoint(0,0)", "GetId()",
        "GetId()", "Release(enumerator)", "Release(device)", "CoUninitialize()",
    };
    EXPECT_EQ(platform.calls, first);
    EXPECT_TRUE(followingRegistered());
    EXPECT_EQ(platform.idsOutstanding, 0);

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

    platform.defaultId = L"{fake device 2}";
    EXPECT_EQ(std::string(ChannelCount(instance)), "2");
    // The enumerator and its registration stay; the new device is opened
    // in the load order, and once it is published the old one goes in the
    // unload order.
    const std::vector<std::string> expected = {
        "CoInitialize(null)", "AddRef(enumerator)", "GetDefaultAudioEndpoint(0,0)", "GetId()", "GetId()",
        "Activate(IID_IAudioEndpointVolume,1,null)", "GetVolumeRange()",
        "Activate(IID_IAudioMeterInformation,23,null)", "GetMeteringChannelCount()",
        "Release(enumerator)", "Release(device)", "Release(meter)", "Release(volume)",
        "CoUninitialize()",
    };
    EXPECT_EQ(platform.calls, expected);

    // Following costs a query no call of its own.
    platform.calls.clear();
    EXPECT_EQ(std::string(ChannelCount(instance)), "2");
    EXPECT_TRUE(platform.calls.empty());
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
        EXPECT_EQ(countOf(platform.calls, "GetDefaultAudioEndpoint(0,0)"), c.reopens ? 1 : 0)
            << c.flow << "," << c.role;
    }
}

TEST_F(FollowTest, NewDeviceBringsItsFactsAndStartsThePeaksAndMemoryFromZero) {
    platform.meter.peaks = {1.0f, 0.5f};
    startFollowing();
    EXPECT_EQ(peak(), "100.000000");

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
    // The query that finds the loss answers from what it had; the next one
    // reads the new device.
    EXPECT_EQ(peak(), "Error");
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
    EXPECT_EQ(peak(), "Error");
    EXPECT_EQ(peak(), "Bad channel ID");
    EXPECT_EQ(std::string(ChannelCount(instance)), "0");
    EXPECT_EQ(std::string(SystemMute(instance)), "Error: can't read mute");
    EXPECT_EQ(std::string(VolumeRange(instance)), "min: 0, max: 0, incr: 0");
    EXPECT_EQ(platform.referencesHeld(), 1);  // the enumerator alone
    // Nothing to check and nothing retried before the retry is due.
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

// The default moves, but the new device cannot be opened (a server that
// takes no more clients): the device held still answers, so it stays until
// the retry opens the new one.
TEST_F(FollowTest, ADeviceThatStillAnswersStaysWhileTheNewDefaultCannotBeOpened) {
    platform.meter.peaks = {0.8f, 0.8f};
    startFollowing();
    EXPECT_EQ(peak(), "80.000000");

    platform.enumerator.defaultResult = E_NOTFOUND;
    platform.defaultId = L"{fake device 2}";
    platform.enumerator.notifyDefaultChanged(eRender, eConsole);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(peak(), "80.000000");
    EXPECT_EQ(std::string(ChannelCount(instance)), "2");
    EXPECT_EQ(std::string(SystemMute(instance)), "0");
    EXPECT_TRUE(followingRegistered());
    platform.calls.clear();
    ChannelCount(instance);
    EXPECT_EQ(countOf(platform.calls, "GetDefaultAudioEndpoint(0,0)"), 0) << "not before the retry is due";

    platform.enumerator.defaultResult = S_OK;
    makeOtherDevice();
    nowMs += kFollowRetryMs;
    EXPECT_EQ(std::string(ChannelCount(instance)), "4");
    EXPECT_EQ(peak(), "25.000000");
}

TEST_F(FollowTest, ADeviceLostAgainRightAfterItsReopeningWaitsForTheTimedRetry) {
    platform.meter.peaks = {0.5f, 0.5f};
    startFollowing();
    EXPECT_EQ(peak(), "50.000000");
    // The meter answers gone, also on the device opened in its place.
    platform.meter.peaksResult = AUDCLNT_E_DEVICE_INVALIDATED;
    platform.calls.clear();
    for (int i = 0; i < 5; ++i) EXPECT_EQ(peak(), "Error");
    EXPECT_EQ(countOf(platform.calls, kCreate), 1) << "opened again once, not on every query";

    nowMs += kFollowRetryMs - 1;
    EXPECT_EQ(peak(), "Error");
    EXPECT_EQ(countOf(platform.calls, kCreate), 1) << "not before the retry is due";
    nowMs += 1;
    platform.meter.peaksResult = S_OK;
    EXPECT_EQ(peak(), "50.000000");
    EXPECT_EQ(countOf(platform.calls, kCreate), 2);
    EXPECT_TRUE(followingRegistered());
}

TEST_F(FollowTest, VolumeAloneTellsTheLossWhenThereIsNoMeter) {
    platform.device.meterResult = E_NOINTERFACE;
    startFollowing();
    platform.heldDeviceGone = true;
    platform.calls.clear();
    EXPECT_EQ(std::string(SystemVolume(instance, "", "")), "Error: can't read volume");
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

TEST_P(FollowFailedOpen, AnswersAsWithoutThatPartAndComesBackAtTheRetryOrTheNextChange) {
    const FailedOpen& c = GetParam();
    platform.meter.peaks = {0.5f, 0.5f};
    startFollowing();
    EXPECT_EQ(peak(), "50.000000");

    // The device is lost and the reopen (enumerator and all) fails in part.
    platform.createResult = c.create;
    platform.enumerator.defaultResult = c.defaultEndpoint;
    platform.device.volumeResult = c.volume;
    platform.device.meterResult = c.meter;
    platform.defaultId = L"{fake device 2}";
    platform.heldDeviceGone = true;
    EXPECT_EQ(peak(), "Error");  // answered from the lost device, which starts the reopen
    EXPECT_EQ(std::string(ChannelCount(instance)), c.channelCount);
    EXPECT_EQ(peak(), c.peak);
    EXPECT_EQ(std::string(VolumeRange(instance)), c.range);
    EXPECT_EQ(std::string(SystemVolume(instance, "", "")), c.volumeText);
    EXPECT_EQ(std::string(HardwareFlags(instance)), c.meter == S_OK && c.defaultEndpoint == S_OK && c.create == S_OK
                                                        ? "0"
                                                        : "Error");
    // Only what the failed open obtained is held.
    EXPECT_EQ(platform.device.references() + platform.otherDevice.references(),
              SUCCEEDED(c.create) && SUCCEEDED(c.defaultEndpoint) ? 1 : 0);

    // Nothing is retried before the retry is due.
    platform.calls.clear();
    ChannelCount(instance);
    EXPECT_EQ(countOf(platform.calls, kCreate), 0);
    EXPECT_EQ(countOf(platform.calls, "GetDefaultAudioEndpoint(0,0)"), 0);

    // Everything answers again, and a third device is the default: without
    // a device or a registration the retry finds it, with both the
    // notification does.
    platform.createResult = S_OK;
    platform.enumerator.defaultResult = S_OK;
    platform.device.volumeResult = S_OK;
    platform.device.meterResult = S_OK;
    platform.defaultId = L"{fake device 3}";
    platform.enumerator.notifyDefaultChanged(eRender, eConsole);
    nowMs += kFollowRetryMs;
    EXPECT_EQ(std::string(ChannelCount(instance)), "2");
    EXPECT_EQ(peak(), "50.000000");
    EXPECT_EQ(std::string(SystemVolume(instance, "", "")), "100.0");
    EXPECT_TRUE(followingRegistered());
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
    // ends once they are all delivered, or after 30 s (no client to
    // deliver to), which fails below.
    constexpr int kNotifications = 200;
    std::atomic<bool> done{false};
    int delivered = 0;
    std::thread notifier([&] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (delivered < kNotifications && std::chrono::steady_clock::now() < until) {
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
    EXPECT_EQ(delivered, kNotifications);
    EXPECT_EQ(peak(), "50.000000");
    // The default stayed the same device: it was kept, never switched.
    EXPECT_EQ(audioEndpoint.deviceSwitches, switchesBefore);
    EXPECT_EQ(platform.idsOutstanding, 0);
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

// The default moves to another device right after any one call of the load,
// of the first query's registration and comparison, or of a reopen: the
// next queries read the new device, never the old one.
TEST_F(FollowTest, AChangeAfterAnyStepOfAnOpenIsNeverMissed) {
    // How many calls each phase makes, counted on an undisturbed run.
    std::size_t loadCalls = 0, firstCalls = 0, reopenCalls = 0;
    {
        start();
        loadCalls = platform.calls.size();
        startFollowingDefaultDevice();
        ChannelCount(instance);
        firstCalls = platform.calls.size() - loadCalls;
        const std::size_t before = platform.calls.size();
        platform.defaultId = L"{fake device 2}";
        platform.enumerator.notifyDefaultChanged(eRender, eConsole);
        ChannelCount(instance);
        reopenCalls = platform.calls.size() - before;
        dllshutdown(instance);
        instance = nullptr;
        unload();
    }
    ASSERT_GT(loadCalls + firstCalls + reopenCalls, 10u);
    const std::size_t total = loadCalls + firstCalls + reopenCalls;
    for (std::size_t step = 1; step <= total; ++step) {
        SCOPED_TRACE("change after call " + std::to_string(step));
        resetModuleState();
        platform.defaultId = L"{fake device 1}";
        platform.meter.channelCount = 2;
        platform.calls.clear();
        const bool inReopen = step > loadCalls + firstCalls;
        platform.afterCall = [&](const std::string&) {
            if (platform.calls.size() != step) return;
            // Another device with other facts becomes the default.
            platform.meter.channelCount = 6;
            platform.defaultId = L"{fake device 9}";
            platform.enumerator.notifyDefaultChanged(eRender, eConsole);
        };
        start();
        startFollowingDefaultDevice();
        ChannelCount(instance);
        if (inReopen) {
            platform.defaultId = L"{fake device 2}";
            platform.enumerator.notifyDefaultChanged(eRender, eConsole);
            ChannelCount(instance);
        }
        platform.afterCall = nullptr;
        ChannelCount(instance);
        EXPECT_EQ(std::string(ChannelCount(instance)), "6");
        EXPECT_EQ(audioEndpoint.endpointDevice.get() == &platform.device ? platform.device.id
                                                                            : platform.otherDevice.id,
                  L"{fake device 9}");
        dllshutdown(instance);
        instance = nullptr;
        unload();
        EXPECT_TRUE(platform.balanced());
    }
}

namespace {

struct ServiceOutage {
    const char* name;
    HRESULT loss;          // what the held objects answer once it has gone
    std::int64_t goneMs;   // how long it stays away; -1 for good
    bool registrationLost; // the new enumerator refuses the client at first
};

class FollowServiceOutage : public FollowTest, public ::testing::WithParamInterface<ServiceOutage> {};

}  // namespace

// The audio service stops: the held objects answer the loss, the enumerator
// finds no device while it is away, and it comes back with the device under
// a new ID. Queries every 50 ms read no device meanwhile, without waiting,
// and the device again within 2 s of the return, without a reload.
TEST_P(FollowServiceOutage, TheDeviceIsReadAgainSoonAfterTheServiceReturns) {
    const ServiceOutage& c = GetParam();
    platform.meter.peaks = {0.5f, 0.5f};
    startFollowing();
    EXPECT_EQ(peak(), "50.000000");

    platform.heldDeviceLoss = c.loss;
    platform.heldDeviceGone = true;
    platform.enumerator.defaultResult = AUDCLNT_E_SERVICE_NOT_RUNNING;
    if (c.registrationLost) platform.enumerator.registerResult = E_FAIL;
    platform.defaultId = L"{fake device after restart}";
    platform.calls.clear();
    const std::int64_t start = nowMs;
    const std::int64_t back = c.goneMs < 0 ? start + 10'000 : start + c.goneMs;
    std::int64_t readAgainAt = -1;
    for (; nowMs < start + 10'000; nowMs += 50) {
        if (c.goneMs >= 0 && nowMs >= back) {
            platform.enumerator.defaultResult = S_OK;
            platform.enumerator.registerResult = S_OK;
        }
        peak();
        const std::string count = ChannelCount(instance);
        if (nowMs < back) {
            EXPECT_EQ(count, "0") << "at " << nowMs - start << " ms";
        }
        if (count == "2" && readAgainAt < 0) readAgainAt = nowMs;
    }
    if (c.goneMs < 0) {
        EXPECT_EQ(readAgainAt, -1);
        // Tried at most once per retry interval.
        EXPECT_LE(countOf(platform.calls, "GetDefaultAudioEndpoint(0,0)"), 10'000 / kFollowRetryMs + 2);
    } else {
        ASSERT_GE(readAgainAt, back);
        EXPECT_LE(readAgainAt - back, 2'000);
        EXPECT_EQ(peak(), "50.000000");
        EXPECT_TRUE(followingRegistered());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Platform, FollowServiceOutage,
    ::testing::Values(
        ServiceOutage{"Invalidated_HalfASecond", AUDCLNT_E_DEVICE_INVALIDATED, 500, false},
        ServiceOutage{"ServiceNotRunning_FiveSeconds", AUDCLNT_E_SERVICE_NOT_RUNNING, 5'000, false},
        ServiceOutage{"Disconnected_FiveSeconds_RegistrationLost", RPC_E_DISCONNECTED, 5'000, true},
        ServiceOutage{"ServerUnavailable_ForGood", HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE), -1, false}),
    [](const auto& info) { return std::string(info.param.name); });
