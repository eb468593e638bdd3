// The stand-in enumerator's notification clients: registration, the
// backends' watches that run while a client is registered, and the reports
// that reach every client until it unregisters.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/standin/backend.h"

namespace {

// Counts the default-device reports for each flow and role. The counters are atomic because
// reports come from another thread.
class RecordingClient final : public IMMNotificationClient {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // Fixed answers, as the clients are members of the fixture and a reference count must not
    // decide how long they live.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR, DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow flow, ERole role, LPCWSTR) override {
        // The role is the array index: eConsole is 0, eMultimedia 1 and eCommunications 2.
        if (flow == eRender) ++roles[role];
        if (flow == eCapture) ++captureRoles[role];
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR, const PROPERTYKEY) override { return S_OK; }

    std::atomic<int> roles[3] = {};         // playback
    std::atomic<int> captureRoles[3] = {};  // recording
};

// A watch whose reports the test sends, from a thread of its own as a
// backend's watcher would.
class FakeWatcher final : public StandinWatcher {
public:
    explicit FakeWatcher(StandinWatchSink& sink) : sink_(sink) {}
    void stop() override {
        // Counted in a static, since the watcher itself is gone after the next line.
        ++stops;
        delete this;
    }
    void report() {
        // Joining makes the report complete before report() returns, so a test can check the
        // counters straight after it without waiting.
        std::thread([this] { sink_.defaultDeviceChanged(); }).join();
    }
    static inline int starts = 0, stops = 0;
    // The watcher started last. It is not cleared by stop(), so it may be used only while that
    // watch is still running.
    static inline FakeWatcher* current = nullptr;

private:
    StandinWatchSink& sink_;
};

StandinDevice* openNothing(EDataFlow, const char*) { return nullptr; }
unsigned listNothing(EDataFlow, StandinDeviceName*, unsigned) { return 0; }
const StandinBackend watchingBackend = {"watching", openNothing, listNothing,
                                        [](StandinWatchSink& sink) -> StandinWatcher* {
                                            ++FakeWatcher::starts;
                                            return FakeWatcher::current = new FakeWatcher(sink);
                                        }};
// Names no watch function, unlike watchingBackend.
const StandinBackend silentBackend = {"silent", openNothing, listNothing};
// A null pointer ends the list. The silent backend comes first, so the enumerator has to go past
// it to find the one that can watch.
const StandinBackend* const backends[] = {&silentBackend, &watchingBackend, nullptr};

class StandinNotifications : public ::testing::Test {
protected:
    void SetUp() override {
        // The statics outlive a test, so each test has to start them from zero.
        FakeWatcher::starts = FakeWatcher::stops = 0;
        FakeWatcher::current = nullptr;
        enumerator = createStandinEnumerator(backends);
        ASSERT_NE(enumerator, nullptr);
    }
    // Runs before the fixture's members are destroyed, so a client that is still registered
    // outlives the enumerator's use of it.
    void TearDown() override { enumerator->Release(); }

    IMMDeviceEnumerator* enumerator = nullptr;
    RecordingClient first, second;
};

}  // namespace

TEST_F(StandinNotifications, ReportsReachEveryClientInEveryRoleUntilItUnregisters) {
    EXPECT_EQ(enumerator->RegisterEndpointNotificationCallback(&first), S_OK);
    EXPECT_EQ(enumerator->RegisterEndpointNotificationCallback(&second), S_OK);
    EXPECT_EQ(FakeWatcher::starts, 1) << "one watch per watching backend, however many clients";
    ASSERT_NE(FakeWatcher::current, nullptr);

    FakeWatcher::current->report();
    // A report may mean either default moved: both flows hear it.
    for (int role : {eConsole, eMultimedia, eCommunications}) {
        EXPECT_EQ(first.roles[role], 1);
        EXPECT_EQ(second.roles[role], 1);
        EXPECT_EQ(first.captureRoles[role], 1);
        EXPECT_EQ(second.captureRoles[role], 1);
    }

    EXPECT_EQ(enumerator->UnregisterEndpointNotificationCallback(&first), S_OK);
    FakeWatcher::current->report();
    // The second report passes the unregistered client by: first stays at 1 while second goes from
    // 1 to 2. The watch runs on, as one client is left.
    EXPECT_EQ(first.roles[eConsole], 1);
    EXPECT_EQ(second.roles[eConsole], 2);
    EXPECT_EQ(FakeWatcher::stops, 0);

    EXPECT_EQ(enumerator->UnregisterEndpointNotificationCallback(&second), S_OK);
    EXPECT_EQ(FakeWatcher::stops, 1) << "the last client's going ends the watch";
}

TEST_F(StandinNotifications, RegistrationAnswers) {
    EXPECT_EQ(enumerator->RegisterEndpointNotificationCallback(nullptr), E_POINTER);
    EXPECT_EQ(enumerator->UnregisterEndpointNotificationCallback(nullptr), E_POINTER);
    // This client was never registered, which is answered differently from a null one.
    EXPECT_EQ(enumerator->UnregisterEndpointNotificationCallback(&first), E_NOTFOUND);
    EXPECT_EQ(FakeWatcher::starts, 0) << "no client, no watch";

    // Registering again after the last client left starts a new watch.
    EXPECT_EQ(enumerator->RegisterEndpointNotificationCallback(&first), S_OK);
    EXPECT_EQ(enumerator->UnregisterEndpointNotificationCallback(&first), S_OK);
    EXPECT_EQ(enumerator->RegisterEndpointNotificationCallback(&first), S_OK);
    // Two starts against one stop: the second watch is still running here, and ends when
    // TearDown() releases the enumerator.
    EXPECT_EQ(FakeWatcher::starts, 2);
    EXPECT_EQ(FakeWatcher::stops, 1);
}

TEST_F(StandinNotifications, ReleasingTheEnumeratorEndsTheWatch) {
    // An enumerator of the test's own, because the fixture's is released in TearDown(), after the
    // last point where the test could check the stop count.
    IMMDeviceEnumerator* other = createStandinEnumerator(backends);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->RegisterEndpointNotificationCallback(&first), S_OK);
    // The client is still registered at this point. The answer 0 shows that the registration holds
    // no reference to the enumerator, and the stop that follows comes from the release alone.
    EXPECT_EQ(other->Release(), 0u);
    EXPECT_EQ(FakeWatcher::stops, 1);
}

TEST_F(StandinNotifications, ABackendWithoutAWatchStillTakesClients) {
    // With no watching backend in the list, registering has no watch to start and must still
    // succeed.
    const StandinBackend* const silentOnly[] = {&silentBackend, nullptr};
    IMMDeviceEnumerator* quiet = createStandinEnumerator(silentOnly);
    ASSERT_NE(quiet, nullptr);
    EXPECT_EQ(quiet->RegisterEndpointNotificationCallback(&first), S_OK);
    EXPECT_EQ(quiet->UnregisterEndpointNotificationCallback(&first), S_OK);
    quiet->Release();
}

// However many backends can watch, each one's watch runs while a client is
// registered, and each one's reports arrive.
TEST_F(StandinNotifications, EveryWatchingBackendIsWatched) {
    constexpr int kWatching = 9;
    // The same backend nine times over. Each entry counts as a backend of its own, so nine watches
    // start on one registration.
    std::vector<const StandinBackend*> many(kWatching, &watchingBackend);
    many.push_back(nullptr);
    IMMDeviceEnumerator* wide = createStandinEnumerator(many.data());
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(wide->RegisterEndpointNotificationCallback(&first), S_OK);
    EXPECT_EQ(FakeWatcher::starts, kWatching);
    FakeWatcher::current->report();  // the last one started
    // One watcher reported, so the count is 1 and not 9, though nine watches are running.
    EXPECT_EQ(first.roles[eConsole], 1);
    EXPECT_EQ(wide->UnregisterEndpointNotificationCallback(&first), S_OK);
    // The last client's going has to stop each of the nine watches, not just the current one.
    EXPECT_EQ(FakeWatcher::stops, kWatching);
    wide->Release();
}
