// Which COM apartments a load and an unload on different threads leave
// behind, under Wine. The host's "main" thread has its own single-threaded
// apartment, as a windowed host has; its workers have none. For each pair of
// load and unload threads, the host then calls CoCreateInstance and
// CoInitializeEx(COINIT_MULTITHREADED) on both threads, and gets what it gets
// with no module at all, except that a load thread other than the unload
// thread keeps the load's one count.
#include <gtest/gtest.h>

#include <windows.h>
#include <mmdeviceapi.h>

#include <condition_variable>
#include <cstdio>
#include <functional>
#include <ostream>
#include <mutex>
#include <string>
#include <thread>

#include "tests/windows/module_under_test.h"

namespace {

using namespace sondrel_test;

// A thread of the host that runs what it is handed, one task at a time.
class HostThread {
public:
    explicit HostThread(bool ownApartment) : thread_([this, ownApartment] { loop(ownApartment); }) {}
    ~HostThread() {
        run([this] { done_ = true; });
        thread_.join();
    }
    void run(const std::function<void()>& task) {
        std::unique_lock<std::mutex> lock(mutex_);
        task_ = &task;
        changed_.notify_all();
        changed_.wait(lock, [this] { return task_ == nullptr; });
    }

private:
    void loop(bool ownApartment) {
        if (ownApartment) CoInitialize(nullptr);
        std::unique_lock<std::mutex> lock(mutex_);
        while (!done_) {
            changed_.wait(lock, [this] { return task_ != nullptr; });
            (*task_)();
            task_ = nullptr;
            changed_.notify_all();
        }
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    const std::function<void()>* task_ = nullptr;
    bool done_ = false;
    std::thread thread_;
};

struct Answers {
    HRESULT create;
    HRESULT multithreaded;
    bool operator==(const Answers&) const = default;
};

Answers hostCalls() {
    IMMDeviceEnumerator* enumerator = nullptr;
    const HRESULT create = CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_INPROC_SERVER,
                                            __uuidof(IMMDeviceEnumerator), reinterpret_cast<void**>(&enumerator));
    if (enumerator) enumerator->Release();
    return {create, CoInitializeEx(nullptr, COINIT_MULTITHREADED)};
}

std::string hex(HRESULT hr) {
    char text[16];
    std::snprintf(text, sizeof text, "%08lX", static_cast<unsigned long>(hr));
    return text;
}

void PrintTo(const Answers& a, std::ostream* os) { *os << hex(a.create) << " " << hex(a.multithreaded); }

enum Role { Main, Worker, OtherWorker };
const char* const kRoleNames[] = {"main", "worker", "other worker"};

struct Combination {
    Role load, unload;
};

const Combination kCombinations[] = {{Main, Main}, {Worker, Main}, {Main, Worker}, {Worker, OtherWorker}};

}  // namespace

TEST(ComThreadsOnWine, TheHostsApartmentsStayAsTheyWereSaveTheLoadThreadsCount) {
    // What the host's calls answer without the module.
    Answers bare[2];
    {
        HostThread main(true), worker(false);
        main.run([&] { bare[0] = hostCalls(); });
        worker.run([&] { bare[1] = hostCalls(); });
    }
    std::printf("without the module: main %s %s, worker %s %s\n", hex(bare[0].create).c_str(),
                hex(bare[0].multithreaded).c_str(), hex(bare[1].create).c_str(), hex(bare[1].multithreaded).c_str());

    for (const Combination& c : kCombinations) {
        SCOPED_TRACE(std::string("load on ") + kRoleNames[c.load] + ", unload on " + kRoleNames[c.unload]);
        HostThread main(true), worker(false), otherWorker(false);
        HostThread* threads[] = {&main, &worker, &otherWorker};
        HMODULE module = nullptr;
        const std::string path = modulePath();
        threads[c.load]->run([&] { module = LoadLibraryA(path.c_str()); });
        ASSERT_NE(module, nullptr);
        threads[c.unload]->run([&] { EXPECT_TRUE(FreeLibrary(module)); });

        std::string row = std::string(kRoleNames[c.load]) + " loads, " + kRoleNames[c.unload] + " unloads:";
        const Role asked[] = {c.load, c.unload};
        for (int i = 0; i < (c.load == c.unload ? 1 : 2); ++i) {
            const Role r = asked[i];
            Answers now{};
            threads[r]->run([&] { now = hostCalls(); });
            const Answers& expected = bare[r == Main ? 0 : 1];
            if (r == c.load && c.load != c.unload && r != Main) {
                // The load's count stays on a worker of its own: single-threaded.
                EXPECT_EQ(now.create, S_OK) << kRoleNames[r];
                EXPECT_EQ(now.multithreaded, RPC_E_CHANGED_MODE) << kRoleNames[r];
            } else {
                EXPECT_EQ(now, expected) << kRoleNames[r];
            }
            row += std::string(" ") + kRoleNames[r] + " " + hex(now.create) + " " + hex(now.multithreaded) + ";";
        }
        std::printf("%s\n", row.c_str());
    }
}
