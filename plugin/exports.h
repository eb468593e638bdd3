// The functions the host calls, as the export list names them: the six of
// the host's protocol, declared here, and every query, declared from the
// list with one parameter text per 4 argument bytes after the instance.
#pragma once

#include <cstdint>

#include "plugin/callconv.h"

struct PluginInstance;

SONDREL_EXPORT const char* SONDREL_CALL init();
SONDREL_EXPORT const char* SONDREL_CALL getparam(const char* name);
SONDREL_EXPORT const char* SONDREL_CALL getinfo(std::uint32_t index);
SONDREL_EXPORT std::int32_t SONDREL_CALL dlltype();

SONDREL_EXPORT PluginInstance* SONDREL_CALL dllstartup(std::int32_t first, std::int32_t second);
SONDREL_EXPORT std::int32_t SONDREL_CALL dllshutdown(PluginInstance* instance);

// A query's parameter list after the instance, from its argument bytes:
// SONDREL_QUERY_TEXTS_<bytes> declares the texts t0, t1, ...;
// SONDREL_QUERY_NAMES_<bytes> names them, each followed by a comma.
#define SONDREL_QUERY_TEXTS_4
#define SONDREL_QUERY_TEXTS_8 , const char* t0
#define SONDREL_QUERY_TEXTS_12 SONDREL_QUERY_TEXTS_8, const char* t1
#define SONDREL_QUERY_TEXTS_16 SONDREL_QUERY_TEXTS_12, const char* t2
#define SONDREL_QUERY_TEXTS_20 SONDREL_QUERY_TEXTS_16, const char* t3
#define SONDREL_QUERY_TEXTS_24 SONDREL_QUERY_TEXTS_20, const char* t4
#define SONDREL_QUERY_TEXTS_28 SONDREL_QUERY_TEXTS_24, const char* t5
#define SONDREL_QUERY_TEXTS_32 SONDREL_QUERY_TEXTS_28, const char* t6
#define SONDREL_QUERY_TEXTS_36 SONDREL_QUERY_TEXTS_32, const char* t7
#define SONDREL_QUERY_NAMES_4
#define SONDREL_QUERY_NAMES_8 t0,
#define SONDREL_QUERY_NAMES_12 SONDREL_QUERY_NAMES_8 t1,
#define SONDREL_QUERY_NAMES_16 SONDREL_QUERY_NAMES_12 t2,
#define SONDREL_QUERY_NAMES_20 SONDREL_QUERY_NAMES_16 t3,
#define SONDREL_QUERY_NAMES_24 SONDREL_QUERY_NAMES_20 t4,
#define SONDREL_QUERY_NAMES_28 SONDREL_QUERY_NAMES_24 t5,
#define SONDREL_QUERY_NAMES_32 SONDREL_QUERY_NAMES_28 t6,
#define SONDREL_QUERY_NAMES_36 SONDREL_QUERY_NAMES_32 t7,

#define SONDREL_FUNCTION(name, bytes)
#define SONDREL_QUERY(name, bytes, labels) \
    SONDREL_EXPORT const char* SONDREL_CALL name(PluginInstance* instance SONDREL_QUERY_TEXTS_##bytes);
#include "plugin/export_list.h"
