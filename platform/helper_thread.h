// One short-lived thread of the module's own at a time, for work that must
// not hold up the caller (opening a new device while the queries go on).
#pragma once

// Runs work on a new thread; false when none could be made. The previous
// one must have ended its work (it may still be on its way out, and is
// joined here on Linux).
bool startHelperThread(void (*work)());
// Waits until the thread started last has ended, when it is not the caller.
void joinHelperThread();
