// The device and watch contract of platform/standin/backend.h, run against
// every backend of the list, the skeleton backend and the memory double,
// each over a system the test sets up. A backend of the list joins by
// itself; one whose system the test can steer (play into it, mute it, take
// its device away, change its default) names that system in kSteered,
// as "pulse" does with a private server. The others run without controls:
// the checks that need a control skip.
#include <gtest/gtest.h>

#include <pulse/sample.h>

#include <atomic>
#include <chrono>
#include <cctype>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "pulse_fixture.h"
#include "testing/memory_audio.h"

extern const StandinBackend skeletonBackend;

namespace {

using pulse_test::Clock;
using pulse_test::msSince;

// What a test can make a backend's system do; false where it cannot.
class System {
public:
    // Virtual because the fixture destroys each system through a std::unique_ptr<System>.
    virtual ~System() = default;
    // Why the system is not there to test (the test skips), or empty.
    virtual std::string missing() const { return ""; }
    // Whether it offers a default playback device.
    virtual bool offersDevice() const = 0;
    // Plays a signal with this peak on every channel; 0 stops it.
    virtual bool play(float) { return false; }
    virtual bool setMuted(bool) { return false; }
    // Takes the device away, as unplugging it would.
    virtual bool loseDevice() { return false; }
    // Makes another device the default one, or the first one again.
    virtual bool changeDefault() { return false; }
};

// A system the test cannot steer: it offers a device exactly when the
// backend opens one as the test begins.
class WithoutControls final : public System {
public:
    explicit WithoutControls(const StandinBackend& backend) {
        if (StandinDevice* device = standinOpen(backend, eRender, nullptr)) {
            offers_ = true;
            device->release();
        }
    }
    bool offersDevice() const override { return offers_; }

private:
    bool offers_ = false;
};

class MemorySystem final : public System {
public:
    MemorySystem() { test_doubles::memory_audio::reset(); }
    ~MemorySystem() override { test_doubles::memory_audio::reset(); }
    bool offersDevice() const override { return true; }
    bool play(float peak) override {
        test_doubles::memory_audio::play(peak);
        return true;
    }
    bool setMuted(bool muted) override {
        test_doubles::memory_audio::setMuted(muted);
        return true;
    }
    bool loseDevice() override {
        test_doubles::memory_audio::loseDevices();
        return true;
    }
    bool changeDefault() override {
        test_doubles::memory_audio::setDefault(test_doubles::memory_audio::defaultDevice() == 0 ? 1 : 0);
        return true;
    }
};

// A private server of the kind SONDREL_TEST_SERVER names, with its 2-channel
// default sink "testsink".
class PulseSystem final : public System {
public:
    PulseSystem() {
        // Without an installed server server_ stays empty, and missing() reports that before a
        // test can reach the controls, which use server_ unchecked.
        if (pulse_test::serverInstalled()) server_.emplace();
    }
    std::string missing() const override {
        if (!server_) return pulse_test::serverKind() + " is not installed on this machine";
        if (!server_->started()) return "the private " + pulse_test::serverKind() + " server did not start";
        return "";
    }
    bool offersDevice() const override { return true; }
    bool play(float peak) override {
        // The former tone ends before a new one starts, so two never overlap. A peak of 0 leaves
        // no tone, which counts as success.
        tone_.reset();
        if (peak > 0) tone_.emplace(peak, peak);
        return !tone_ || tone_->playing();
    }
    bool setMuted(bool muted) override {
        return server_->pactl({"set-sink-mute", "testsink", muted ? "1" : "0"}) == 0;
    }
    bool loseDevice() override { return server_->removeSink() == 0; }
    // Each call flips between the two sinks: the first loads othersink and makes it the default,
    // the second goes back to testsink, the third returns to othersink without loading it again.
    // If the load fails, otherSink_ stays false and the next call tries it again.
    bool changeDefault() override {
        if (!otherSink_)
            otherSink_ = server_->pactl({"load-module", "module-null-sink", "sink_name=othersink"}) == 0;
        onOther_ = !onOther_;
        return server_->pactl({"set-default-sink", onOther_ ? "othersink" : "testsink"}) == 0;
    }

private:
    std::optional<pulse_test::PrivateServer> server_;
    // Declared after server_, so it is destroyed first and the tone ends while its server still
    // exists.
    std::optional<pulse_test::Tone> tone_;
    bool otherSink_ = false;
    bool onOther_ = false;
};

using SystemMaker = std::function<std::unique_ptr<System>(const StandinBackend&)>;

template <class S>
std::unique_ptr<System> make(const StandinBackend&) {
    return std::make_unique<S>();
}

// The systems the tests can steer, by backend.
const struct {
    const StandinBackend* backend;
    SystemMaker system;
} kSteered[] = {
    {&pulseBackend, make<PulseSystem>},
    {&test_doubles::memoryBackend, make<MemorySystem>},
};

struct BackendCase {
    const StandinBackend* backend;
    SystemMaker system;
};
// A failure names the backend.
void PrintTo(const BackendCase& backendCase, std::ostream* out) { *out << standinName(*backendCase.backend); }

std::vector<BackendCase> everyBackend() {
    std::vector<const StandinBackend*> backends;
    for (const StandinBackend* const* backend = everyStandinBackend; *backend; ++backend) backends.push_back(*backend);
    backends.push_back(&skeletonBackend);
    backends.push_back(&test_doubles::memoryBackend);
    std::vector<BackendCase> cases;
    for (const StandinBackend* backend : backends) {
        SystemMaker system = [](const StandinBackend& b) { return std::make_unique<WithoutControls>(b); };
        for (const auto& steered : kSteered)
            if (steered.backend == backend) system = steered.system;
        cases.push_back({backend, system});
    }
    return cases;
}

// A test name from a backend's name: its letters and digits.
std::string caseName(const StandinBackend& backend) {
    std::string name;
    for (const char* c = standinName(backend); *c; ++c)
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return name;
}

// Asks until wanted() holds or the bound has passed; answers whether it held.
bool eventually(const std::function<bool()>& wanted, double limitMs = 6000) {
    const auto start = Clock::now();
    // The condition is asked before the clock, so it is tried at least once, and once more after
    // the last sleep, before the limit can end the wait.
    while (!wanted()) {
        if (msSince(start) > limitMs) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class BackendContract : public ::testing::TestWithParam<BackendCase> {
protected:
    void SetUp() override {
        threadsBefore_ = pulse_test::threadCount();
        system_ = GetParam().system(backend());
        if (const std::string missing = system_->missing(); !missing.empty()) {
            if (pulse_test::serversRequired()) FAIL() << missing;
            GTEST_SKIP() << missing;
        }
    }
    void TearDown() override {
        if (device_) device_->release();
        EXPECT_TRUE(pulse_test::threadsBackTo(threadsBefore_)) << "a thread of the backend outlived it: "
                                                    << pulse_test::threadCount() << " for " << threadsBefore_;
    }

    const StandinBackend& backend() const { return *GetParam().backend; }

    // The device, or null: for a system that offers none (the test skips),
    // or a failure.
    StandinDevice* open() {
        if (!system_->offersDevice()) return nullptr;
        device_ = standinOpen(backend(), eRender, nullptr);
        EXPECT_NE(device_, nullptr) << "no device where the system offers one";
        return device_;
    }

    std::vector<float> peaks() const {
        // One slot more than the channels, all filled with 7, which no peak can be. For 2 channels
        // there are 3 slots: the third must still hold 7 afterwards, and a channel the backend
        // left unwritten fails the range check below.
        std::vector<float> values(device_->channelCount() + 1, 7.0f);
        device_->peaks(values.data());
        EXPECT_EQ(values.back(), 7.0f) << "peaks wrote past the channel count";
        values.pop_back();
        for (float value : values) EXPECT_TRUE(value >= 0.0f && value <= 1.0f) << value;
        return values;
    }
    bool allPeaksNear(float expected, float tolerance = 0.02f) const {
        // Written as "not within the tolerance" so that a NaN counts as a mismatch. An expected
        // 0.5 accepts about 0.48 to 0.52; a tolerance of 0 demands the exact value.
        for (float value : peaks())
            if (!(std::fabs(value - expected) <= tolerance)) return false;
        return true;
    }

    std::unique_ptr<System> system_;
    StandinDevice* device_ = nullptr;
    int threadsBefore_ = 0;
};

// A macro because GTEST_SKIP and return must leave the test body itself, which a helper function
// could not do. The plain return is for a failure that open() has already recorded.
#define OPEN_OR_SKIP()                                                        \
    do {                                                                      \
        if (!open()) {                                                        \
            if (!system_->offersDevice()) GTEST_SKIP() << "opens no device";  \
            return;                                                           \
        }                                                                     \
    } while (0)

TEST_P(BackendContract, OpensADeviceExactlyWhereTheSystemOffersOne) {
    ASSERT_NE(backend().name, nullptr) << "a backend without a name";
    ASSERT_NE(backend().openDevice, nullptr) << backend().name << " has no openDevice";
    device_ = backend().openDevice(eRender, nullptr);
    EXPECT_EQ(device_ != nullptr, system_->offersDevice());
}

TEST_P(BackendContract, ReferencesEndTheDeviceAndItsThreads) {
    OPEN_OR_SKIP();
    EXPECT_EQ(device_->state(), S_OK);
    device_->addRef();
    device_->addRef();
    device_->release();
    device_->release();
    EXPECT_EQ(device_->state(), S_OK) << "the caller's reference still holds the device";
    // A second device of the same system stands on its own.
    StandinDevice* second = standinOpen(backend(), eRender, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_STREQ(second->id(), device_->id()) << "the same device opened again has the same id";
    second->release();
    EXPECT_EQ(device_->state(), S_OK);
    // The last release ends the device's threads.
    device_->release();
    device_ = nullptr;
    EXPECT_TRUE(pulse_test::threadsBackTo(threadsBefore_));
}

TEST_P(BackendContract, TheDefaultIsListedAndOpensByItsId) {
    OPEN_OR_SKIP();
    const std::string id = device_->id();
    ASSERT_FALSE(id.empty());
    StandinDeviceName names[8];
    const unsigned count = standinList(backend(), eRender, names, 8);
    bool listed = false;
    for (unsigned i = 0; i < count; ++i)
        if (id == names[i].id) {
            listed = true;
            EXPECT_STREQ(names[i].friendlyName, device_->friendlyName());
        }
    EXPECT_TRUE(listed) << id << " is not among the " << count << " listed playback devices";
    StandinDevice* byId = standinOpen(backend(), eRender, id.c_str());
    ASSERT_NE(byId, nullptr);
    EXPECT_EQ(byId->id(), id);
    byId->release();
    EXPECT_EQ(standinOpen(backend(), eRender, "no-such-device"), nullptr);
}

TEST_P(BackendContract, FactsAreFixedAndLevelsWithinTheRange) {
    OPEN_OR_SKIP();
    const unsigned channels = device_->channelCount();
    EXPECT_GE(channels, 1u);
    const StandinVolumeRange range = device_->volumeRange();
    EXPECT_LT(range.minDb, range.maxDb);
    EXPECT_GT(range.incrementDb, 0.0f);
    for (unsigned c = 0; c < channels; ++c) EXPECT_GE(device_->channelLevelDb(c), range.minDb) << "channel " << c;
    // Clears the three lowest bits and expects nothing to remain: a mask of 0x5 passes, 0x8 does
    // not.
    EXPECT_EQ(device_->meterHardwareMask() & ~DWORD{0x7}, 0u) << "only ENDPOINT_HARDWARE_SUPPORT_* bits";

    ASSERT_EQ(device_->startMeter(), S_OK);
    // The facts read before the meter started must be the same afterwards, so a caller may read
    // them once and keep them.
    EXPECT_EQ(device_->channelCount(), channels);
    const StandinVolumeRange again = device_->volumeRange();
    EXPECT_EQ(again.minDb, range.minDb);
    EXPECT_EQ(again.maxDb, range.maxDb);
    EXPECT_EQ(again.incrementDb, range.incrementDb);
}

TEST_P(BackendContract, MeterReadsTheSignalBeforeTheVolumeAndSilenceWhileMuted) {
    OPEN_OR_SKIP();
    ASSERT_EQ(device_->startMeter(), S_OK);
    EXPECT_EQ(device_->meterState(), S_OK);
    EXPECT_EQ(device_->startMeter(), S_OK) << "a later start finds the meter running";
    // Tolerance 0: silence has to read as exactly 0, not as a small remainder.
    EXPECT_TRUE(allPeaksNear(0.0f, 0.0f)) << "nothing plays yet";
    // The checks above have already run for such a system; only those that need a signal are
    // skipped.
    if (!system_->play(0.5f)) GTEST_SKIP() << "the test cannot play into this system";

    EXPECT_TRUE(eventually([&] { return allPeaksNear(0.5f); })) << "the peaks of a 0.5 signal";
    ASSERT_TRUE(system_->setMuted(true));
    // The tone is still playing here, so the zeros can only come from the mute. Both conditions
    // have to hold in the same poll.
    EXPECT_TRUE(eventually([&] { return device_->muted() && allPeaksNear(0.0f, 0.0f); })) << "muted reads 0";
    ASSERT_TRUE(system_->setMuted(false));
    EXPECT_TRUE(eventually([&] { return !device_->muted() && allPeaksNear(0.5f); }));
    ASSERT_TRUE(system_->play(0.0f));
    EXPECT_TRUE(eventually([&] { return allPeaksNear(0.0f, 0.0f); })) << "silence once nothing plays";
    EXPECT_EQ(device_->meterState(), S_OK);
}

TEST_P(BackendContract, EveryMethodFromManyThreadsAtOnce) {
    OPEN_OR_SKIP();
    ASSERT_EQ(device_->startMeter(), S_OK);
    // The answer is ignored on purpose: without a signal the peaks are 0, which the range check
    // below accepts as well.
    system_->play(0.5f);
    const unsigned channels = device_->channelCount();
    const float minDb = device_->volumeRange().minDb;
    // The threads only count what is wrong, and the single expectation follows once they have all
    // been joined.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            // Sized for the largest channel count PulseAudio allows, as peaks() writes one value
            // for each channel and is given no length.
            float values[PA_CHANNELS_MAX];
            for (int i = 0; i < 2000; ++i) {
                if (device_->state() != S_OK || device_->meterState() != S_OK) ++wrong;
                if (device_->channelCount() != channels) ++wrong;
                if (device_->channelLevelDb(i % channels) < minDb) ++wrong;
                (void)device_->muted();
                (void)device_->meterHardwareMask();
                device_->peaks(values);
                for (unsigned c = 0; c < channels; ++c)
                    if (!(values[c] >= 0.0f && values[c] <= 1.0f)) ++wrong;
                // True for i = 0, 500, 1000 and 1500, so each thread takes and returns a reference
                // four times. The fixture's own reference keeps the count from reaching zero in
                // between.
                if (i % 500 == 0) {
                    device_->addRef();
                    device_->release();
                }
            }
        });
    // Joined before the function ends, because the threads use its local variables by reference.
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong, 0);
}

// Counts the reports and the thread they came from.
class RecordingSink final : public StandinWatchSink {
public:
    void defaultDeviceChanged() override {
        // The sink is built on the test's thread, so caller is that thread, and a report made from
        // inside watch() or changeDefault() would be counted here.
        if (std::this_thread::get_id() == caller) ++onCaller;
        ++reports;
    }
    std::thread::id caller = std::this_thread::get_id();
    // Atomic because the watcher's thread writes the counts while the test's thread reads them.
    std::atomic<int> reports{0};
    std::atomic<int> onCaller{0};
};

// Changes the default until the sink has more reports than before: the
// watcher connects on its own time, so that a change before it knew the
// first default counts too. False when the test cannot change the default.
bool changeUntilReported(System& system, const RecordingSink& sink, bool& reported) {
    const int before = sink.reports;
    bool steerable = true;
    reported = eventually([&] {
        if (!system.changeDefault()) return !(steerable = false);
        return eventually([&] { return sink.reports > before; }, 500);
    });
    return steerable;
}

TEST_P(BackendContract, ADeviceThatHasGoneNeverComesBack) {
    OPEN_OR_SKIP();
    ASSERT_EQ(device_->startMeter(), S_OK);
    if (!system_->loseDevice()) GTEST_SKIP() << "the test cannot take this system's device away";
    EXPECT_TRUE(eventually([&] { return device_->state() == AUDCLNT_E_DEVICE_INVALIDATED; }));
    EXPECT_EQ(device_->meterState(), AUDCLNT_E_DEVICE_INVALIDATED);
    EXPECT_EQ(device_->startMeter(), AUDCLNT_E_DEVICE_INVALIDATED);
    // A device opened now is a new one; the old one stays gone, also once
    // news of the system that it would have heard too has come: a mute that
    // a new device sees, else a change of the default that a watcher sees.
    bool newsSeen = false;
    if (StandinDevice* fresh = standinOpen(backend(), eRender, nullptr)) {
        EXPECT_EQ(fresh->state(), S_OK);
        if (system_->setMuted(true)) {
            EXPECT_TRUE(newsSeen = eventually([&] { return fresh->muted(); })) << "the new device saw no mute";
            system_->setMuted(false);
        }
        fresh->release();
    }
    if (!newsSeen && backend().watch) {
        RecordingSink control;
        if (StandinWatcher* watcher = standinWatch(backend(), control)) {
            EXPECT_TRUE(changeUntilReported(*system_, control, newsSeen) && newsSeen) << "the watcher saw no change";
            watcher->stop();
        }
    }
    EXPECT_EQ(device_->state(), AUDCLNT_E_DEVICE_INVALIDATED);
}

TEST_P(BackendContract, WatcherReportsFromItsOwnThreadUntilStopped) {
    if (!backend().watch) GTEST_SKIP() << "a backend that cannot watch its system";
    RecordingSink sink;
    StandinWatcher* watcher = standinWatch(backend(), sink);
    ASSERT_NE(watcher, nullptr);
    bool reported = false;
    if (!changeUntilReported(*system_, sink, reported)) {
        watcher->stop();
        GTEST_SKIP() << "the test cannot change this system's default device";
    }
    EXPECT_TRUE(reported) << "no report of a change of the default device";
    EXPECT_EQ(sink.onCaller, 0) << "a report on the caller's thread";

    // A second watcher is the control: once it has reported a change made
    // after the stop, the stopped one would have reported it too.
    RecordingSink control;
    StandinWatcher* controlWatcher = standinWatch(backend(), control);
    ASSERT_NE(controlWatcher, nullptr);
    EXPECT_TRUE(changeUntilReported(*system_, control, reported) && reported) << "the control reported nothing";
    watcher->stop();
    const int afterStop = sink.reports;
    EXPECT_TRUE(changeUntilReported(*system_, control, reported) && reported) << "the control saw no change";
    controlWatcher->stop();
    EXPECT_EQ(sink.reports, afterStop) << "a report after stop()";
}

// Every backend of the list under its own name, with what it must have.
TEST(BackendList, EachBackendHasItsNameAndOpens) {
#define SONDREL_BACKEND(name, use) {#name, &name##Backend},
    const struct {
        const char* listed;
        const StandinBackend* backend;
    } listed[] = {
#include "platform/standin/backend_list.h"
    };
#undef SONDREL_BACKEND
    for (const auto& entry : listed) {
        EXPECT_STREQ(entry.backend->name, entry.listed) << "the name SONDREL_BACKEND chooses it by";
        EXPECT_NE(entry.backend->openDevice, nullptr) << entry.listed << " has no openDevice";
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, BackendContract, ::testing::ValuesIn(everyBackend()),
                         [](const ::testing::TestParamInfo<BackendCase>& info) {
                             return caseName(*info.param.backend);
                         });

}  // namespace
