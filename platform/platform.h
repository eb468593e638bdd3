// The one place where the target shows: the COM types and the Core Audio
// interfaces come from the Windows headers on Windows and from our own
// declarations elsewhere. Everything else includes this header.
#pragma once

#ifdef _WIN32
#include <windows.h>
#include <mmdeviceapi.h>
#include <endpointvolume.h>
#include <audioclient.h>
#include <mmreg.h>
#include "platform/windows/audio_meter_information.h"
#ifndef E_NOTFOUND
#define E_NOTFOUND static_cast<HRESULT>(0x80070490u)
#endif
#else
#include "platform/standin/com_standin.h"
#endif

#include "platform/audio_guids.h"

// A variable of the module's own that the queries' path reads, declared so
// that position-independent code reaches it directly rather than through
// the global offset table (ELF; PE has none).
#ifdef _WIN32
#define SONDREL_LOCAL
#else
#define SONDREL_LOCAL __attribute__((visibility("hidden")))
#endif
