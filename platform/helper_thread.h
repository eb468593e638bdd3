// A thread of the module's own for work that must not hold up the caller
// (opening a new device while the queries go on), started from a query and
// never inside the loader's notifications. One piece of work at a time: the
// caller starts the next only once the last has ended its work.
#pragma once

// Runs work on the helper thread; false when it could not be made. On
// Windows each piece of work gets a thread of its own that keeps the module
// loaded while it runs; on Linux one thread, made at the first start, waits
// for work until joinHelperThread.
bool startHelperThread(void (*work)());
// Waits until the helper has ended (on Linux: ends the waiting thread),
// unless the caller is the helper itself.
void joinHelperThread();
// Lets the calling thread sleep for about a millisecond.
void pauseBriefly();
