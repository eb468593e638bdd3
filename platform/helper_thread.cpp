#include "platform/helper_thread.h"

#ifdef _WIN32
#include <windows.h>

#include <atomic>

namespace {

void (*helperWork)() = nullptr;
// Counted, not flagged: a thread on its way out after its work may overlap
// the next one.
std::atomic<int> helpersRunning{0};

// The thread holds a reference to the module for as long as it runs, so an
// unload cannot take the code from under it; its last step gives the
// reference back and ends the thread in one call. An unload that the host
// asked for meanwhile then runs on this thread.
DWORD WINAPI runHelper(LPVOID module) {
    helperWork();
    helpersRunning.fetch_sub(1);
    FreeLibraryAndExitThread(static_cast<HMODULE>(module), 0);
}

}  // namespace

bool startHelperThread(void (*work)()) {
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&runHelper),
                            &module))
        return false;
    helperWork = work;
    helpersRunning.fetch_add(1);
    HANDLE thread = CreateThread(nullptr, 0, runHelper, module, 0, nullptr);
    if (!thread) {
        helpersRunning.fetch_sub(1);
        FreeLibrary(module);
        return false;
    }
    CloseHandle(thread);
    return true;
}

// Not a wait on the thread's handle: under the loader lock that would never
// end, since a thread's end takes the lock.
void joinHelperThread() {
    while (helpersRunning.load() != 0) Sleep(1);
}

#else
#include <pthread.h>

namespace {

// The thread started last, not yet joined; guarded, since its work may end
// (and the next start come) before its starter has noted it.
pthread_mutex_t helperLock = PTHREAD_MUTEX_INITIALIZER;
pthread_t helper;
bool helperStarted = false;

void joinLocked() {
    if (!helperStarted || pthread_equal(helper, pthread_self())) return;
    pthread_join(helper, nullptr);
    helperStarted = false;
}

void* runHelper(void* work) {
    reinterpret_cast<void (*)()>(work)();
    return nullptr;
}

}  // namespace

bool startHelperThread(void (*work)()) {
    pthread_mutex_lock(&helperLock);
    joinLocked();
    helperStarted = pthread_create(&helper, nullptr, runHelper, reinterpret_cast<void*>(work)) == 0;
    const bool started = helperStarted;
    pthread_mutex_unlock(&helperLock);
    return started;
}

void joinHelperThread() {
    pthread_mutex_lock(&helperLock);
    joinLocked();
    pthread_mutex_unlock(&helperLock);
}

#endif
