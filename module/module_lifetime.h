// What the module does when the platform loads and unloads it: open the
// audio endpoint (and follow the default device when the setting says so),
// then empty the instance table; release the endpoint.
#pragma once

void loadModule();
void unloadModule();
// Process end with the module loaded: nothing is released through COM.
void abandonModule();
