// FlushProcessWriteBuffers is Windows' process-wide barrier. Wine 8's makes
// no barrier on the other threads (a million calls make no system call of
// their own, where a real one interrupts each CPU), and the DLL cannot tell
// which it runs on without asking inside its load. So the barrier also takes
// a page of its own from read-write to no access: the system must then flush
// that page from the TLB of every CPU that runs a thread of the process, an
// interrupt that each of those CPUs takes between two of its instructions,
// with its stores drained (on Wine the change is an mprotect, on Linux an
// IPI to those CPUs). The page is written before each change, so that it is
// present and the change has a translation to flush.
#include <windows.h>

#include <atomic>

#include "platform/process_barrier.h"

namespace {

// The page is the module's own, so nothing else touches it, and locked in
// memory where the system lets it be.
alignas(4096) volatile LONG barrierPage[4096 / sizeof(LONG)];
SRWLOCK barrierLock = SRWLOCK_INIT;
bool pageLocked = false;

// Writes the page, then closes it: the flush on every CPU of the process.
bool closePage() {
    // One caller at a time: another's write would find the page closed.
    AcquireSRWLockExclusive(&barrierLock);
    DWORD before = 0;
    LONG* const page = const_cast<LONG*>(barrierPage);
    bool closed = VirtualProtect(page, sizeof barrierPage, PAGE_READWRITE, &before);
    if (closed) {
        InterlockedIncrement(barrierPage);
        if (!pageLocked) pageLocked = VirtualLock(page, sizeof barrierPage);
        closed = VirtualProtect(page, sizeof barrierPage, PAGE_NOACCESS, &before);
    }
    ReleaseSRWLockExclusive(&barrierLock);
    return closed;
}

}  // namespace

// The page's change is tried once: a system that refuses it gives no
// barrier (FlushProcessWriteBuffers alone may be none, as on Wine 8).
bool startProcessBarrier() { return closePage(); }

void processBarrier() {
    closePage();
    FlushProcessWriteBuffers();
}
