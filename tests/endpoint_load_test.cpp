/*
 * Loads and closes the audio endpoint against a fake platform that records the calls it receives,
 * and checks which calls are made, what is held and what is given back. A table of cases makes one
 * step at a time fail or moves the unload to another thread; the parameterised test sets the
 * fake's results from a case, loads, compares the call log and endpoint fields, then closes and
 * compares again. The tests after it cover what outlasts a reload, the ending without releases,
 * and meters with more than eight channels. The endpoint and instance table are globals, so each
 * test must leave them closed.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/module_state.h"

namespace {

constexpr HRESULT kFail = E_FAIL;

// One run of load and unload: the results the fake gives to each step, then what must follow. A
// case names only the steps that differ, since the defaults describe a load where all succeeds.
struct LoadCase {
    const char* name;
    HRESULT coInitialize = S_OK;
    HRESULT create = S_OK;
    HRESULT defaultEndpoint = S_OK;
    HRESULT volume = S_OK;
    HRESULT meter = S_OK;
    HRESULT range = S_OK;
    HRESULT count = S_OK;
    DWORD unloadThread = 1;  // the load runs on thread 1
    // Expected afterwards:
    std::vector<std::string> loadCalls;
    // Compared as a whole list, so the order counts too: enumerator, device, meter, volume, and
    // CoUninitialize after the last release.
    std::vector<std::string> unloadCalls;
    // The state after the load, before the unload. S_FALSE counts as initialised as well, because
    // COM wants a CoUninitialize for it just as for S_OK.
    bool comInitialized;
    bool rangeRead;
    bool countRead;
};

// These texts must match the fake's log character for character. They stand above the lists below,
// which copy them while being built.
const std::string kCoInit = "CoInitialize(null)";
const std::string kCreate = "CoCreateInstance(CLSID_MMDeviceEnumerator,null,1,IID_IMMDeviceEnumerator)";
const std::string kDefault = "GetDefaultAudioEndpoint(0,0)";
const std::string kVolume = "Activate(IID_IAudioEndpointVolume,1,null)";
const std::string kRange = "GetVolumeRange()";
const std::string kMeter = "Activate(IID_IAudioMeterInformation,23,null)";
const std::string kCount = "GetMeteringChannelCount()";
const std::string kRelEnum = "Release(enumerator)";
const std::string kRelDevice = "Release(device)";
const std::string kRelMeter = "Release(meter)";
const std::string kRelVolume = "Release(volume)";
const std::string kUninit = "CoUninitialize()";

const std::vector<std::string> kAllLoad = {kCoInit, kCreate, kDefault, kVolume, kRange, kMeter, kCount};
const std::vector<std::string> kAllUnload = {kRelEnum, kRelDevice, kRelMeter, kRelVolume, kUninit};

std::vector<LoadCase> loadCases() {
    std::vector<LoadCase> cases;
    cases.push_back({.name = "AllSucceed", .loadCalls = kAllLoad, .unloadCalls = kAllUnload,
                     .comInitialized = true, .rangeRead = true, .countRead = true});
    cases.push_back({.name = "ComAlreadyInitialised", .coInitialize = S_FALSE, .loadCalls = kAllLoad,
                     .unloadCalls = kAllUnload, .comInitialized = true, .rangeRead = true, .countRead = true});
    // The load goes on after this failure and obtains everything, but the unload must not call
    // CoUninitialize for an initialisation that did not succeed. The cast is needed because the
    // unsigned literal does not fit HRESULT without narrowing, which braces forbid.
    cases.push_back({.name = "ComInitialisationFails", .coInitialize = static_cast<HRESULT>(0x80010106u),
                     .loadCalls = kAllLoad, .unloadCalls = {kRelEnum, kRelDevice, kRelMeter, kRelVolume},
                     .comInitialized = false, .rangeRead = true, .countRead = true});
    // COM counts per thread: an unload elsewhere leaves every apartment be.
    const std::vector<std::string> kReleasesOnly = {kRelEnum, kRelDevice, kRelMeter, kRelVolume};
    cases.push_back({.name = "UnloadOnAnotherThread", .unloadThread = 2, .loadCalls = kAllLoad,
                     .unloadCalls = kReleasesOnly, .comInitialized = true, .rangeRead = true, .countRead = true});
    cases.push_back({.name = "ComAlreadyInitialisedUnloadOnAnotherThread", .coInitialize = S_FALSE,
                     .unloadThread = 2, .loadCalls = kAllLoad, .unloadCalls = kReleasesOnly,
                     .comInitialized = true, .rangeRead = true, .countRead = true});
    // Without an enumerator nothing further is asked for, yet the successful CoInitialize must
    // still be balanced.
    cases.push_back({.name = "EnumeratorCreationFails", .create = REGDB_E_CLASSNOTREG,
                     .loadCalls = {kCoInit, kCreate}, .unloadCalls = {kUninit},
                     .comInitialized = true, .rangeRead = false, .countRead = false});
    cases.push_back({.name = "NoDefaultEndpoint", .defaultEndpoint = E_NOTFOUND,
                     .loadCalls = {kCoInit, kCreate, kDefault}, .unloadCalls = {kRelEnum, kUninit},
                     .comInitialized = true, .rangeRead = false, .countRead = false});
    // Volume and meter are independent: with no volume interface the range is not asked for, but
    // the meter is still activated and counted.
    cases.push_back({.name = "VolumeActivationFails", .volume = E_NOINTERFACE,
                     .loadCalls = {kCoInit, kCreate, kDefault, kVolume, kMeter, kCount},
                     .unloadCalls = {kRelEnum, kRelDevice, kRelMeter, kUninit},
                     .comInitialized = true, .rangeRead = false, .countRead = true});
    cases.push_back({.name = "MeterActivationFails", .meter = E_NOINTERFACE,
                     .loadCalls = {kCoInit, kCreate, kDefault, kVolume, kRange, kMeter},
                     .unloadCalls = {kRelEnum, kRelDevice, kRelVolume, kUninit},
                     .comInitialized = true, .rangeRead = true, .countRead = false});
    // A failing read costs only its values. The interface was obtained, so it stays held and is
    // released as usual.
    cases.push_back({.name = "VolumeRangeFails", .range = kFail, .loadCalls = kAllLoad, .unloadCalls = kAllUnload,
                     .comInitialized = true, .rangeRead = false, .countRead = true});
    cases.push_back({.name = "ChannelCountFails", .count = kFail, .loadCalls = kAllLoad, .unloadCalls = kAllUnload,
                     .comInitialized = true, .rangeRead = true, .countRead = false});
    return cases;
}

class LoadSequence : public PlatformTest, public ::testing::WithParamInterface<LoadCase> {};

}  // namespace

TEST_P(LoadSequence, CallsHoldsAndReleasesExactlyWhatItObtained) {
    const LoadCase& c = GetParam();
    platform.coInitializeResult = c.coInitialize;
    platform.createResult = c.create;
    platform.enumerator.defaultResult = c.defaultEndpoint;
    platform.device.volumeResult = c.volume;
    platform.device.meterResult = c.meter;
    platform.volume.rangeResult = c.range;
    platform.meter.countResult = c.count;
    platform.meter.channelCount = 6;
    // Fills the table with non-null junk, so that the null check after the load proves the load
    // cleared it. The pointers must never be followed.
    for (PluginInstance*& entry : instanceTable) entry = reinterpret_cast<PluginInstance*>(0x10);

    loadModule();
    EXPECT_EQ(platform.calls, c.loadCalls);
    const AudioEndpoint& e = audioEndpoint;
    EXPECT_EQ(e.comInitialized, c.comInitialized);
    // A range that was not read leaves zeros. The maximum is 0 either way, so only the minimum and
    // increment tell the two outcomes apart.
    EXPECT_EQ(e.volumeMinDb, c.rangeRead ? -65.25f : 0.0f);
    EXPECT_EQ(e.volumeMaxDb, 0.0f);
    EXPECT_EQ(e.volumeIncrementDb, c.rangeRead ? 0.03125f : 0.0f);
    EXPECT_EQ(e.meteringChannelCount, c.countRead ? 6u : 0u);
    for (PluginInstance* entry : instanceTable) EXPECT_EQ(entry, nullptr);
    // One reference to each interface obtained, none to the others.
    const bool enumerated = SUCCEEDED(c.create);
    const bool device = enumerated && SUCCEEDED(c.defaultEndpoint);
    EXPECT_EQ(platform.enumerator.references(), enumerated ? 1 : 0);
    EXPECT_EQ(platform.device.references(), device ? 1 : 0);
    EXPECT_EQ(platform.volume.references(), device && SUCCEEDED(c.volume) ? 1 : 0);
    EXPECT_EQ(platform.meter.references(), device && SUCCEEDED(c.meter) ? 1 : 0);

    platform.calls.clear();
    platform.threadId = c.unloadThread;
    closeAudioEndpoint();
    EXPECT_EQ(platform.calls, c.unloadCalls);
    // Cleared even when the unload ran on thread 2 and made no CoUninitialize call.
    EXPECT_FALSE(e.comInitialized);
    EXPECT_FALSE(e.deviceEnumerator || e.endpointDevice || e.endpointVolume || e.audioMeter);

    // A second unload finds nothing left to release.
    platform.calls.clear();
    closeAudioEndpoint();
    EXPECT_TRUE(platform.calls.empty());
}

INSTANTIATE_TEST_SUITE_P(Platform, LoadSequence, ::testing::ValuesIn(loadCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PlatformTest, UnloadAndLoadLeaveThePeakMemoryAlone) {
    platform.meter.peaks = {0.8f, 0.0f};
    load();
    PluginInstance* before = dllstartup(0, 0);
    EXPECT_STREQ(ChannelPeak(before, "0", "", "", ""), "80.000000");
    unload();
    // Facts keep their values once closed.
    EXPECT_EQ(audioEndpoint.meteringChannelCount, 2u);
    load();
    // The load empties the instance table; slot 0's next holder starts from
    // what the last one left.
    PluginInstance* after = dllstartup(0, 0);
    platform.meter.peaks = {0.0f, 0.0f};
    // The meter now reads 0, so this value comes from the 80 remembered before the reload, lowered
    // by 5 for one reading.
    EXPECT_STREQ(ChannelPeak(after, "0", "", "", ""), "75.000000");
    dllshutdown(after);
    dllshutdown(before);
}

TEST_F(PlatformTest, ProcessEndForgetsReferencesWithoutCallingThePlatform) {
    load();
    platform.calls.clear();
    abandonAudioEndpoint();
    // A Release would appear in the log, so an empty log shows that the pointers were dropped
    // without one.
    EXPECT_TRUE(platform.calls.empty());
    EXPECT_FALSE(audioEndpoint.deviceEnumerator || audioEndpoint.audioMeter);
    // The double's counts say what the system would reclaim; settle them here.
    platform.enumerator.reset();
    platform.device.reset();
    platform.volume.reset();
    platform.meter.reset();
}

TEST_F(PlatformTest, MoreThanEightMeteredChannelsAreCountedAndRead) {
    platform.meter.channelCount = 12;
    platform.meter.peaks = {0, 0, 0, 0, 0, 0, 0, 0.5f, 0.25f, 0, 0, 1.0f};
    load();
    EXPECT_EQ(audioEndpoint.meteringChannelCount, 12u);
    PluginInstance* instance = dllstartup(0, 0);
    EXPECT_EQ(std::string(ChannelPeak(instance, "7", "", "", "")), "50.000000");
    // Channel texts count from 0: "7" reads the eighth peak, 0.5, while "8" is refused although
    // the meter holds 0.25 there. The count still reports all 12.
    EXPECT_EQ(std::string(ChannelPeak(instance, "8", "", "", "")), "Only 8 channels supported");
    EXPECT_EQ(std::string(ChannelCount(instance)), "12");
    dllshutdown(instance);
}
