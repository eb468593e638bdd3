// A thread of the module's own for work that must not hold up the caller
// (opening a new device while the queries go on), started from a query and
// never inside the loader's notifications. One piece of work at a time: the
// caller starts the next only once the last has ended its work.
#pragma once

// Runs work on the helper thread; false when it could not be made, or the
// helper is stopping. On Windows each piece of work gets a thread of its own
// that keeps the module loaded while it runs; on Linux one thread, made at
// the first start, waits for work until stopHelperThread.
bool startHelperThread(void (*work)());
// Waits until the work under way has ended. On Linux it tells the helper
// to end and does not wait for the thread to go, so that the thread ends
// beside whatever the caller ends next: work asked for and not yet begun is
// dropped, and none starts until joinHelperThread. On Windows it waits
// until every helper thread has ended. Nothing when the caller is the
// helper itself.
void stopHelperThread();
// Stops the helper as above, then waits until its thread has ended.
void joinHelperThread();
// Lets the calling thread sleep for about a millisecond.
void pauseBriefly();
// Tells the CPU that the caller spins waiting (a few dozen cycles).
inline void pauseCpu() {
#if defined(__i386__) || defined(__x86_64__)
    __builtin_ia32_pause();
#endif
}
