// Queries from eight or 32 threads, each on an instance of its own (beyond
// the eight slots of the instance table, readers without a slot), while the
// default device moves a thousand times as fast as it can, over the
// stand-in's Core Audio objects on the memory double, whose objects are
// freed at their last release (so that a query reading a released device
// shows under the sanitizers). The catch-ups run on the module's own helper
// thread, as they do in use.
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
#include "plugin/query_exports.h"
#include "platform/standin/backend.h"
#include "testing/memory_audio.h"

namespace {

namespace memory = test_doubles::memory_audio;

// The stand-in's enumerator over the memory double: a new one for each
// creation, freed at its last release, as are its devices and their
// interfaces.
const ComLibrary memoryComLibrary = {
    [](void*) -> HRESULT { return S_OK; },
    [](REFCLSID, IUnknown*, DWORD, REFIID, void** object) -> HRESULT {
        *object = createStandinEnumerator(test_doubles::memoryBackendList);
        return *object ? S_OK : E_OUTOFMEMORY;
    },
    [] {},
    []() -> DWORD { return 1; },
    // The stand-in's strings come from malloc.
    [](PROPVARIANT* value) -> HRESULT {
        if (value->vt == VT_LPWSTR) std::free(value->pwszVal);
        *value = PROPVARIANT{};
        return S_OK;
    },
    [](void* memory) { std::free(memory); },
};

void useMemoryAudio() {
    memory::reset();
    memory::play(0.5f);
    comLibrary = memoryComLibrary;
}

// Everything the module opened is released, and no watcher runs.
void expectAllReleased() {
    EXPECT_EQ(memory::devicesAlive(), 0) << "devices, endpoints, volumes or meters left unreleased";
    EXPECT_EQ(memory::watchersRunning(), 0) << "a notification client left registered";
}

// What a query may answer while the default moves among the double's
// devices: 2 to 4 channels, a range of 10 dB per channel.
bool plausible(const std::string& query, const std::string& answer) {
    if (query == "ChannelCount") return answer == "2" || answer == "3" || answer == "4";
    if (query == "SystemMute") return answer == "0";
    if (query == "SystemVolume") return answer == "100.0";
    if (query == "HardwareFlags") return answer == "1";
    if (query == "VolumeRange")
        return answer == "min: -20, max: 0, incr: 1" || answer == "min: -30, max: 0, incr: 1" ||
               answer == "min: -40, max: 0, incr: 1";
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

struct StormCase {
    const char* name;
    int threads;
    bool withPeak;
};

class FollowStorm : public ::testing::TestWithParam<StormCase> {};

}  // namespace

TEST_P(FollowStorm, QueriesOnManyThreadsStayWholeAndEndOnTheLastDefault) {
    const bool withPeak = GetParam().withPeak;
    useMemoryAudio();
    resetQueries();
    clearInstanceTable();
    loadModule();
    startFollowingDefaultDevice();

    const int threadCount = GetParam().threads;
    constexpr int kSwitches = 1000;
    std::vector<PluginInstance*> instances;
    for (int t = 0; t < threadCount; ++t) instances.push_back(dllstartup(0, 0));
    // The test's own, to see when the last default is read.
    PluginInstance* watcher = dllstartup(0, 0);
    std::atomic<bool> stop{false};
    std::atomic<long> wrong{0};
    std::atomic<long> calls{0};
    std::vector<std::int64_t> longestNs(threadCount, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([&, t] {
            // One thread alone asks ChannelPeak, as the host's calls into it
            // never overlap.
            const int kinds = withPeak && t == 0 ? 6 : 5;
            for (int i = 0; !stop.load(std::memory_order_relaxed); ++i) {
                const int which = withPeak && t == 0 ? 5 - i % 2 * 5 : i % kinds;
                const auto begin = std::chrono::steady_clock::now();
                const std::string answer = ask(instances[t], which);
                const std::int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                            std::chrono::steady_clock::now() - begin)
                                            .count();
                if (ns > longestNs[t]) longestNs[t] = ns;
                if (!plausible(kQueryNames[which], answer)) {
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
        memory::setDefault((i + 1) % memory::kDevices);
    }
    // The last default is read within a generous bound.
    const std::string last = std::to_string(memory::channelsOf(kSwitches % memory::kDevices));
    bool followed = false;
    for (int i = 0; i < 5000 && !followed; ++i) {
        followed = std::string(ChannelCount(watcher)) == last;
        if (!followed) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    stop = true;
    for (std::thread& thread : threads) thread.join();
    EXPECT_TRUE(followed) << "still not on the last default";
    EXPECT_EQ(wrong.load(), 0);

    std::int64_t longest = 0;
    for (std::int64_t ns : longestNs) longest = std::max(longest, ns);
    std::printf("storm of %d threads%s: %ld queries, %u devices published, longest query %.3f ms\n", threadCount,
                withPeak ? " with ChannelPeak" : "", calls.load(), publishedEndpoint().deviceSwitches,
                static_cast<double>(longest) / 1e6);
    RecordProperty("longest_query_us", static_cast<int>(longest / 1000));

    for (PluginInstance* instance : instances) dllshutdown(instance);
    dllshutdown(watcher);
    unloadModule();
    comLibrary = platformComLibrary;
    expectAllReleased();
}

INSTANTIATE_TEST_SUITE_P(Queries, FollowStorm,
                         ::testing::Values(StormCase{"EightThreads", 8, false},
                                           StormCase{"EightThreadsWithChannelPeak", 8, true},
                                           StormCase{"ThirtyTwoThreads", 32, false},
                                           StormCase{"ThirtyTwoThreadsWithChannelPeak", 32, true}),
                         [](const auto& info) { return std::string(info.param.name); });

namespace {

// A loaded module whose first query's catch-up finds another default
// (number `next`) and is held in its open for as long as the test likes.
class FollowOffTheQueryPath : public ::testing::Test {
protected:
    void holdTheOpen(int next) {
        useMemoryAudio();
        clearInstanceTable();
        loadModule();
        startFollowingDefaultDevice();
        instance = dllstartup(0, 0);
        memory::holdOpens(true);
        memory::setDefault(next);
        // The watcher's report of the change may come after the first
        // query's catch-up: a later query starts the next one.
        for (int i = 0; i < 5000 && !memory::opening(); ++i) {
            EXPECT_EQ(std::string(ChannelCount(instance)), "2");
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(memory::opening());
    }
    void TearDown() override {
        memory::holdOpens(false);
        dllshutdown(instance);
        unloadModule();
        comLibrary = platformComLibrary;
        expectAllReleased();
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
    EXPECT_TRUE(memory::opening()) << "the open ended before the queries did";

    memory::holdOpens(false);
    bool switched = false;
    for (int i = 0; i < 5000 && !switched; ++i) {
        switched = std::string(ChannelCount(instance)) == "3";
        if (!switched) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(switched);
}

// The service holds the catch-up when the host unloads: the unload waits
// for it, and releases everything it opened.
TEST_F(FollowOffTheQueryPath, AnUnloadDuringACatchUpWaitsForItAndReleasesAll) {
    holdTheOpen(2);
    std::thread release([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        memory::holdOpens(false);
    });
    dllshutdown(instance);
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
    useMemoryAudio();
    clearInstanceTable();
    loadModule();
    startFollowingDefaultDevice();
    PluginInstance* instance = dllstartup(0, 0);
    ChannelCount(instance);  // the helper thread is made
    for (int i = 0; i < 5000 && !followingRegistered(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const pid_t child = fork();
    if (child == 0) {
        // The watchers' threads stayed in the parent: the child reports
        // itself.
        memory::setDefault(1);
        memory::reportHere();
        bool followed = false;
        for (int i = 0; i < 5000 && !followed; ++i) {
            followed = std::string(ChannelCount(instance)) == "3";
            if (!followed) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        unloadModule();
        _exit(followed ? 0 : 1);
    }
    ASSERT_GT(child, 0);
    int status = -1;
    for (int i = 0; i < 10000 && waitpid(child, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (waitpid(child, &status, WNOHANG) == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        ADD_FAILURE() << "the child hung";
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child did not follow";
    dllshutdown(instance);
    unloadModule();
    comLibrary = platformComLibrary;
    expectAllReleased();
}
#endif
