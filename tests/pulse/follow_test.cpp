// Following the default playback device over a real server: two copies of
// libsondrel.so in folders of their own, one beside a Sondrel.ini that turns
// following on, one without, loaded side by side. What the following copy
// does is the sign that the change has been made; the other must then still
// read the device of load. The times are printed, not asserted.
#include <dlfcn.h>
#include <errno.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <sstream>

#include "tests/pulse/pulse_fixture.h"
#include "tests/pulse/witness.h"

using namespace pulse_test;

namespace {

// The two module copies, removed again at the end.
class ModuleCopies {
public:
    ModuleCopies() {
        base_ = std::filesystem::temp_directory_path() / ("sondrel-follow-" + std::to_string(getpid()));
        for (const char* folder : {"following", "fixed"}) {
            std::filesystem::create_directories(base_ / folder);
            std::filesystem::copy_file(SONDREL_MODULE, base_ / folder / "libsondrel.so",
                                       std::filesystem::copy_options::overwrite_existing);
        }
        std::ofstream(base_ / "following" / "Sondrel.ini") << "[Sondrel]\r\nFollowDefaultDevice=1\r\n";
    }
    ~ModuleCopies() { std::filesystem::remove_all(base_); }
    std::string following() const { return (base_ / "following" / "libsondrel.so").string(); }
    std::string fixed() const { return (base_ / "fixed" / "libsondrel.so").string(); }

private:
    std::filesystem::path base_;
};

class PulseFollow : public ::testing::Test {
protected:
    void SetUp() override {
        SKIP_WITHOUT_SERVER();
        server_.emplace();
        ASSERT_TRUE(server_->started()) << "the private " << serverKind() << " server did not start";
        witness_.emplace();
        ASSERT_TRUE(witness_->ready()) << "the witness did not connect";
        threadsBefore_ = threadCount();
        following_.emplace(copies_.following());
        fixed_.emplace(copies_.fixed());
        ASSERT_TRUE(following_->loaded() && fixed_->loaded()) << following_->error() << fixed_->error();
        ASSERT_EQ(following_->channelCount(), "2");
        ASSERT_EQ(fixed_->channelCount(), "2");
    }
    void TearDown() override {
        tone_.reset();
        if (!following_ || !fixed_) return;
        EXPECT_TRUE(following_->unload()) << "the following copy stayed in the process";
        EXPECT_TRUE(fixed_->unload());
        EXPECT_TRUE(threadsBackTo(threadsBefore_))
            << "a thread of the module outlived it: " << threadCount() << " for " << threadsBefore_;
    }
    void play(const std::string& sink = "testsink") {
        tone_.reset();
        tone_.emplace(0.5f, 0.25f, sink);
        ASSERT_TRUE(tone_->playing());
    }
    // The first data of a monitor on an idle null sink may take 2 s.
    Polled tone(LoadedModule& module) {
        return pollFor(6000, [&] { return module.channelPeak(0, "0"); }, near(50.0, 1.0));
    }

    std::optional<PrivateServer> server_;
    std::optional<Witness> witness_;
    ModuleCopies copies_;
    std::optional<LoadedModule> following_, fixed_;
    std::optional<Tone> tone_;
    int threadsBefore_ = 0;
};

}  // namespace

TEST_F(PulseFollow, ReadingsFollowADefaultSinkChange) {
    ASSERT_EQ(server_->pactl({"load-module", "module-null-sink", "sink_name=othersink", "rate=48000", "channels=4"}), 0);
    // PipeWire may make the new sink known a little after load-module returns.
    const Polled volumeSet = pollFor(
        5000, [&] { return std::to_string(server_->pactl({"set-sink-volume", "othersink", "-6dB"})); }, is("0"));
    ASSERT_TRUE(volumeSet.met) << "pactl set-sink-volume othersink answers " << volumeSet.answer;
    play();
    EXPECT_TRUE(tone(*following_).met);
    EXPECT_EQ(following_->systemVolume(), "100.0");

    // Without the setting: still the sink of load, at its own volume.
    const auto fixedStays = [&] {
        EXPECT_EQ(fixed_->channelCount(), "2");
        EXPECT_EQ(fixed_->systemVolume(), "100.0");
        EXPECT_EQ(fixed_->volumeRange(), following_->volumeRange());
    };

    witness_->mark();
    ASSERT_EQ(server_->pactl({"set-default-sink", "othersink"}), 0);
    const auto changed = Clock::now();
    const Polled count = pollFor(5000, [&] { return following_->channelCount(); }, is("4"));
    if (!count.met) {
        const std::string untold = untoldDefault(*witness_, "othersink");
        if (!untold.empty()) {
            sayServerFault(untold);
            fixedStays();
            GTEST_SKIP() << untold;
        }
    }
    EXPECT_TRUE(count.met) << "channel count " << count.answer;
    const Polled volume = pollFor(5000, [&] { return following_->systemVolume(); }, near(50.1, 0.2));
    EXPECT_TRUE(volume.met) << "volume " << volume.answer;
    const double volumeMs = msSince(changed);
    // PulseAudio 16 moves the tone along to the new default, PipeWire may
    // not: the tone goes to the new sink in any case.
    play("othersink");
    const Polled peaks = tone(*following_);
    EXPECT_TRUE(peaks.met) << "peak " << peaks.answer << "; the witness: " << witness_->ask()
                           << "; record streams: " << server_->recordStreams() << "; "
                           << capture({"pactl", "list", "short", "source-outputs"}).value_or("?")
                           << "; a new monitor stream reads " << monitorPeak("othersink");
    std::printf("after the default-sink change: channel count %.1f ms, volume %.1f ms, peaks %.1f ms "
                "(the tone started again on the new sink)\n",
                count.ms, volumeMs, msSince(changed));
    fixedStays();
}

TEST_F(PulseFollow, ReadingsComeBackAfterTheServerRestarts) {
    if (onPipeWire()) GTEST_SKIP() << "the PipeWire stack's script cannot restart it at the same address";
    play();
    EXPECT_TRUE(tone(*following_).met);

    ASSERT_TRUE(server_->killHard());
    const auto killed = Clock::now();
    // No server: the answers of a module without a device.
    const Polled lost = pollFor(5000, [&] { return following_->channelCount(); }, is("0"));
    EXPECT_TRUE(lost.met) << "channel count " << lost.answer;
    EXPECT_EQ(following_->channelPeak(0, "0"), "Bad channel ID");
    EXPECT_EQ(following_->systemVolume(), "Error: can't read volume");
    std::printf("after the server was killed: no-device answers after %.1f ms\n", msSince(killed));

    ASSERT_TRUE(server_->restart());
    const auto restarted = Clock::now();
    const Polled count = pollFor(5000, [&] { return following_->channelCount(); }, is("2"));
    EXPECT_TRUE(count.met) << "channel count " << count.answer;
    const Polled volume = pollFor(5000, [&] { return following_->systemVolume(); }, is("100.0"));
    EXPECT_TRUE(volume.met) << "volume " << volume.answer;
    const double volumeMs = msSince(restarted);
    play();  // the old player went with the old server
    const Polled peaks = tone(*following_);
    EXPECT_TRUE(peaks.met) << "peak " << peaks.answer;
    std::printf("after the server restart: channel count %.1f ms, volume %.1f ms, peaks %.1f ms\n", count.ms,
                volumeMs, msSince(restarted));

    // Without the setting: the device of load, gone for good.
    EXPECT_EQ(fixed_->channelCount(), "2");
    EXPECT_EQ(fixed_->systemVolume(), "Error: can't read volume");
    EXPECT_EQ(fixed_->channelPeak(0, "0"), "Error");
}

namespace {

// A null sink with its own channel count; PipeWire may make it known a
// little after load-module returns.
::testing::AssertionResult addSink(const PrivateServer& server, const std::string& name, int channels) {
    if (server.pactl({"load-module", "module-null-sink", "sink_name=" + name, "rate=48000",
                      "channels=" + std::to_string(channels)}) != 0)
        return ::testing::AssertionFailure() << "pactl load-module module-null-sink failed";
    if (!pollFor(5000, [&] { return std::to_string(server.pactl({"set-sink-mute", name, "0"})); }, is("0")).met)
        return ::testing::AssertionFailure() << "the sink " << name << " did not appear";
    return ::testing::AssertionSuccess();
}

// The races of following: a change that lands while the module is opening a
// device, at load or in a catch-up, must still be read. Each shape runs a
// number of trials; a trial is stale when the module still reads another
// sink than the server's default 5 s after the last change (the sinks have
// channel counts of their own, which tell them apart).
class PulseFollowRaces : public ::testing::Test {
protected:
    void startServer(bool withSink = true) {
        server_.emplace(withSink);
        ASSERT_TRUE(server_->started()) << "the private " << serverKind() << " server did not start";
        witness_.emplace();
        ASSERT_TRUE(witness_->ready()) << "the witness did not connect";
    }
    void TearDown() override {
        if (module_) {
            EXPECT_TRUE(module_->unload());
        }
    }
    void addSink(const std::string& name, int channels) { ASSERT_TRUE(::addSink(*server_, name, channels)); }
    bool setDefault(const std::string& sink) { return server_->pactl({"set-default-sink", sink}) == 0; }
    // Whether the following copy comes to read `channels` within 5 s.
    bool reads(const std::string& channels) {
        return pollFor(5000, [&] { return module_->channelCount(); }, is(channels)).met;
    }
    // Whether a trial that ended with `sink` the default (read as
    // `channels`) is stale: the module does not read it within 5 s, while
    // the server told its clients of the change. A change it did not tell
    // is said in the output and counted apart.
    bool staleTrial(const std::string& sink, const std::string& channels) {
        if (reads(channels)) return false;
        const std::string untold = untoldDefault(*witness_, sink);
        if (untold.empty()) return true;
        sayServerFault(untold);
        ++untold_;
        return false;
    }
    void loadFollowing() { module_.emplace(copies_.following()); }
    void report(const char* shape, int stale, int trials) {
        std::printf("%s on %s: %d of %d trials stale, %d not told by the server\n", shape, serverKind().c_str(),
                    stale, trials, untold_);
        EXPECT_EQ(stale, 0) << shape;
    }

    std::optional<PrivateServer> server_;
    std::optional<Witness> witness_;
    int untold_ = 0;
    ModuleCopies copies_;
    std::optional<LoadedModule> module_;
};

struct Sink {
    const char* name;
    const char* channels;
};
constexpr Sink kSinks[] = {{"testsink", "2"}, {"four", "4"}, {"six", "6"}};

}  // namespace

TEST_F(PulseFollowRaces, TwoSwitchesUpTo20MsApart) {
    SKIP_WITHOUT_SERVER();
    startServer();
    addSink("four", 4);
    addSink("six", 6);
    if (HasFatalFailure()) return;
    loadFollowing();
    ASSERT_TRUE(reads("2"));
    constexpr int kTrials = 21;
    int stale = 0;
    for (int trial = 0, at = 0; trial < kTrials; ++trial) {
        const Sink& first = kSinks[(at + 1) % 3];
        const Sink& second = kSinks[(at + 2) % 3];
        at = (at + 2) % 3;
        witness_->mark();
        ASSERT_TRUE(setDefault(first.name));
        std::this_thread::sleep_for(std::chrono::milliseconds(trial));
        ASSERT_TRUE(setDefault(second.name));
        if (staleTrial(second.name, second.channels)) ++stale;
    }
    report("two switches 0-20 ms apart", stale, kTrials);
}

TEST_F(PulseFollowRaces, ASwitchJustAfterTheLoadBegan) {
    SKIP_WITHOUT_SERVER();
    startServer();
    addSink("four", 4);
    if (HasFatalFailure()) return;
    constexpr int kTrials = 11;
    int stale = 0;
    for (int trial = 0; trial < kTrials; ++trial) {
        ASSERT_TRUE(setDefault("testsink"));
        module_.emplace(LoadedModule::kLater, copies_.following());
        std::thread loader([&] { module_->load(); });
        std::this_thread::sleep_for(std::chrono::milliseconds(trial));
        witness_->mark();
        ASSERT_TRUE(setDefault("four"));
        loader.join();
        if (staleTrial("four", "4")) ++stale;
        EXPECT_TRUE(module_->unload());
        module_.reset();
    }
    report("a switch 0-10 ms after the load began", stale, kTrials);
}

TEST_F(PulseFollowRaces, AServerStalledForASecondAtLoad) {
    SKIP_WITHOUT_SERVER();
    startServer();
    ASSERT_TRUE(server_->freeze());
    module_.emplace(LoadedModule::kLater, copies_.following());
    std::thread loader([&] { module_->load(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    ASSERT_TRUE(server_->thaw());
    const auto thawed = Clock::now();
    loader.join();
    std::printf("load with the server stalled: %.1f ms\n", module_->loadMs());
    const Polled found = pollFor(10000, [&] { return module_->channelCount(); }, is("2"));
    std::printf("the sink read %.1f ms after the server went on\n", msSince(thawed));
    report("a server stalled 1 s at load", found.met ? 0 : 1, 1);
}

TEST_F(PulseFollowRaces, ASinkThatAppearsJustAfterTheServerAnswers) {
    SKIP_WITHOUT_SERVER();
    startServer(false);
    constexpr int kTrials = 6;
    int stale = 0;
    for (int trial = 0; trial < kTrials; ++trial) {
        const std::string name = "late" + std::to_string(trial);
        module_.emplace(LoadedModule::kLater, copies_.following());
        std::thread loader([&] { module_->load(); });
        std::this_thread::sleep_for(std::chrono::milliseconds(2 * trial));
        witness_->mark();
        addSink(name, 4);  // not 2, which PipeWire's fallback sink has
        ASSERT_TRUE(pollFor(5000, [&] { return std::to_string(setDefault(name)); }, is("1")).met);
        loader.join();
        if (staleTrial(name, "4")) ++stale;
        EXPECT_TRUE(module_->unload());
        module_.reset();
        // The next trial starts again without that sink.
        ASSERT_EQ(server_->pactl({"unload-module", "module-null-sink"}), 0);
        ASSERT_TRUE(pollFor(5000, [&] { return capture({"pactl", "list", "short", "sinks"}).value_or("?"); },
                            [&](const std::string& sinks) { return sinks.find(name) == std::string::npos; })
                        .met);
    }
    report("a sink 0-10 ms after the load began, on a server without one", stale, kTrials);
}

// Eight threads, each with an instance of its own, query the following copy
// while the default sink moves back and forth as fast as pactl moves it.
TEST_F(PulseFollowRaces, QueriesOnEightThreadsWhileTheDefaultMoves) {
    SKIP_WITHOUT_SERVER();
    startServer();
    addSink("four", 4);
    if (HasFatalFailure()) return;
    std::string error;
    std::unique_ptr<host::Module> module = host::Module::open(copies_.following(), error);
    ASSERT_TRUE(module) << error;
    {
        const host::Exports exports(*module);
        const host::Functions& api = exports.fn;
        constexpr int kThreads = 8;
        std::atomic<bool> stop{false};
        std::atomic<long> calls{0};
        std::atomic<int> wrongCounts{0};
        std::vector<double> longestMs(kThreads, 0.0);
        // Made here: the host's calls to dllstartup never overlap.
        std::vector<PluginInstance*> instances;
        for (int t = 0; t < kThreads; ++t) instances.push_back(api.dllstartup(0, 0));
        PluginInstance* watcher = api.dllstartup(0, 0);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                PluginInstance* instance = instances[t];
                for (int i = 0; !stop.load(); ++i) {
                    const auto begin = Clock::now();
                    switch (i % (t == 0 ? 6 : 5)) {
                        case 0: {
                            const std::string count = api.ChannelCount(instance);
                            if (count != "2" && count != "4" && wrongCounts.fetch_add(1) < 3)
                                ADD_FAILURE() << "ChannelCount answered " << count;
                            break;
                        }
                        case 1: api.SystemVolume(instance, "1", ""); break;
                        case 2: api.SystemMute(instance); break;
                        case 3: api.HardwareFlags(instance); break;
                        case 4: api.VolumeRange(instance); break;
                        default: api.ChannelPeak(instance, "1", "1", "", ""); break;
                    }
                    longestMs[t] = std::max(longestMs[t], msSince(begin));
                    calls.fetch_add(1, std::memory_order_relaxed);
                }
            });
        }
        constexpr int kSwitches = 100;
        witness_->mark();
        // Failures are told once the threads have ended.
        bool switched = true;
        for (int i = 0; i < kSwitches; ++i) switched = setDefault(i % 2 == 0 ? "four" : "testsink") && switched;
        switched = setDefault("four") && switched;
        const Polled last = pollFor(5000, [&] { return std::string(api.ChannelCount(watcher)); }, is("4"));
        stop = true;
        for (std::thread& thread : threads) thread.join();
        for (PluginInstance* instance : instances) api.dllshutdown(instance);
        api.dllshutdown(watcher);
        EXPECT_TRUE(switched) << "pactl set-default-sink failed";
        const std::string untold = last.met ? "" : untoldDefault(*witness_, "four");
        if (!untold.empty()) sayServerFault(untold);
        EXPECT_TRUE(last.met || !untold.empty()) << "still " << last.answer << " 5 s after the last switch";
        std::printf("storm on %s: %d switches, %ld queries on %d threads, longest query %.3f ms\n",
                    serverKind().c_str(), kSwitches + 1, calls.load(), kThreads,
                    *std::max_element(longestMs.begin(), longestMs.end()));
    }
    module.reset();
    EXPECT_FALSE(host::Module::isLoaded(copies_.following()));
}

// The load loop over the following copy: its watch and every device it
// opened end with each unload, and a process may end with it loaded.
TEST(PulseFollowLifetime, LoadCyclesAndProcessEndWithFollowingOn) {
    SKIP_WITHOUT_SERVER();
    PrivateServer server;
    ASSERT_TRUE(server.started());
    ModuleCopies copies;
    setenv("SONDREL_LOAD_LOOP_MODULE", copies.following().c_str(), 1);
    EXPECT_EQ(run({SONDREL_LOAD_LOOP, "--exit-loaded"}), 0);
    if (run({"sh", "-c", "command -v valgrind"}) == 0) {
        const ValgrindRun result = loadLoopUnderValgrind(5);
        std::printf("valgrind over 5 load/unload cycles with following on:\n%s", result.summary.c_str());
        EXPECT_EQ(result.status, 0) << "valgrind's log: " << result.log;
    }
    unsetenv("SONDREL_LOAD_LOOP_MODULE");
}

namespace {

// How many clients of the server this process is: pactl's short listing
// names each client's program.
std::string ourClients() {
    const auto listing = capture({"pactl", "list", "short", "clients"});
    if (!listing) return "?";
    const std::string program = program_invocation_short_name;
    std::istringstream lines(*listing);
    unsigned count = 0;
    for (std::string line; std::getline(lines, line);)
        if (line.size() > program.size() && line.compare(line.size() - program.size(), std::string::npos, program) == 0)
            ++count;
    return std::to_string(count);
}

// Every client that connects to the server from now on, as pactl subscribe
// reports it: a connection too short for a listing of the clients shows
// here too.
class ClientArrivals {
public:
    ClientArrivals() : subscribe_("arrivals", {"pactl", "subscribe"}) {
        // Subscribed once a client of ours shows.
        ready_ = subscribe_.started() && pollFor(5000, [this] {
                                             run({"pactl", "info"});
                                             return std::to_string(count());
                                         },
                                                 [](const std::string& n) { return n != "0"; })
                                             .met;
    }

    bool ready() const { return ready_; }
    // How many have connected so far.
    int count() const { return subscribe_.count("'new' on client"); }

private:
    RecordedProgram subscribe_;
    bool ready_ = false;
};

// The server's default sink, as a client asks it.
std::string defaultSink() { return capture({"pactl", "get-default-sink"}).value_or("?"); }

// n following copies of the module, each in a folder of its own.
class FollowingCopies {
public:
    explicit FollowingCopies(int n) {
        base_ = std::filesystem::temp_directory_path() / ("sondrel-copies-" + std::to_string(getpid()));
        for (int i = 0; i < n; ++i) {
            const std::filesystem::path folder = base_ / std::to_string(i);
            std::filesystem::create_directories(folder);
            std::filesystem::copy_file(SONDREL_MODULE, folder / "libsondrel.so",
                                       std::filesystem::copy_options::overwrite_existing);
            std::ofstream(folder / "Sondrel.ini") << "[Sondrel]\nFollowDefaultDevice=1\n";
            paths_.push_back((folder / "libsondrel.so").string());
        }
    }
    ~FollowingCopies() { std::filesystem::remove_all(base_); }
    const std::vector<std::string>& paths() const { return paths_; }

private:
    std::filesystem::path base_;
    std::vector<std::string> paths_;
};

}  // namespace

// A following module is one client of the server for its whole life: while
// it loads and makes its first queries (the catch-up that registers and
// looks the default up again), not one more connection comes, not even for
// a moment; and it is one client after a change of the default that it has
// followed. The watch takes the server's news through the device's
// connection, and a device still the default is not opened again.
TEST(PulseFollowClients, AFollowingModuleIsOneClientOfTheServer) {
    SKIP_WITHOUT_SERVER();
    PrivateServer server;
    ASSERT_TRUE(server.started());
    ASSERT_TRUE(addSink(server, "four", 4));
    for (const int n : {1, 40}) {
        SCOPED_TRACE(std::to_string(n) + " copies");
        ASSERT_EQ(server.pactl({"set-default-sink", "testsink"}), 0);
        // pactl returns before PipeWire's session manager has made the sink
        // the default: the copies load once the server names it.
        const Polled isDefault = pollFor(10000, defaultSink, is("testsink"));
        ASSERT_TRUE(isDefault.met) << "the default sink is still " << isDefault.answer;
        FollowingCopies copies(n);
        Witness witness;  // connected before the arrivals are counted
        ASSERT_TRUE(witness.ready()) << "the witness did not connect";
        ClientArrivals arrivals;
        ASSERT_TRUE(arrivals.ready()) << "pactl subscribe did not report a client";
        const int before = arrivals.count();
        std::vector<std::unique_ptr<LoadedModule>> modules;
        for (const std::string& path : copies.paths()) {
            modules.push_back(std::make_unique<LoadedModule>(path));
            ASSERT_TRUE(modules.back()->loaded()) << modules.back()->error();
        }
        const std::string each = std::to_string(n);
        // Queries until each has caught up, and for a while after: a second
        // connection would show, and one that stayed would show in the
        // listing after. A change the server did not tell its clients is
        // said once, not failed for each copy.
        auto queryAll = [&](const std::string& count, const std::string& sink) {
            std::optional<std::string> untold;
            for (auto& module : modules) {
                const Polled caught = pollFor(5000, [&] { return module->channelCount(); }, is(count));
                if (!caught.met && !untold) {
                    untold = untoldDefault(witness, sink);
                    if (!untold->empty()) sayServerFault(*untold);
                }
                EXPECT_TRUE(caught.met || !untold->empty())
                    << "a copy answers " << caught.answer << " (the default sink: " << defaultSink() << ")";
            }
            for (int round = 0; round < 20; ++round) {
                for (auto& module : modules) module->channelCount();
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        };
        queryAll("2", "testsink");
        // Nothing else of this test connects meanwhile.
        const int came = arrivals.count() - before;
        EXPECT_EQ(came, n) << "connections made while the copies loaded and caught up";
        const Polled queried = pollFor(5000, ourClients, is(each));
        EXPECT_TRUE(queried.met) << "clients of this process after the queries: " << queried.answer;
        witness.mark();
        ASSERT_EQ(server.pactl({"set-default-sink", "four"}), 0);
        queryAll("4", "four");
        const Polled followed = pollFor(5000, ourClients, is(each));
        EXPECT_TRUE(followed.met) << "clients of this process after following a change: " << followed.answer;
        std::printf("%d following copies: %d connections while they loaded and caught up, %s and %s clients "
                    "(queried, followed)\n",
                    n, came, queried.answer.c_str(), followed.answer.c_str());
        for (auto& module : modules) EXPECT_TRUE(module->unload());
    }
}

// A server near its limit of clients (PulseAudio takes 64): 48 following
// copies, each measuring, follow a change of the default, and those whose
// new connection is refused at first keep the device they had until a retry
// opens the new one. No copy reads as without a device meanwhile.
TEST(PulseFollowClients, OnAFullServerNoCopyLosesItsDevice) {
    SKIP_WITHOUT_SERVER();
    PrivateServer server;
    ASSERT_TRUE(server.started());
    ASSERT_TRUE(addSink(server, "four", 4));
    constexpr int kCopies = 48;
    FollowingCopies copies(kCopies);
    std::vector<std::unique_ptr<LoadedModule>> modules;
    for (const std::string& path : copies.paths()) {
        modules.push_back(std::make_unique<LoadedModule>(path));
        ASSERT_TRUE(modules.back()->loaded()) << modules.back()->error();
        ASSERT_TRUE(pollFor(5000, [&] { return modules.back()->channelCount(); }, is("2")).met);
    }
    ASSERT_EQ(server.pactl({"set-default-sink", "four"}), 0);
    std::vector<bool> lost(kCopies, false), moved(kCopies, false);
    int movedCount = 0;
    const auto start = Clock::now();
    while (movedCount < kCopies && msSince(start) < 20000) {
        for (int i = 0; i < kCopies; ++i) {
            const std::string count = modules[i]->channelCount();
            if (count != "2" && count != "4") lost[i] = true;
            if (count == "4" && !moved[i]) {
                moved[i] = true;
                ++movedCount;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const auto lostCount = std::count(lost.begin(), lost.end(), true);
    std::printf("%d following copies on a full server: %d followed the change in %.0f ms, %d read without a device\n",
                kCopies, movedCount, msSince(start), static_cast<int>(lostCount));
    EXPECT_EQ(lostCount, 0);
    EXPECT_EQ(movedCount, kCopies);
    for (auto& module : modules) EXPECT_TRUE(module->unload());
}

namespace {
const pid_t testProcess = getpid();
}  // namespace

// LeakSanitizer checks a process at its exit. A child made by fork() has
// none of the parent's other threads, so what their stacks held shows as
// leaked there: the children here are not checked, the test process is.
extern "C" int __lsan_is_turned_off() { return getpid() != testProcess; }

// An unload takes every connection of the module off the server, however
// soon after the first query it comes (the catch-up that registers may not
// have begun) and once the module has followed a change (its first device
// ended, the watch through the second).
TEST_F(PulseFollow, AnUnloadLeavesNoConnectionOfTheModuleOnTheServer) {
    EXPECT_TRUE(following_->unload());
    const Polled alone = pollFor(5000, ourClients, is("1"));
    ASSERT_TRUE(alone.met) << "clients of this process with the fixed copy alone: " << alone.answer;
    ASSERT_TRUE(addSink(*server_, "four", 4));
    const struct {
        const char* name;
        std::function<void(LoadedModule&)> before;
    } moments[] = {
        {"right after the first query", [](LoadedModule& module) { module.channelCount(); }},
        {"after following a change",
         [&](LoadedModule& module) {
             ASSERT_EQ(module.channelCount(), "2");
             witness_->mark();
             ASSERT_EQ(server_->pactl({"set-default-sink", "four"}), 0);
             const Polled followed = pollFor(5000, [&] { return module.channelCount(); }, is("4"));
             const std::string untold = followed.met ? "" : untoldDefault(*witness_, "four");
             if (!untold.empty()) sayServerFault(untold);
             EXPECT_TRUE(followed.met || !untold.empty()) << "channel count " << followed.answer;
             ASSERT_EQ(server_->pactl({"set-default-sink", "testsink"}), 0);
         }},
    };
    for (const auto& moment : moments) {
        SCOPED_TRACE(moment.name);
        following_.emplace(copies_.following());
        ASSERT_TRUE(following_->loaded()) << following_->error();
        moment.before(*following_);
        EXPECT_TRUE(following_->unload());
        const Polled left = pollFor(5000, ourClients, is("1"));
        EXPECT_TRUE(left.met) << "clients of this process after the unload: " << left.answer;
    }
}

// A child made by fork() while the module is loaded, following or not, and
// while the default sink moves and a thread queries: whether the child
// exits, unloads the module, or fails an exec and exits, it ends normally.
// The parent's threads and connections are not the child's to end.
TEST(PulseFork, AForkedChildEndsNormallyWhateverItDoes) {
    SKIP_WITHOUT_SERVER();
    PrivateServer server;
    ASSERT_TRUE(server.started());
    ASSERT_TRUE(addSink(server, "four", 4));
    ModuleCopies copies;
    enum Ending { kExits, kUnloads, kExecFails };
    constexpr const char* kEndingNames[] = {"exits", "unloads the module and exits", "fails an exec and exits"};
    constexpr int kForksPerEnding = 34;
    for (const bool following : {true, false}) {
        ASSERT_EQ(server.pactl({"set-default-sink", "testsink"}), 0);
        LoadedModule module(following ? copies.following() : copies.fixed());
        ASSERT_TRUE(module.loaded()) << module.error();
        ASSERT_EQ(module.channelCount(), "2");
        std::atomic<bool> stop{false};
        std::thread storm([&] {
            for (int i = 0; !stop.load(); ++i) server.pactl({"set-default-sink", i % 2 == 0 ? "four" : "testsink"});
        });
        std::thread queries([&] {
            while (!stop.load()) {
                module.channelCount();
                module.channelPeak(0, "0");
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        void* const handle = module.handle();
        for (const Ending ending : {kExits, kUnloads, kExecFails}) {
            int abnormal = 0;
            std::string how;
            for (int n = 0; n < kForksPerEnding; ++n) {
                std::fflush(nullptr);  // the child's exit would write it again
                const pid_t child = fork();
                if (child == 0) {
                    if (ending == kUnloads) dlclose(handle);
                    if (ending == kExecFails) execl("/nonexistent/sondrel-no-such-program", "x", nullptr);
                    std::exit(0);
                }
                ASSERT_GT(child, 0);
                int status = 0;
                const auto start = Clock::now();
                while (waitpid(child, &status, WNOHANG) == 0) {
                    if (msSince(start) > 10000) {
                        kill(child, SIGKILL);
                        waitpid(child, &status, 0);
                        break;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
                    ++abnormal;
                    how = WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                              : "exit " + std::to_string(WEXITSTATUS(status));
                }
            }
            std::printf("fork, %s, the child %s: %d of %d children ended abnormally\n",
                        following ? "following" : "not following", kEndingNames[ending], abnormal, kForksPerEnding);
            EXPECT_EQ(abnormal, 0) << (following ? "following, " : "not following, ") << "the child "
                                   << kEndingNames[ending] << "; the last: " << how;
        }
        stop = true;
        storm.join();
        queries.join();
        // The parent measures on.
        EXPECT_TRUE(pollFor(5000, [&] { return module.channelCount(); },
                            [](const std::string& count) { return count == "2" || count == "4"; })
                        .met);
    }
}
