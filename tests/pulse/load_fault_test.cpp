// Faults while the module loads over a server: no thread can be created,
// the server accepts and never answers, an allocation fails. The load must
// return within a bound, leave the module without a device, and the process
// must live on. This program exports its own pthread_create, global
// operator new and dlopen, so libpulse's loop thread and the module's C++
// allocations go through them; a test arms them only while dlopen runs,
// which is when the module loads.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>

#include "tests/pulse/pulse_fixture.h"

using namespace pulse_test;

namespace {

std::atomic<bool> threadsFail{false};  // while dlopen runs, if armed for the load
std::atomic<bool> threadsFailOnLoad{false};

// Allocation failures: the n-th C++ allocation from arming on (counting
// from 0) fails, and with failFollowing every later one too.
std::atomic<bool> allocationsArmed{false};  // while dlopen runs, if armed for the load
std::atomic<bool> allocationsArmedOnLoad{false};
std::atomic<long> allocationNumber{0};
std::atomic<long> failingAllocation{-1};
std::atomic<bool> failFollowing{false};
std::atomic<bool> allocationFailed{false};

void* obtain(std::size_t bytes) {
    if (allocationsArmed.load()) {
        const long number = allocationNumber++;
        const long failing = failingAllocation.load();
        if (number == failing || (failFollowing.load() && failing >= 0 && number > failing)) {
            allocationFailed = true;
            return nullptr;
        }
    }
    return std::malloc(bytes ? bytes : 1);
}

// Not inlined: GCC would take the free for one of a block from operator new.
[[gnu::noinline]] void release(void* block) { std::free(block); }

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                              void* argument) noexcept {
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const Create real = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    if (threadsFail.load()) return EAGAIN;
    return real(thread, attributes, start, argument);
}

extern "C" void* dlopen(const char* file, int mode) noexcept {
    using Open = void* (*)(const char*, int);
    static const Open real = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "dlopen"));
    threadsFail = threadsFailOnLoad.load();
    allocationsArmed = allocationsArmedOnLoad.load();
    void* module = real(file, mode);
    allocationsArmed = false;
    threadsFail = false;
    return module;
}

void* operator new(std::size_t bytes) {
    if (void* block = obtain(bytes)) return block;
    throw std::bad_alloc();
}
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept { return obtain(bytes); }
void operator delete(void* block) noexcept { release(block); }
void operator delete(void* block, std::size_t) noexcept { release(block); }

namespace {

// A load that is held longer than this hangs; the load's own budget is
// shorter, and the measured times are printed.
constexpr double kHangMs = 3000;

void expectNoDevice(LoadedModule& module) {
    EXPECT_EQ(module.channelCount(), "0");
    EXPECT_EQ(module.volumeRange(), "min: 0, max: 0, incr: 0");
    EXPECT_EQ(module.systemVolume(), "Error: can't read volume");
    EXPECT_EQ(module.systemMute(), "Error: can't read mute");
    EXPECT_EQ(module.channelPeak(0, "0"), "Bad channel ID");
}

// A server of the test's own at a unix socket: it takes every connection
// and never reads or writes.
class SilentListener {
public:
    SilentListener() {
        // A server address holds no blank (libpulse splits it there) and a
        // socket path is short: else the folder goes to /tmp, as the private
        // servers' do.
        std::filesystem::path base = std::filesystem::temp_directory_path();
        if (base.string().find_first_of(" \t") != std::string::npos || base.string().size() > 60) base = "/tmp";
        dir_ = base / ("sondrel-silent-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir_);
        path_ = (dir_ / "native").string();
        listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
        if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(listener_, 8) != 0)
            return;
        listening_ = true;
        acceptor_ = std::thread([this] {
            for (int connection; (connection = accept(listener_, nullptr, nullptr)) >= 0;) {
                std::lock_guard<std::mutex> guard(mutex_);
                connections_.push_back(connection);
            }
        });
    }
    ~SilentListener() {
        if (listener_ >= 0) shutdown(listener_, SHUT_RDWR);  // ends accept
        if (acceptor_.joinable()) acceptor_.join();
        if (listener_ >= 0) close(listener_);
        for (int connection : connections_) close(connection);
        std::filesystem::remove_all(dir_);
    }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    bool listening() const { return listening_; }
    const std::string& path() const { return path_; }
    std::size_t accepted() {
        std::lock_guard<std::mutex> guard(mutex_);
        return connections_.size();
    }

private:
    std::filesystem::path dir_;
    std::string path_;
    int listener_ = -1;
    bool listening_ = false;
    std::thread acceptor_;
    std::mutex mutex_;
    std::vector<int> connections_;
};

TEST(LoadFault, TheLoadReturnsInTimeWithoutDevice) {
    SKIP_WITHOUT_SERVER();
    PrivateServer server;
    ASSERT_TRUE(server.started());

    struct Case {
        const char* name;
        std::function<void(LoadedModule&)> load;
    } cases[] = {
        {"no thread can be created",
         [](LoadedModule& module) {
             threadsFailOnLoad = true;
             module.load();
             threadsFailOnLoad = false;
         }},
        {"server accepts and never answers",
         [](LoadedModule& module) {
             SilentListener listener;
             ASSERT_TRUE(listener.listening());
             setenv("PULSE_SERVER", ("unix:" + listener.path()).c_str(), 1);
             module.load();
             unsetenv("PULSE_SERVER");
             EXPECT_GE(listener.accepted(), 1u) << "the module never connected";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int threadsBefore = threadCount();
        LoadedModule module(LoadedModule::kLater);
        c.load(module);
        ASSERT_TRUE(module.loaded()) << module.error();
        std::printf("%s: loading took %.1f ms\n", c.name, module.loadMs());
        EXPECT_LT(module.loadMs(), kHangMs);
        expectNoDevice(module);
        EXPECT_TRUE(module.unload());
        EXPECT_EQ(threadCount(), threadsBefore);
    }

    // And the next load, with nothing in the way, finds the server's sink.
    LoadedModule module;
    EXPECT_EQ(module.channelCount(), "2");
}

// A server that takes connections and answers nothing (stopped): the load
// waits for it once, whatever the settings (a device by ID is looked for in
// each flow and then among the names), and an unload with following on,
// after a query that started a catch-up, does not wait for it again. The
// bounds are what a second wait would break, not speeds.
TEST(LoadFault, AStoppedServerIsWaitedForOnceWhateverTheSettings) {
    SKIP_WITHOUT_SERVER();
    PrivateServer server;
    ASSERT_TRUE(server.started());
    ModuleBesideSettings files;
    constexpr double kBudgetMs = 750;
    const char* const cases[] = {"",
                                 "Device=testsink\n",
                                 "Device=no such device\n",
                                 "Flow=Capture\n",
                                 "Flow=Capture\nDevice=testsink.monitor\n",
                                 "FollowDefaultDevice=1\n",
                                 "FollowDefaultDevice=1\nDevice=Sondrel-test\n",
                                 "FollowDefaultDevice=1\nFlow=Capture\nDevice=no such device\n"};
    ASSERT_TRUE(server.freeze());
    for (const char* settings : cases) {
        SCOPED_TRACE(settings);
        files.write(settings);
        LoadedModule module(LoadedModule::kLater, files.path());
        module.load();
        ASSERT_TRUE(module.loaded()) << module.error();
        EXPECT_LT(module.loadMs(), 1.5 * kBudgetMs);
        EXPECT_EQ(module.channelCount(), "0");
        const auto start = Clock::now();
        EXPECT_TRUE(module.unload());
        const double unloadMs = msSince(start);
        EXPECT_LT(unloadMs, 0.5 * kBudgetMs);
        std::printf("stopped server, settings \"%s\": load %.1f ms, unload %.1f ms\n", settings, module.loadMs(),
                    unloadMs);
    }
    ASSERT_TRUE(server.thaw());
}

// Every C++ allocation of the load made to fail in turn, alone and with all
// that follow it: no exception reaches libpulse or the host, and the module
// is left without the device or without the interface that failed.
TEST(LoadFault, EachFailedAllocation) {
    SKIP_WITHOUT_SERVER();
    PrivateServer server;
    ASSERT_TRUE(server.started());
    // A default sink whose name, and its monitor's, are too long to be kept
    // without an allocation.
    ASSERT_EQ(server.pactl({"load-module", "module-null-sink", "sink_name=sondrel-sink-with-a-long-name",
                            "rate=48000", "channels=2"}),
              0);
    ASSERT_EQ(server.pactl({"set-default-sink", "sondrel-sink-with-a-long-name"}), 0);

    for (const bool following : {false, true}) {
        long failures = 0;
        double longestMs = 0;
        for (long n = 0;; ++n) {
            SCOPED_TRACE(std::string("allocation ") + std::to_string(n) + (following ? " and all after it" : ""));
            const int threadsBefore = threadCount();
            LoadedModule module(LoadedModule::kLater);
            allocationNumber = 0;
            failingAllocation = n;
            failFollowing = following;
            allocationFailed = false;
            allocationsArmedOnLoad = true;
            module.load();
            allocationsArmedOnLoad = false;
            ASSERT_TRUE(module.loaded());
            EXPECT_LT(module.loadMs(), kHangMs);
            longestMs = std::max(longestMs, module.loadMs());
            if (!allocationFailed) {
                EXPECT_EQ(module.channelCount(), "2");
                EXPECT_EQ(module.systemVolume(), "100.0");
                break;
            }
            ++failures;
            // Without the meter there is no channel; without the volume
            // interface no volume. Whatever failed, nothing reads as a device
            // that works.
            const bool meter = module.channelCount() == "2";
            const bool volume = module.systemVolume() == "100.0";
            EXPECT_FALSE(meter && volume) << "a failed allocation went unnoticed";
            if (!meter) {
                EXPECT_EQ(module.channelCount(), "0");
            }
            if (!volume) {
                EXPECT_EQ(module.systemVolume(), "Error: can't read volume");
            }
            EXPECT_TRUE(module.unload());
            EXPECT_EQ(threadCount(), threadsBefore);
        }
        std::printf("%s: %ld allocations of the load failed in turn, the longest load %.1f ms\n",
                    following ? "from the n-th on" : "the n-th alone", failures, longestMs);
        EXPECT_GE(failures, 5) << "the enumerator, the device, its name, the endpoint and its interfaces";
    }
}

}  // namespace
