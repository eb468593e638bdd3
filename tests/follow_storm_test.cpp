// Queries from eight threads, each on an instance of its own, while the
// default device moves a thousand times as fast as it can, over a double
// whose objects are freed at their last release (so that a query reading a
// released device shows under the sanitizers). The catch-ups run on the
// module's own helper thread, as they do in use.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "endpoint/audio_endpoint.h"
#include "endpoint/default_device_follower.h"
#include "module/module_lifetime.h"
#include "platform/com_library.h"
#include "plugin/exports.h"
#include "plugin/instance.h"
#include "queries/channel_peak.h"

namespace {

// Raised by each constructor and lowered by each destructor of the counted doubles; a test that
// ends above zero has leaked a reference.
std::atomic<int> objectsAlive{0};
// The default device: its number picks its ID and its channel count.
std::atomic<int> defaultNumber{0};
// Numbers 0, 1 and 2 give 2, 3 and 4 channels, so the channel count alone tells which device an
// answer came from.
UINT channelsOf(int number) { return 2 + static_cast<UINT>(number % 3); }

// Reference counting for the doubles. An object starts with one reference, which belongs to
// whoever asked for it, and deletes itself when the last is released.
template <class Interface>
class Counted : public Interface {
public:
    Counted() { ++objectsAlive; }
    // Virtual because Release() deletes through this base, and the derived object must be
    // destroyed whole.
    virtual ~Counted() { --objectsAlive; }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        // The result of the one atomic decrement is kept: only one thread can see zero, and the
        // member must not be read again once the object is deleted.
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }

private:
    std::atomic<ULONG> references_{1};
};

class StormDevice;

// A meter whose peaks are all 0.5, which ChannelPeak shows as 50.000000.
class StormMeter final : public Counted<IAudioMeterInformation> {
public:
    explicit StormMeter(UINT channels) : channels_(channels) {}
    HRESULT STDMETHODCALLTYPE GetPeakValue(float* peak) override {
        *peak = 0.5f;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetMeteringChannelCount(UINT* count) override {
        *count = channels_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetChannelsPeakValues(UINT32 count, float* peaks) override {
        // Refuses a count that is not this meter's own, so a query that paired one device's
        // channel count with another device's meter would fail to read its peaks.
        if (count != channels_) return E_INVALIDARG;
        for (UINT32 i = 0; i < count; ++i) peaks[i] = 0.5f;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE QueryHardwareSupport(DWORD* mask) override {
        *mask = 1;
        return S_OK;
    }

private:
    const UINT channels_;
};

// Only the calls that answer here are supported; the rest return E_NOTIMPL. The level, mute and
// range do not change during the object's life.
class StormVolume final : public Counted<IAudioEndpointVolume> {
public:
    explicit StormVolume(UINT channels) : channels_(channels) {}
    HRESULT STDMETHODCALLTYPE RegisterControlChangeNotify(IAudioEndpointVolumeCallback*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE UnregisterControlChangeNotify(IAudioEndpointVolumeCallback*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetChannelCount(UINT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetMasterVolumeLevel(float, LPCGUID) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetMasterVolumeLevelScalar(float, LPCGUID) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetMasterVolumeLevel(float*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetMasterVolumeLevelScalar(float*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetChannelVolumeLevel(UINT, float, LPCGUID) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetChannelVolumeLevelScalar(UINT, float, LPCGUID) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetChannelVolumeLevel(UINT channel, float* levelDb) override {
        if (channel >= channels_) return E_INVALIDARG;
        *levelDb = 0.0f;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetChannelVolumeLevelScalar(UINT, float*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetMute(BOOL, LPCGUID) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetMute(BOOL* mute) override {
        *mute = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetVolumeStepInfo(UINT*, UINT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE VolumeStepUp(LPCGUID) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE VolumeStepDown(LPCGUID) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE QueryHardwareSupport(DWORD*) override { return E_NOTIMPL; }
    // The minimum is the negated channel count, so the range also names its device: number 1 has 3
    // channels and gives "min: -3".
    HRESULT STDMETHODCALLTYPE GetVolumeRange(float* minDb, float* maxDb, float* incrementDb) override {
        *minDb = -static_cast<float>(channels_);
        *maxDb = 0.0f;
        *incrementDb = 1.0f;
        return S_OK;
    }

private:
    const UINT channels_;
};

class StormDevice final : public Counted<IMMDevice> {
public:
    explicit StormDevice(int number) : number_(number) {}
    // Makes a new object on each call, and its first reference passes to the caller. The casts
    // matter because the caller reads the void pointer back as that very interface. An unknown
    // interface leaves null and E_NOINTERFACE.
    HRESULT STDMETHODCALLTYPE Activate(REFIID iid, DWORD, PROPVARIANT*, void** object) override {
        *object = nullptr;
        if (iid == kIidIAudioEndpointVolume) *object = static_cast<IAudioEndpointVolume*>(new StormVolume(channelsOf(number_)));
        if (iid == kIidIAudioMeterInformation)
            *object = static_cast<IAudioMeterInformation*>(new StormMeter(channelsOf(number_)));
        return *object ? S_OK : E_NOINTERFACE;
    }
    HRESULT STDMETHODCALLTYPE OpenPropertyStore(DWORD, IPropertyStore**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetId(LPWSTR* out) override {
        const std::wstring id = L"{storm " + std::to_wstring(number_) + L"}";
        // Room for the terminator too: "{storm 1}" has 9 characters and takes 10 units. The block
        // comes from malloc because the library table below frees such memory with std::free.
        const std::size_t bytes = (id.size() + 1) * sizeof(wchar_t);
        *out = static_cast<wchar_t*>(std::malloc(bytes));
        std::memcpy(*out, id.c_str(), bytes);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetState(DWORD*) override { return E_NOTIMPL; }
    int number() const { return number_; }

private:
    const int number_;
};

// Lives for the whole test; counted, never freed.
class StormEnumerator final : public IMMDeviceEnumerator {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
    ULONG STDMETHODCALLTYPE Release() override { return --references; }
    HRESULT STDMETHODCALLTYPE EnumAudioEndpoints(EDataFlow, DWORD, IMMDeviceCollection**) override { return E_NOTIMPL; }
    // Sets `opening` before it waits, so a test that sees it true knows a caller has arrived and
    // stays here until `hold` is cleared.
    HRESULT STDMETHODCALLTYPE GetDefaultAudioEndpoint(EDataFlow, ERole, IMMDevice** endpoint) override {
        // A test may hold the open here, as a slow audio service would.
        opening = true;
        while (hold.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // The default's number is read after the wait, so the device handed out is the default at
        // the time of release, not at the time of the call.
        opening = false;
        *endpoint = new StormDevice(defaultNumber.load());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDevice(LPCWSTR, IMMDevice**) override { return E_NOTIMPL; }
    // Keeps the bare pointer without a reference; unregistering sets it back to null. The tests
    // send their notifications through it.
    HRESULT STDMETHODCALLTYPE RegisterEndpointNotificationCallback(IMMNotificationClient* c) override {
        client.store(c);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE UnregisterEndpointNotificationCallback(IMMNotificationClient*) override {
        client.store(nullptr);
        return S_OK;
    }
    // Starts at zero, unlike the counted objects, because no one holds the enumerator until the
    // library table hands it out. It must be zero again after an unload.
    std::atomic<ULONG> references{0};
    // Atomic because registration can happen on the helper thread while the test's thread reads
    // it.
    std::atomic<IMMNotificationClient*> client{nullptr};
    std::atomic<bool> hold{false};
    std::atomic<bool> opening{false};
};

StormEnumerator stormEnumerator;

// Stands in for the platform's COM functions. The entries are matched by position, and the lambdas
// capture nothing so that they convert to plain function pointers.
const ComLibrary stormComLibrary = {
    [](void*) -> HRESULT { return S_OK; },
    [](REFCLSID, IUnknown*, DWORD, REFIID, void** object) -> HRESULT {
        // The caller receives a reference of its own, as from a real creation, and releases it
        // later.
        stormEnumerator.AddRef();
        *object = static_cast<IMMDeviceEnumerator*>(&stormEnumerator);
        return S_OK;
    },
    [] {},
    []() -> DWORD { return 1; },
    [](PROPVARIANT*) -> HRESULT { return S_OK; },
    [](void* memory) { std::free(memory); },
};

// What a query may answer while the device moves among numbers 0 to 2.
bool plausible(const std::string& query, const std::string& answer) {
    // Any of the three devices may answer, since a query can fall before or after a switch, but no
    // other value may appear. The mute, volume, mask and peak are the same on all three.
    if (query == "ChannelCount") return answer == "2" || answer == "3" || answer == "4";
    if (query == "SystemMute") return answer == "0";
    if (query == "SystemVolume") return answer == "100.0";
    if (query == "HardwareFlags") return answer == "1";
    if (query == "VolumeRange")
        return answer == "min: -2, max: 0, incr: 1" || answer == "min: -3, max: 0, incr: 1" ||
               answer == "min: -4, max: 0, incr: 1";
    return answer == "50.000000";  // ChannelPeak
}

// The numbers index kQueryNames, so both must keep the same order. Channel "1" exists on every
// device, as each has at least two. The text is returned by pointer, and the callers copy it at
// once.
const char* ask(PluginInstance* instance, int which) {
    switch (which) {
        case 0: return ChannelCount(instance);
        case 1: return SystemMute(instance);
        case 2: return SystemVolume(instance, "1", "");
        case 3: return HardwareFlags(instance);
        case 4: return VolumeRange(instance);
        default: return ChannelPeak(instance, "1", "1", "", "");
    }
}
const char* const kQueryNames[] = {"ChannelCount", "SystemMute", "SystemVolume", "HardwareFlags", "VolumeRange",
                                   "ChannelPeak"};

class FollowStorm : public ::testing::TestWithParam<bool> {};

}  // namespace

// Worker threads query without pause while this thread moves the default. Each answer must fit
// some device, the last default must be reached in the end, and nothing may stay alive after the
// unload.
TEST_P(FollowStorm, QueriesOnEightThreadsStayWholeAndEndOnTheLastDefault) {
    const bool withPeak = GetParam();
    // Must be in place before the load, which opens the first device through it, and stay until
    // after the unload.
    comLibrary = stormComLibrary;
    defaultNumber = 0;
    resetChannelPeak();
    clearInstanceTable();
    loadModule();
    startFollowingDefaultDevice();

    constexpr int kThreads = 8;
    constexpr int kSwitches = 1000;
    std::vector<PluginInstance*> instances;
    for (int t = 0; t < kThreads; ++t) instances.push_back(dllstartup(0, 0));
    // The test's own, to see when the last default is read.
    PluginInstance* watcher = dllstartup(0, 0);
    std::atomic<bool> stop{false};
    std::atomic<long> wrong{0};
    std::atomic<long> calls{0};
    // One slot for each thread, written by that thread alone and read only after the join, so it
    // needs no lock.
    std::vector<std::int64_t> longestNs(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // `t` is captured by value because the loop changes it. The rest is shared by reference
        // and outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            // One thread alone asks ChannelPeak, as the host's calls into it
            // never overlap.
            const int kinds = withPeak && t == 0 ? 6 : 5;
            for (int i = 0; !stop.load(std::memory_order_relaxed); ++i) {
                // With ChannelPeak, thread 0 alternates between 5 and 0, that is ChannelPeak and
                // ChannelCount. The other threads go round 0 to 4 and never reach ChannelPeak.
                const int which = withPeak && t == 0 ? 5 - i % 2 * 5 : i % kinds;
                const auto begin = std::chrono::steady_clock::now();
                // The copy is made inside the timed span and before the thread's next query, so
                // the comparison works on a text of its own.
                const std::string answer = ask(instances[t], which);
                const std::int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                            std::chrono::steady_clock::now() - begin)
                                            .count();
                if (ns > longestNs[t]) longestNs[t] = ns;
                if (!plausible(kQueryNames[which], answer)) {
                    // fetch_add returns the count before adding, so at most the first five wrong
                    // answers are printed, while all are counted.
                    if (wrong.fetch_add(1) < 5) ADD_FAILURE() << kQueryNames[which] << " answered " << answer;
                }
                calls.fetch_add(1, std::memory_order_relaxed);
            }
        });
    }
    for (int i = 0; i < kSwitches; ++i) {
        // Now and then a pause, so that switches land in every phase of a
        // catch-up, not only in the first.
        if (i % 8 == 0) std::this_thread::sleep_for(std::chrono::microseconds(50));
        // The number changes before the notification goes out, so a catch-up it causes finds the
        // new default. It runs 1, 2, 0, 1 and so on, and differs at every step.
        defaultNumber = (i + 1) % 3;
        // Null until the follower has registered; until then the default moves without a
        // notification.
        if (IMMNotificationClient* client = stormEnumerator.client.load())
            client->OnDefaultDeviceChanged(eRender, eConsole, L"{storm}");
    }
    // The last default is read within a generous bound.
    const std::string last = std::to_string(channelsOf(kSwitches % 3));
    bool followed = false;
    // Asks at least a millisecond apart, up to 5000 times. The last of the 1000 switches sets
    // number 1, so the awaited answer is "3".
    for (int i = 0; i < 5000 && !followed; ++i) {
        followed = std::string(ChannelCount(watcher)) == last;
        if (!followed) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Stops the threads only after the wait, so they are still querying during the last catch-up.
    stop = true;
    for (std::thread& thread : threads) thread.join();
    EXPECT_TRUE(followed) << "still not on the last default";
    EXPECT_EQ(wrong.load(), 0);

    std::int64_t longest = 0;
    for (std::int64_t ns : longestNs) longest = std::max(longest, ns);
    std::printf("storm%s: %ld queries, %u devices published, longest query %.3f ms\n",
                withPeak ? " with ChannelPeak" : "", calls.load(), publishedEndpoint().deviceSwitches,
                static_cast<double>(longest) / 1e6);
    // Recorded in microseconds for the report only; no limit is checked, since timing depends on
    // the machine.
    RecordProperty("longest_query_us", static_cast<int>(longest / 1000));

    // The instances go first, then the module, and only then is the real library put back: the
    // unload still has to release the doubles through the table that made them.
    for (PluginInstance* instance : instances) dllshutdown(instance);
    dllshutdown(watcher);
    unloadModule();
    comLibrary = platformComLibrary;
    EXPECT_EQ(objectsAlive.load(), 0) << "devices, volumes or meters left unreleased";
    EXPECT_EQ(stormEnumerator.references.load(), 0u);
    EXPECT_EQ(stormEnumerator.client.load(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Queries, FollowStorm, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "WithChannelPeak" : "WithoutChannelPeak"; });

namespace {

// A loaded module whose first query's catch-up finds another default
// (number `next`) and is held in its open for as long as the test likes.
class FollowOffTheQueryPath : public ::testing::Test {
protected:
    // Returns with the helper waiting inside GetDefaultAudioEndpoint and the module still on
    // device 0. No notification is sent; the changed number is enough for the first catch-up to
    // find.
    void holdTheOpen(int next) {
        comLibrary = stormComLibrary;
        defaultNumber = 0;
        clearInstanceTable();
        loadModule();
        startFollowingDefaultDevice();
        instance = dllstartup(0, 0);
        // Set only after the load, which opens its device on this very thread and would otherwise
        // wait for ever.
        stormEnumerator.hold = true;
        defaultNumber = next;
        // This query sets the catch-up going but is itself answered from device 0, which has 2
        // channels.
        EXPECT_EQ(std::string(ChannelCount(instance)), "2");
        for (int i = 0; i < 5000 && !stormEnumerator.opening.load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(stormEnumerator.opening.load());
    }
    void TearDown() override {
        // Lets the helper go before the unload, which waits for it and would not return while it
        // is held. One test has already shut down its instance and unloaded, so the calls below
        // also run with nothing left to do.
        stormEnumerator.hold = false;
        dllshutdown(instance);
        unloadModule();
        comLibrary = platformComLibrary;
        EXPECT_EQ(objectsAlive.load(), 0);
        EXPECT_EQ(stormEnumerator.references.load(), 0u);
        EXPECT_EQ(stormEnumerator.client.load(), nullptr);
    }
    PluginInstance* instance = nullptr;
};

}  // namespace

TEST_F(FollowOffTheQueryPath, QueriesAnswerFromTheDeviceTheyHaveWhileTheNewOneOpens) {
    holdTheOpen(1);
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(std::string(ChannelCount(instance)), "2");
        EXPECT_EQ(std::string(ChannelPeak(instance, "1", "", "", "")), "50.000000");
    }
    // Still held after 200 queries, which shows that none of them waited for the open.
    EXPECT_TRUE(stormEnumerator.opening.load()) << "the open ended before the queries did";

    stormEnumerator.hold = false;
    bool switched = false;
    for (int i = 0; i < 5000 && !switched; ++i) {
        // Number 1 has 3 channels, so this answer can come only from the new device.
        switched = std::string(ChannelCount(instance)) == "3";
        if (!switched) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(switched);
}

// The service holds the catch-up when the host unloads: the unload waits
// for it, and releases everything it opened.
TEST_F(FollowOffTheQueryPath, AnUnloadDuringACatchUpWaitsForItAndReleasesAll) {
    holdTheOpen(2);
    // The unload blocks this thread, so another has to end the hold. The delay gives the unload
    // time to be waiting by then.
    std::thread release([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        stormEnumerator.hold = false;
    });
    dllshutdown(instance);
    // Keeps TearDown() from shutting the same instance down twice.
    instance = nullptr;
    unloadModule();
    release.join();
    // What the unload released is checked as the test ends; a second
    // unload there finds nothing left.
}

#ifndef _WIN32
// A child of fork() has no helper thread: its unload ends at once, and its
// own queries follow on a helper of its own.
TEST(FollowAfterFork, TheChildUnloadsAndFollowsWithoutTheParentsHelper) {
#ifdef __SANITIZE_THREAD__
    GTEST_SKIP() << "ThreadSanitizer starts no threads in the child of a process with threads";
#endif
    comLibrary = stormComLibrary;
    defaultNumber = 0;
    clearInstanceTable();
    loadModule();
    startFollowingDefaultDevice();
    PluginInstance* instance = dllstartup(0, 0);
    ChannelCount(instance);  // the helper thread is made
    // The child can notify only through a client that was registered before the fork, so this
    // waits for the registration.
    for (int i = 0; i < 5000 && !followingRegistered(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // fork() copies the memory but only the calling thread. The child has the registered client
    // and the loaded module, and its changes do not reach the parent.
    const pid_t child = fork();
    if (child == 0) {
        defaultNumber = 1;
        if (IMMNotificationClient* client = stormEnumerator.client.load())
            client->OnDefaultDeviceChanged(eRender, eConsole, L"{storm}");
        bool followed = false;
        for (int i = 0; i < 5000 && !followed; ++i) {
            followed = std::string(ChannelCount(instance)) == "3";
            if (!followed) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        unloadModule();
        // The exit status carries the result, as a failed expectation here would not reach the
        // parent's test. _exit also skips the exit handlers copied from the parent.
        _exit(followed ? 0 : 1);
    }
    ASSERT_GT(child, 0);
    int status = -1;
    // waitpid returns 0 while the child runs. The limit is at least ten seconds, twice the number
    // of polls the child allows itself.
    for (int i = 0; i < 10000 && waitpid(child, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // If the loop already collected the child, this returns -1 and leaves the status alone; 0
    // means it is still running.
    if (waitpid(child, &status, WNOHANG) == 0) {
        kill(child, SIGKILL);
        // Collects the killed child so that no zombie stays behind. The status then shows a
        // signal, so the check below fails as well.
        waitpid(child, &status, 0);
        ADD_FAILURE() << "the child hung";
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child did not follow";
    // The parent's module was untouched by the child's unload and still has its own references to
    // release.
    dllshutdown(instance);
    unloadModule();
    comLibrary = platformComLibrary;
    EXPECT_EQ(objectsAlive.load(), 0);
    EXPECT_EQ(stormEnumerator.references.load(), 0u);
}
#endif
