// The audio backend behind the stand-in COM library: each backend file
// defines createStandinEnumerator, and the build picks one.
#pragma once

#include "platform/platform.h"

// A new enumerator with one reference held by the caller, or null.
IMMDeviceEnumerator* createStandinEnumerator();
