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

void pauseBriefly() { Sleep(1); }

// Not a wait on the thread's handle: under the loader lock that would never
// end, since a thread's end takes the lock.
void stopHelperThread() {
    while (helpersRunning.load() != 0) Sleep(1);
}

void joinHelperThread() { stopHelperThread(); }

#else
#include <pthread.h>
#include <semaphore.h>
#include <time.h>

#include <atomic>

namespace {

// One thread for the module's lifetime, made at the first start and woken
// by a semaphore (posting never blocks the caller); the unload ends it.
// workLock is held for each piece of work, and by a stop to wait for it.
pthread_mutex_t helperLock = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t workLock = PTHREAD_MUTEX_INITIALIZER;
pthread_t helper;
sem_t wake;
std::atomic<bool> helperStarted{false};
std::atomic<bool> helperStopping{false};
void (*helperWork)() = nullptr;
bool forkHandlerSet = false;

// A child of fork() has no helper thread: it makes its own at its first
// start, and its unload has none to end.
void forgetHelperInChild() {
    pthread_mutex_init(&helperLock, nullptr);
    pthread_mutex_init(&workLock, nullptr);
    helperStarted.store(false);
}

// The stop is looked at with workLock held: work begins only before a stop
// has taken the lock, and the stop then waits for it.
void* runHelper(void*) {
    for (;;) {
        while (sem_wait(&wake) != 0) {
        }
        pthread_mutex_lock(&workLock);
        const bool stopping = helperStopping.load();
        if (!stopping) helperWork();
        pthread_mutex_unlock(&workLock);
        if (stopping) return nullptr;
    }
}

}  // namespace

bool startHelperThread(void (*work)()) {
    if (!helperStarted.load()) {
        pthread_mutex_lock(&helperLock);
        if (!forkHandlerSet) forkHandlerSet = pthread_atfork(nullptr, nullptr, forgetHelperInChild) == 0;
        if (!helperStarted.load() && sem_init(&wake, 0, 0) == 0) {
            helperWork = work;
            helperStopping.store(false);
            if (pthread_create(&helper, nullptr, runHelper, nullptr) == 0)
                helperStarted.store(true);
            else
                sem_destroy(&wake);
        }
        pthread_mutex_unlock(&helperLock);
        if (!helperStarted.load()) return false;
    } else if (helperStopping.load()) {
        return false;
    }
    helperWork = work;
    return sem_post(&wake) == 0;
}

void pauseBriefly() {
    const timespec pause{0, 1'000'000};
    nanosleep(&pause, nullptr);
}

void stopHelperThread() {
    pthread_mutex_lock(&helperLock);
    if (helperStarted.load() && !helperStopping.load() && !pthread_equal(helper, pthread_self())) {
        // Waited for before the helper is woken to end: it would take the
        // lock first and hold up this thread for its wake-up.
        helperStopping.store(true);
        pthread_mutex_lock(&workLock);
        pthread_mutex_unlock(&workLock);
        sem_post(&wake);
    }
    pthread_mutex_unlock(&helperLock);
}

void joinHelperThread() {
    stopHelperThread();
    pthread_mutex_lock(&helperLock);
    if (helperStarted.load() && !pthread_equal(helper, pthread_self())) {
        pthread_join(helper, nullptr);
        sem_destroy(&wake);
        helperStarted.store(false);
    }
    pthread_mutex_unlock(&helperLock);
}

#endif
