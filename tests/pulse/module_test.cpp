// The built module over a real server: each test starts a private server
// of the kind ctest names (PulseAudio, or PipeWire with one of its two kinds
// of sink), plays into its sink, changes it with pactl, and reads it
// through libsondrel.so loaded as the host loads it.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "tests/pulse/pulse_fixture.h"

using namespace pulse_test;

namespace {

// A server, the module loaded over it, and the test tone playing.
class PulseModule : public ::testing::Test {
protected:
    void SetUp() override {
        SKIP_WITHOUT_SERVER();
        server_.emplace();
        ASSERT_TRUE(server_->started()) << "the private " << serverKind() << " server did not start";
        threadsBefore_ = threadCount();
        module_.emplace();
        ASSERT_TRUE(module_->loaded()) << module_->error();
    }
    void TearDown() override {
        if (!module_) return;  // skipped
        tone_.reset();
        const auto start = Clock::now();
        EXPECT_TRUE(module_->unload()) << "the module stayed in the process";
        // A bound that catches a hang, not a speed: the machine may be busy.
        EXPECT_LT(msSince(start), 3000.0) << "unloading took long";
        EXPECT_TRUE(threadsBackTo(threadsBefore_))
            << "a thread of the module outlived it: " << threadCount() << " for " << threadsBefore_;
    }
    void play(float left, float right) {
        started_ = false;  // the meter's stream starts with the tone
        tone_.emplace(left, right);
        ASSERT_TRUE(tone_->playing());
    }
    // Waits until the meters read the tone (left 50, right 25 at 0 dB). The
    // first time after the tone starts, allow for the monitor's start: the
    // idle null sink has rendered up to 2 s ahead, and the monitor sends
    // data once that has passed.
    void expectTone(double left, double right) {
        const Polled l = pollFor(started_ ? 2000 : 4000, [&] { return module_->channelPeak(0, "0"); }, near(left, 1.0));
        EXPECT_TRUE(l.met) << "channel 0 reads " << l.answer << " after " << l.ms << " ms";
        const Polled r = pollFor(2000, [&] { return module_->channelPeak(1, "1"); }, near(right, 1.0));
        EXPECT_TRUE(r.met) << "channel 1 reads " << r.answer << " after " << r.ms << " ms";
        if (!started_) std::printf("the meters read the tone after %.1f ms\n", l.ms);
        started_ = true;
    }

    std::optional<PrivateServer> server_;
    std::optional<LoadedModule> module_;
    std::optional<Tone> tone_;
    int threadsBefore_ = 0;
    bool started_ = false;
};

TEST_F(PulseModule, FactsOfTheNullSink) {
    EXPECT_EQ(module_->channelCount(), "2");
    EXPECT_EQ(module_->volumeRange(), "min: -100, max: 0, incr: 1");
    EXPECT_EQ(module_->hardwareFlags(), "0");
    EXPECT_EQ(module_->systemVolume("0"), "100.0");
    EXPECT_EQ(module_->systemVolume("1"), "100.0");
    EXPECT_EQ(module_->systemVolume("2"), "Error: can't read volume");  // a channel the sink lacks
    EXPECT_EQ(module_->systemMute(), "0");
    EXPECT_EQ(module_->channelPeak(0, "2"), "Bad channel ID");
}

TEST_F(PulseModule, MetersFollowTheToneAndFallOffInSilence) {
    EXPECT_EQ(module_->channelPeak(0, "0"), "0.000000");  // nothing plays yet
    play(0.5f, 0.25f);
    expectTone(50, 25);

    // Silence: the shown value falls by the decay (5 on the text's scale)
    // per call, the last step going straight to the peak of 0. The first
    // value is the tone's, read just before it stops.
    std::vector<double> shown = {number(module_->channelPeak(0, "0"))};
    tone_->stop();
    const auto start = Clock::now();
    while (msSince(start) < 2000) {
        shown.push_back(number(module_->channelPeak(0, "0")));
        if (shown.back() == 0.0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
    ASSERT_EQ(shown.back(), 0.0) << "still " << shown.back() << " after 2 s of silence";
    std::size_t first = 0;
    while (shown[first] > 49.0) ++first;
    ASSERT_GE(first, 1u);
    for (std::size_t i = first; i + 1 < shown.size(); ++i)
        EXPECT_NEAR(shown[i - 1] - shown[i], 5.0, 0.01) << "call " << i;
    EXPECT_LE(shown[shown.size() - 2], 5.01);
    EXPECT_GE(shown.size() - first, 10u);  // 50 to 0 in steps of 5
}

// Playback ends: the meter lets the sink suspend (PipeWire's test sinks
// after 1 s idle; PulseAudio's with its suspend module), reads 0 meanwhile,
// and reads the next stream that plays into it.
TEST_F(PulseModule, MetersLetAnIdleSinkSuspend) {
    if (!onPipeWire()) {
        ASSERT_EQ(server_->pactl({"load-module", "module-suspend-on-idle", "timeout=1"}), 0);
    }
    play(0.5f, 0.25f);
    expectTone(50, 25);
    EXPECT_EQ(server_->sinkState(), "RUNNING");
    tone_->stop();
    const Polled suspended = pollFor(10000, [&] { return server_->sinkState(); }, is("SUSPENDED"));
    EXPECT_TRUE(suspended.met) << "testsink stays " << suspended.answer << " with the meter loaded";
    EXPECT_EQ(module_->channelPeak(0, "0", "", "1"), "0.000000");
    play(0.5f, 0.25f);
    expectTone(50, 25);
}

// Nothing plays: the meter holds no stream on the server, also where the
// server never suspends the sink (PulseAudio without its suspend module, as
// here), so an idle sink costs the server nothing; a stream that starts
// playing brings the meter back.
TEST_F(PulseModule, MetersHoldNoStreamWhileNothingPlays) {
    EXPECT_EQ(module_->channelPeak(0, "0"), "0.000000");  // the meter is started
    const Polled none = pollFor(2000, [&] { return std::to_string(server_->recordStreams()); }, is("0"));
    EXPECT_TRUE(none.met) << none.answer << " record streams with nothing playing";
    for (int round = 0; round < 2; ++round) {
        play(0.5f, 0.25f);
        expectTone(50, 25);
        EXPECT_EQ(server_->recordStreams(), 1);
        tone_->stop();
        const Polled gone = pollFor(2000, [&] { return std::to_string(server_->recordStreams()); }, is("0"));
        EXPECT_TRUE(gone.met) << gone.answer << " record streams after playback ended, round " << round;
        const Polled silent = pollFor(2000, [&] { return module_->channelPeak(0, "0", "", "1"); }, is("0.000000"));
        EXPECT_TRUE(silent.met) << "reads " << silent.answer << " after playback ended";
    }
}

// Playback that ends while the server is still making the meter's stream
// (the stream that played stops just as it starts, or a following device
// opens on a sink just as its playback stops): the meter's stream ends once
// the server has made it, so none is left on the server once nothing plays
// (the server does not read a leftover one to anyone, and PipeWire keeps
// the sink awake for it), and the next tone reads.
TEST_F(PulseModule, MetersLeaveNoStreamAfterPlaybackOfAMoment) {
    EXPECT_EQ(module_->channelPeak(0, "0"), "0.000000");  // the meter is started
    constexpr int kTones = 30;
    for (int n = 0; n < kTones; ++n) {
        play(0.5f, 0.25f);
        // Each tone ends at another moment of its start, which takes some ms.
        std::this_thread::sleep_for(std::chrono::milliseconds(5 * n));
        tone_->stop();
    }
    const Polled none = pollFor(3000, [&] { return std::to_string(server_->recordStreams()); }, is("0"));
    EXPECT_TRUE(none.met) << none.answer << " record streams left after " << kTones << " tones of a moment";
    play(0.5f, 0.25f);
    expectTone(50, 25);
    EXPECT_EQ(server_->recordStreams(), 1);
}

// Each change of the sink (here its volume, every 300 ms) may have the meter
// stream made anew when the monitor stays exactly silent while a stream
// plays, as PipeWire can leave it: at most three times a minute whatever the
// sink does, and never while the monitor carries a signal.
TEST_F(PulseModule, MetersRemakeTheirStreamForSilenceAtMostThreeTimesAMinute) {
    // The record streams' indices: a stream made anew gets a new one.
    auto streams = [] {
        std::set<std::string> indices;
        const auto listing = capture({"pactl", "list", "short", "source-outputs"});
        std::istringstream lines(listing.value_or(""));
        for (std::string line; std::getline(lines, line);)
            if (!line.empty()) indices.insert(line.substr(0, line.find('\t')));
        return indices;
    };
    const struct {
        const char* what;
        float amplitude;
        std::size_t mostRemakes;
    } cases[] = {{"exact zeros", 0.0f, 3}, {"a tone", 0.5f, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        play(c.amplitude, c.amplitude);
        ASSERT_TRUE(pollFor(4000, [&] { return std::to_string(server_->recordStreams()); }, is("1")).met);
        if (c.amplitude > 0) expectTone(50, 50);
        std::set<std::string> seen;
        const auto start = Clock::now();
        for (int change = 0; msSince(start) < 4000; ++change) {
            ASSERT_EQ(server_->pactl({"set-sink-volume", "testsink", change % 2 == 0 ? "90%" : "100%"}), 0);
            const auto changed = Clock::now();
            while (msSince(changed) < 300) {
                for (const std::string& index : streams()) seen.insert(index);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        std::printf("%s under a volume change every 300 ms for 4 s: %zu meter streams made anew\n", c.what,
                    seen.size() - 1);
        EXPECT_LE(seen.size(), c.mostRemakes + 1);
        tone_.reset();
        ASSERT_TRUE(pollFor(4000, [&] { return std::to_string(server_->recordStreams()); }, is("0")).met);
        ASSERT_EQ(server_->pactl({"set-sink-volume", "testsink", "100%"}), 0);
    }
}

// The sink is suspended and resumed under a playing tone: the meter reads
// the tone again afterwards.
TEST_F(PulseModule, MetersReadAgainAfterTheSinkResumes) {
    play(0.5f, 0.25f);
    expectTone(50, 25);
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(server_->pactl({"suspend-sink", "testsink", "1"}), 0);
        // PipeWire goes on listing the suspended sink as RUNNING.
        if (!onPipeWire()) {
            const Polled suspended = pollFor(5000, [&] { return server_->sinkState(); }, is("SUSPENDED"));
            EXPECT_TRUE(suspended.met) << "testsink stays " << suspended.answer;
        }
        const Polled silent = pollFor(5000, [&] { return module_->channelPeak(0, "0", "", "1"); }, is("0.000000"));
        EXPECT_TRUE(silent.met) << "a suspended sink meters " << silent.answer;
        ASSERT_EQ(server_->pactl({"suspend-sink", "testsink", "0"}), 0);
        if (!onPipeWire()) {
            expectTone(50, 25);
            continue;
        }
        // PipeWire then mixes the playing stream's right channel as silence
        // (a recorder of its own on the monitor reads 0.5 and 0 too): the
        // left one shows that the meter reads again.
        const Polled left = pollFor(2000, [&] { return module_->channelPeak(0, "0"); }, near(50, 1.0));
        EXPECT_TRUE(left.met) << "channel 0 reads " << left.answer << " after the resume, round " << round;
    }
}

TEST_F(PulseModule, VolumeAndMuteFollowTheServer) {
    play(0.5f, 0.25f);
    expectTone(50, 25);

    ASSERT_EQ(server_->pactl({"set-sink-volume", "@DEFAULT_SINK@", "-6dB"}), 0);
    const Polled volume = pollFor(1000, [&] { return module_->systemVolume(); }, is("50.1"));
    EXPECT_TRUE(volume.met) << "SystemVolume reads " << volume.answer;
    std::printf("SystemVolume followed -6dB after %.1f ms\n", volume.ms);
    EXPECT_EQ(module_->systemVolume("1"), "50.1");
    // The meter reads before the volume; weighting multiplies the volume in.
    const Polled weighted = pollFor(1000, [&] { return module_->channelPeak(2, "0", "1"); }, near(25.06, 1.0));
    EXPECT_TRUE(weighted.met) << "weighted channel 0 reads " << weighted.answer;
    expectTone(50, 25);
    for (int call = 0; call < 20; ++call) {  // and keeps doing so: no jump at the change
        EXPECT_NEAR(number(module_->channelPeak(0, "0")), 50.0, 1.0);
        EXPECT_NEAR(number(module_->channelPeak(3, "1", "1")), 12.53, 1.0);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    ASSERT_EQ(server_->pactl({"set-sink-mute", "@DEFAULT_SINK@", "1"}), 0);
    const Polled mute = pollFor(1000, [&] { return module_->systemMute(); }, is("1"));
    EXPECT_TRUE(mute.met) << "SystemMute reads " << mute.answer;
    EXPECT_EQ(module_->channelPeak(2, "0", "1"), "0.000000");
    const Polled silent = pollFor(1000, [&] { return module_->channelPeak(0, "0", "", "1"); }, is("0.000000"));
    EXPECT_TRUE(silent.met) << "a muted sink meters " << silent.answer;

    ASSERT_EQ(server_->pactl({"set-sink-mute", "@DEFAULT_SINK@", "0"}), 0);
    EXPECT_TRUE(pollFor(1000, [&] { return module_->systemMute(); }, is("0")).met);
    expectTone(50, 25);
}

// Volumes that pactl sets and what SystemVolume and the meter make of them.
TEST_F(PulseModule, VolumeLevels) {
    play(0.5f, 0.25f);
    expectTone(50, 25);
    struct Case {
        std::vector<std::string> volume;  // pactl's words for each channel
        std::string left, right;         // SystemVolume
        double meterLeft, meterRight;    // ChannelPeak without weighting
    } cases[] = {
        {{"100%", "50%"}, "100.0", "12.5", 50, 25},  // 50 % is -18 dB on PulseAudio's cubic scale
        {{"0.1"}, "10.0", "10.0", 50, 25},  // a linear factor; "-20dB" would be relative
        {{"150%"}, "337.5", "337.5", -1, -1},  // above 0 dB as it is; the sink clips, no meter check
        {{"0"}, "0.0", "0.0", 0, 0},           // -inf dB: the range minimum, and the meter reads 0
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"set-sink-volume", "@DEFAULT_SINK@"};
        args.insert(args.end(), c.volume.begin(), c.volume.end());
        ASSERT_EQ(server_->pactl(args), 0);
        const Polled volume = pollFor(1000, [&] { return module_->systemVolume("0") + " " + module_->systemVolume("1"); },
                                      is(c.left + " " + c.right));
        EXPECT_TRUE(volume.met) << c.volume[0] << ": channels 0 and 1 read " << volume.answer;
        if (c.meterLeft < 0) continue;
        // Decay 1: no fall-off, each call shows the latest period.
        const Polled meterLeft =
            pollFor(1000, [&] { return module_->channelPeak(0, "0", "", "1"); }, near(c.meterLeft, 1.0));
        EXPECT_TRUE(meterLeft.met) << c.volume[0] << ": meter 0 reads " << meterLeft.answer;
        const Polled meterRight =
            pollFor(1000, [&] { return module_->channelPeak(1, "1", "", "1"); }, near(c.meterRight, 1.0));
        EXPECT_TRUE(meterRight.met) << c.volume[0] << ": meter 1 reads " << meterRight.answer;
    }
}

// Above 100 % a PulseAudio sink in an integer format (the null sink's
// s16le) clips its mix before the monitor. The clipped channel reads full
// scale divided by the volume, the most that is known of it, and weighted by
// the volume full scale, which is what the sink plays; the other channel
// reads exact.
TEST_F(PulseModule, VolumeAboveFullScaleOnAClippingSink) {
    if (onPipeWire()) GTEST_SKIP() << "PipeWire taps its monitors from its float mix";
    const auto sinks = capture({"pactl", "list", "sinks", "short"});
    ASSERT_TRUE(sinks && sinks->find("testsink\tmodule-null-sink.c\ts16le") != std::string::npos)
        << "testsink is not an s16le null sink: " << sinks.value_or("(pactl failed)");
    play(0.5f, 0.25f);
    expectTone(50, 25);
    ASSERT_EQ(server_->pactl({"set-sink-volume", "@DEFAULT_SINK@", "150%"}), 0);  // 3.375 linear
    struct Case {
        int meter;
        const char* channel;
        const char* weighted;
        double expected, tolerance;
    } cases[] = {
        {0, "0", "", 100 / 3.375, 0.01},  // 0.5 x 3.375 clipped to 1
        {1, "1", "", 25, 1.0},            // 0.25 x 3.375 = 0.84: not clipped
        {2, "0", "1", 100, 0.01},
        {3, "1", "1", 84.375, 3.4},
    };
    for (const Case& c : cases) {
        // Decay 1: no fall-off, each call shows the latest period.
        const Polled meter = pollFor(2000, [&] { return module_->channelPeak(c.meter, c.channel, c.weighted, "1"); },
                                     near(c.expected, c.tolerance));
        EXPECT_TRUE(meter.met) << "channel " << c.channel << (*c.weighted ? " weighted" : "") << " reads "
                               << meter.answer;
    }
}

// The server or the sink goes away while the module is loaded: every query
// that asks the device answers its error text at once, the facts read at
// load stay, and the module still unloads cleanly (TearDown).
class DeviceLoss : public PulseModule, public ::testing::WithParamInterface<const char*> {};

TEST_P(DeviceLoss, QueriesAnswerTheirErrorTexts) {
    play(0.5f, 0.25f);
    expectTone(50, 25);
    const std::string how = GetParam();
    const auto lost = Clock::now();
    if (how == "server killed")
        ASSERT_TRUE(server_->killHard());
    else
        ASSERT_EQ(server_->removeSink(), 0);

    const Polled noticed =
        pollFor(1000, [&] { return module_->systemMute(); }, is("Error: can't read mute"));
    EXPECT_TRUE(noticed.met) << "SystemMute still reads " << noticed.answer;
    std::printf("%s: noticed after %.1f ms\n", how.c_str(), msSince(lost));

    struct Query {
        const char* name;
        std::function<std::string()> ask;
        std::string expected;
    } queries[] = {
        {"SystemVolume", [&] { return module_->systemVolume(); }, "Error: can't read volume"},
        {"SystemMute", [&] { return module_->systemMute(); }, "Error: can't read mute"},
        {"ChannelPeak", [&] { return module_->channelPeak(0, "0"); }, "Error"},
        {"ChannelPeak weighted", [&] { return module_->channelPeak(1, "1", "1"); }, "Error"},
        {"HardwareFlags", [&] { return module_->hardwareFlags(); }, "Error"},
        {"ChannelCount", [&] { return module_->channelCount(); }, "2"},
        {"VolumeRange", [&] { return module_->volumeRange(); }, "min: -100, max: 0, incr: 1"},
    };
    for (const Query& q : queries) {
        const auto start = Clock::now();
        const std::string answer = q.ask();
        const double ms = msSince(start);
        EXPECT_EQ(answer, q.expected) << q.name;
        EXPECT_LT(ms, 100.0) << q.name;  // a generous bound: the answers come from memory
        std::printf("%s: %-22s '%s' in %.3f ms\n", how.c_str(), q.name, answer.c_str(), ms);
    }
}

INSTANTIATE_TEST_SUITE_P(Pulse, DeviceLoss, ::testing::Values("server killed", "sink removed"),
                         [](const auto& info) {
                             return std::string(info.param).substr(0, std::string(info.param).find(' '));
                         });

// No device at load: the module answers as on a machine without audio, and
// the load waits a bounded time for a server that does not answer.
TEST(PulseNoDevice, AnswersOfAModuleWithoutEndpoint) {
    SKIP_WITHOUT_SERVER();
    struct Case {
        const char* name;
        std::function<std::unique_ptr<PrivateServer>()> prepare;
    } cases[] = {
        {"no server",
         [] {
             // Nowhere to connect: a socket path that does not exist.
             setenv("PULSE_SERVER", "unix:/nonexistent/sondrel/native", 1);
             return std::unique_ptr<PrivateServer>();
         }},
        // On PipeWire, WirePlumber always keeps a fallback sink.
        {"server without sinks", [] { return onPipeWire() ? nullptr : std::make_unique<PrivateServer>(false); }},
        {"server that answers nothing",
         [] {
             auto server = std::make_unique<PrivateServer>();
             if (!server->freeze()) ADD_FAILURE() << "could not stop the server";
             return server;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto server = c.prepare();
        if (!server && std::string(c.name) != "no server") {
            std::printf("%s: not on %s\n", c.name, serverKind().c_str());
            continue;
        }
        const int threadsBefore = threadCount();
        LoadedModule module;
        ASSERT_TRUE(module.loaded());
        std::printf("%s: loading took %.1f ms\n", c.name, module.loadMs());
        EXPECT_LT(module.loadMs(), 3000.0);  // the load gives up after 750 ms; a hang fails
        EXPECT_EQ(module.channelCount(), "0");
        EXPECT_EQ(module.volumeRange(), "min: 0, max: 0, incr: 0");
        EXPECT_EQ(module.channelPeak(0, "0"), "Bad channel ID");
        EXPECT_EQ(module.systemVolume(), "Error: can't read volume");
        EXPECT_EQ(module.systemMute(), "Error: can't read mute");
        EXPECT_EQ(module.hardwareFlags(), "Error");
        EXPECT_TRUE(module.unload());
        EXPECT_EQ(threadCount(), threadsBefore);
        unsetenv("PULSE_SERVER");
    }
}

// The process ends with the module loaded: the unload runs at exit, stops
// the server thread and the process ends promptly and cleanly.
TEST(PulseProcessEnd, ExitWithTheModuleLoaded) {
    SKIP_WITHOUT_SERVER();
    PrivateServer server;
    ASSERT_TRUE(server.started());
    const auto start = Clock::now();
    const pid_t child = spawn({SONDREL_LOAD_LOOP, "--exit-loaded"});
    ASSERT_GT(child, 0);
    EXPECT_EQ(waitExit(child), 0);
    EXPECT_LT(msSince(start), 3000.0);
}

// libpulse's own messages (a cookie it cannot read, a pipe it cannot make)
// stay off the host's stderr with descriptors nearly exhausted at load; the
// environment is as the host had it afterwards.
TEST(PulseQuiet, NothingOnTheHostsStderrWithDescriptorsNearlyExhausted) {
    SKIP_WITHOUT_SERVER();
    PrivateServer server;
    ASSERT_TRUE(server.started());
    const std::string errors =
        (std::filesystem::temp_directory_path() / ("sondrel-stderr-" + std::to_string(getpid()))).string();
    // Below 5 the program itself cannot start.
    for (int limit = 5; limit <= 16; ++limit) {
        // The outputs are opened before the limit is set, and whatever else
        // the test inherited is closed.
        run({"bash", "-c",
             "exec >/dev/null 2>\"$1\"; for fd in $(ls /proc/$$/fd); do [ \"$fd\" -gt 2 ] && eval \"exec $fd>&-\"; "
             "done; ulimit -n " + std::to_string(limit) + "; exec \"$0\" 1",
             SONDREL_LOAD_LOOP, errors});
        std::ifstream file(errors);
        std::string others;
        // The load loop's own complaints (it found no device) are its own.
        for (std::string line; std::getline(file, line);)
            if (line.rfind("load_loop:", 0) != 0) others += line + "\n";
        EXPECT_EQ(others, "") << "ulimit -n " << limit;
    }
    std::filesystem::remove(errors);
    LoadedModule module;
    EXPECT_EQ(std::getenv("PULSE_LOG_JOURNAL"), nullptr);
}

// Memory: load, query and unload ten times with a server present, under
// valgrind; any error or leak fails.
TEST(PulseMemory, LoadUnloadLoopUnderValgrind) {
    SKIP_WITHOUT_SERVER();
    if (run({"sh", "-c", "command -v valgrind"}) != 0) GTEST_SKIP() << "valgrind is not installed";
    PrivateServer server;
    ASSERT_TRUE(server.started());
    Tone tone(0.5f, 0.25f);
    const auto start = Clock::now();
    const ValgrindRun result = loadLoopUnderValgrind(10);
    std::printf("valgrind over 10 load/unload cycles, %.1f s:\n%s", msSince(start) / 1000, result.summary.c_str());
    EXPECT_EQ(result.status, 0) << "valgrind's log: " << result.log;
}

}  // namespace
