// Loads the module when the shared library is loaded (dlopen or program
// start) and unloads it when the library is unloaded (dlclose or program end).
#include "module/module_lifetime.h"

__attribute__((constructor)) static void onModuleLoad() { loadModule(); }

__attribute__((destructor)) static void onModuleUnload() { unloadModule(); }
