// membarrier(2), private expedited: an interrupt to each CPU that runs a
// thread of the process (registered once, Linux 4.14 and later). A kernel
// or sandbox without it (and valgrind) answers an error: no barrier then.
#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

#include "platform/process_barrier.h"

namespace {

long membarrier(int command) { return syscall(__NR_membarrier, command, 0U, 0); }

std::atomic<bool> registered{false};

}  // namespace

bool startProcessBarrier() {
    if (registered.load()) return true;
    const long supported = membarrier(MEMBARRIER_CMD_QUERY);
    if (supported < 0 || !(supported & MEMBARRIER_CMD_PRIVATE_EXPEDITED)) return false;
    if (membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) != 0) return false;
    registered.store(true);
    return true;
}

void processBarrier() {
    if (!registered.load() || membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED) != 0)
        std::atomic_thread_fence(std::memory_order_seq_cst);
}
