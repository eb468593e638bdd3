// Loads the module when the shared library is loaded (dlopen or program
// start) and unloads it when the library is unloaded (dlclose or program end).
#include <pthread.h>

#include "module/module_lifetime.h"

namespace {

// A child made by fork() has none of the parent's threads, and the
// connections it sees are the parent's: it forgets what the module holds
// (its copy of that memory stays as it is) and answers as a machine without
// audio. Its exit or unload then touches nothing of the parent's.
void forgetInChild() { forgetModuleInChild(); }

}  // namespace

__attribute__((constructor)) static void onModuleLoad() {
    // glibc drops the handler again when the library is unloaded.
    pthread_atfork(nullptr, nullptr, forgetInChild);
    loadModule();
}

__attribute__((destructor)) static void onModuleUnload() { unloadModule(); }
