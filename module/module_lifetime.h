// What the module does when the platform loads and unloads it: open the
// audio endpoint (and follow the default device when the setting says so),
// then empty the instance table; release the endpoint.
#pragma once

void loadModule();
void unloadModule();
// Process end with the module loaded: nothing is released through COM.
void abandonModule();
// In a child made by fork(), at once: the queries answer as without a
// device, and the unload leaves everything as the parent had it (only
// atomics are set here, as only those are safe right after a fork).
void forgetModuleInChild();
