// Following the default playback device over a real server: two copies of
// libsondrel.so in folders of their own, one beside a Sondrel.ini that turns
// following on, one without, loaded side by side. What the following copy
// does is the sign that the change has been made; the other must then still
// read the device of load. The times are printed, not asserted.
#include <gtest/gtest.h>

#include "pulse_fixture.h"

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
        EXPECT_EQ(threadCount(), threadsBefore_) << "a thread of the module outlived it";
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

    ASSERT_EQ(server_->pactl({"set-default-sink", "othersink"}), 0);
    const auto changed = Clock::now();
    const Polled count = pollFor(5000, [&] { return following_->channelCount(); }, is("4"));
    EXPECT_TRUE(count.met) << "channel count " << count.answer;
    const Polled volume = pollFor(5000, [&] { return following_->systemVolume(); }, near(50.1, 0.2));
    EXPECT_TRUE(volume.met) << "volume " << volume.answer;
    const double volumeMs = msSince(changed);
    // PulseAudio 16 moves the tone along to the new default, PipeWire may
    // not: the tone goes to the new sink in any case.
    play("othersink");
    const Polled peaks = tone(*following_);
    EXPECT_TRUE(peaks.met) << "peak " << peaks.answer;
    std::printf("after the default-sink change: channel count %.1f ms, volume %.1f ms, peaks %.1f ms "
                "(the tone started again on the new sink)\n",
                count.ms, volumeMs, msSince(changed));

    // Without the setting: still the sink of load, at its own volume.
    EXPECT_EQ(fixed_->channelCount(), "2");
    EXPECT_EQ(fixed_->systemVolume(), "100.0");
    EXPECT_EQ(fixed_->volumeRange(), following_->volumeRange());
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
