// Windows has FlushProcessWriteBuffers, but Wine 8's makes no barrier on the
// other threads (a million calls make no system call of their own, where a
// real one interrupts each CPU), and the DLL cannot tell which it runs on
// without asking inside its load. So the Windows build answers that it has no
// barrier, and readers order their own stores (one locked exchange).
#include "platform/process_barrier.h"

#include <atomic>

bool startProcessBarrier() { return false; }

void processBarrier() { std::atomic_thread_fence(std::memory_order_seq_cst); }
