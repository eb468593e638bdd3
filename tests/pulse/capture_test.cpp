// The meter read from a capture stream over a real server: copies of
// libsondrel.so in folders of their own beside a Sondrel.ini with Meter=,
// Level= and FollowDefaultDevice=, loaded as the host loads them, reading
// the test tone (0.5 on the left, 0.25 on the right) from the sink's monitor.
#include <gtest/gtest.h>

#include "tests/pulse/pulse_fixture.h"

using namespace pulse_test;

namespace {

// A copy of the module beside a settings file, removed again at the end.
class ModuleWithSettings {
public:
    // The process ID and the name together make the folder, so test runs going on side by side,
    // and several copies within one test, keep apart.
    ModuleWithSettings(const std::string& name, const std::string& settings) {
        folder_ = std::filesystem::temp_directory_path() / ("sondrel-capture-" + std::to_string(getpid()) + "-" + name);
        std::filesystem::create_directories(folder_);
        // Each copy is a file of its own, so the dynamic loader gives it its own globals: two
        // copies can run in one process with different settings.
        std::filesystem::copy_file(SONDREL_MODULE, folder_ / "libsondrel.so",
                                   std::filesystem::copy_options::overwrite_existing);
        // The stream is a temporary, closed at the end of this statement, so the text is on disk
        // before a module can look for it.
        std::ofstream(folder_ / "Sondrel.ini") << "[Sondrel]\n" << settings;
    }
    ~ModuleWithSettings() { std::filesystem::remove_all(folder_); }
    std::string path() const { return (folder_ / "libsondrel.so").string(); }

private:
    std::filesystem::path folder_;
};

// A test calls load() once for each settings text it needs and play() for the tone, in either
// order, then polls, since readings reach their value only after some time.
class PulseCapture : public ::testing::Test {
protected:
    void SetUp() override {
        SKIP_WITHOUT_SERVER();
        server_.emplace();
        ASSERT_TRUE(server_->started()) << "the private " << serverKind() << " server did not start";
    }
    // The copy's name is its index: the first load gets "0", the next "1". The reference stays
    // good across later loads because the vector holds pointers, not the modules themselves.
    LoadedModule& load(const std::string& settings) {
        copies_.push_back(std::make_unique<ModuleWithSettings>(std::to_string(copies_.size()), settings));
        modules_.push_back(std::make_unique<LoadedModule>(copies_.back()->path()));
        EXPECT_TRUE(modules_.back()->loaded()) << modules_.back()->error();
        return *modules_.back();
    }
    // Runs after a skipped SetUp too, with no tone and no modules. The modules are unloaded here
    // while the server still runs.
    void TearDown() override {
        tone_.reset();
        for (auto& module : modules_) EXPECT_TRUE(module->unload());
    }
    void play(const std::string& sink = "testsink") {
        tone_.reset();
        tone_.emplace(0.5f, 0.25f, sink);
        ASSERT_TRUE(tone_->playing());
    }
    // The first data of a monitor on an idle null sink may take 2 s.
    static Polled reads(LoadedModule& module, int channel, double value, double tolerance = 0.1) {
        const std::string c = std::to_string(channel);
        return pollFor(6000, [&] { return module.channelPeak(channel, c, "", "1"); }, near(value, tolerance));
    }

    // Members are destroyed from the last to the first: the tone, the modules, their folders, and
    // the server at the end, so nothing outlives what it uses.
    std::optional<PrivateServer> server_;
    std::vector<std::unique_ptr<ModuleWithSettings>> copies_;
    std::vector<std::unique_ptr<LoadedModule>> modules_;
    std::optional<Tone> tone_;
};

}  // namespace

TEST_F(PulseCapture, ASteadyToneReadsItsPeakAndItsRms) {
    LoadedModule& peak = load("Meter=Capture\n");
    LoadedModule& rms = load("Level=RMS\n");
    play();
    // A reading is the amplitude times 100: 0.5 reads 50 and 0.25 reads 25. The RMS of a sine is
    // its peak divided by the square root of 2, so the other module must read 35.36 and 17.68.
    const Polled left = reads(peak, 0, 50.0), right = reads(peak, 1, 25.0);
    EXPECT_TRUE(left.met && right.met) << left.answer << " | " << right.answer;
    EXPECT_EQ(peak.channelCount(), "2");
    EXPECT_EQ(peak.hardwareFlags(), "0");
    // Polled until within half the tolerance: the RMS rises over a window.
    const Polled rmsLeft = reads(rms, 0, 35.36, 0.05), rmsRight = reads(rms, 1, 17.68, 0.05);
    EXPECT_TRUE(rmsLeft.met && rmsRight.met) << rmsLeft.answer << " | " << rmsRight.answer;
    // probe says which meter serves.
    const auto peakInfo = capture({SONDREL_PROBE, copies_[0]->path(), "info"});
    // The copies are indexed in load order: 0 has the peak settings, 1 the RMS ones.
    const auto rmsInfo = capture({SONDREL_PROBE, copies_[1]->path(), "info"});
    ASSERT_TRUE(peakInfo && rmsInfo);
    EXPECT_NE(peakInfo->find("\nmeter     the playback device's loopback stream, 2 channels, the peak since each "
                             "channel's last reading"),
              std::string::npos)
        << *peakInfo;
    // The settings give neither Meter= nor Window=: Level=RMS alone must select the stream, with
    // 300 ms as the window.
    EXPECT_NE(rmsInfo->find("\nmeter     the playback device's loopback stream, 2 channels, RMS over 300 ms"),
              std::string::npos)
        << *rmsInfo;
    std::printf("%s: peak %s | %s after %.0f ms, RMS %s | %s\n", serverKind().c_str(), left.answer.c_str(),
                right.answer.c_str(), left.ms, rmsLeft.answer.c_str(), rmsRight.answer.c_str());
}

TEST_F(PulseCapture, AToneAfterTheLoadIsReadAndSilenceReadsZeroAfterTheWindow) {
    LoadedModule& rms = load("Level=RMS\nWindow=300\n");
    // Asked once, without polling: before any tone the answer must already be a zero and not an
    // error text.
    EXPECT_EQ(rms.channelPeak(0, "0", "", "1"), "0.000000");
    play();
    const Polled tone = reads(rms, 0, 35.36);
    EXPECT_TRUE(tone.met) << tone.answer;
    tone_->stop();
    // The narrow tolerance lets only a reading of practically zero pass, so the tone must have
    // left the whole window.
    const Polled quiet = reads(rms, 0, 0.0, 0.001);
    EXPECT_TRUE(quiet.met) << quiet.answer;
    std::printf("%s: silence read %.0f ms after the tone stopped\n", serverKind().c_str(), quiet.ms);
}

TEST_F(PulseCapture, TheDefaultMovingIsFollowed) {
    LoadedModule& module = load("Meter=Capture\nFollowDefaultDevice=1\n");
    // Four channels, where the first sink has two, so that the channel count alone tells which
    // sink is being read.
    ASSERT_EQ(server_->pactl({"load-module", "module-null-sink", "sink_name=othersink", "rate=48000", "channels=4"}), 0);
    play();
    // Waits until the first sink is being read, so that the default moves under a running stream.
    EXPECT_TRUE(reads(module, 0, 50.0).met);
    // The command's exit status is turned into text for the poll, which repeats the command until
    // it succeeds.
    ASSERT_TRUE(pollFor(5000, [&] { return std::to_string(server_->pactl({"set-default-sink", "othersink"})); },
                        is("0")).met);
    // The new sink's stream: its 4 channels.
    const Polled count = pollFor(5000, [&] { return module.channelCount(); }, is("4"));
    EXPECT_TRUE(count.met) << "channel count " << count.answer;
    // The tone on the first sink ends before this one starts, so a reading of 50 now has to come
    // from the new sink.
    play("othersink");
    const Polled left = reads(module, 0, 50.0);
    EXPECT_TRUE(left.met) << left.answer;
}

TEST_F(PulseCapture, TheServerStoppedAndBackGivesTheErrorTextsThenReadingsAgain) {
    if (onPipeWire()) GTEST_SKIP() << "the PipeWire stack's script cannot restart it at the same address";
    LoadedModule& module = load("Meter=Capture\nFollowDefaultDevice=1\n");
    play();
    EXPECT_TRUE(reads(module, 0, 50.0).met);
    ASSERT_TRUE(server_->killHard());
    // Either text will do, as the poll may meet the loss at different moments.
    const Polled lost =
        pollFor(5000, [&] { return module.channelPeak(0, "0"); }, [](const std::string& a) { return a == "Error" || a == "Bad channel ID"; });
    EXPECT_TRUE(lost.met) << lost.answer;
    // Then, once following has found no device, a machine without audio.
    const Polled none = pollFor(5000, [&] { return module.channelCount(); }, is("0"));
    EXPECT_TRUE(none.met) << none.answer;
    ASSERT_TRUE(server_->restart());
    // A new player is needed, as the old one lost its connection with the server. The module is
    // not loaded again: it has to recover by following.
    play();
    const Polled back = reads(module, 0, 50.0);
    EXPECT_TRUE(back.met) << back.answer;
    std::printf("server lost: %s; back: %s after %.0f ms\n", lost.answer.c_str(), back.answer.c_str(), back.ms);
}
