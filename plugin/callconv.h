// How the module's entry points are called and exported: stdcall on 32-bit
// Windows (names come from the .def file written from export_list.h), the
// plain C convention elsewhere (names from the version script).
#pragma once

#if defined(_WIN32) && defined(__i386__)
#define SONDREL_CALL __stdcall
#else
#define SONDREL_CALL
#endif

#if defined(_WIN32)
#define SONDREL_EXPORT extern "C"
#else
#define SONDREL_EXPORT extern "C" __attribute__((visibility("default")))
#endif
