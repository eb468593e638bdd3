// A memory barrier on every thread of the process at once, issued by one
// thread: once processBarrier() returns, every other thread has passed a full
// barrier. A protocol whose rare side issues it lets its frequent side order
// a store before a load without a locked instruction of its own.
#pragma once

// Registers for the barrier; answers whether the system gives one. Without
// it, processBarrier() orders nothing beyond the caller's own thread.
bool startProcessBarrier();
void processBarrier();
