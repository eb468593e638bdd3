// The module's exports, the one list of them. Each line names a function,
// the bytes of its arguments on 32-bit Windows (4 per argument) and, for a
// query, the labels of its parameter texts; the queries stand in the order
// init lists them. C++ code includes this file with SONDREL_FUNCTION and
// SONDREL_QUERY defined; cmake/exports.cmake reads the same lines to write
// the Windows .def file and the Linux version script. Keep one entry a line.
#ifndef SONDREL_QUERY
#define SONDREL_QUERY(name, argumentBytes, labels) SONDREL_FUNCTION(name, argumentBytes)
#endif

SONDREL_FUNCTION(init, 0)
SONDREL_FUNCTION(getparam, 4)
SONDREL_FUNCTION(getinfo, 4)
SONDREL_FUNCTION(dlltype, 0)
SONDREL_FUNCTION(dllstartup, 8)
SONDREL_FUNCTION(dllshutdown, 4)
SONDREL_QUERY(ChannelPeak, 20, "channel|use system vol. level|decay|gain|")
SONDREL_QUERY(ChannelCount, 4, "")
SONDREL_QUERY(HardwareFlags, 4, "")
SONDREL_QUERY(VolumeRange, 4, "")
SONDREL_QUERY(SystemVolume, 12, "channel|untaper[0/1]|")
SONDREL_QUERY(SystemMute, 4, "")
// A build may add entries of its own from a second list (the test that adds
// a query does).
#ifdef SONDREL_EXTRA_EXPORTS
#include SONDREL_EXTRA_EXPORTS
#endif

#undef SONDREL_FUNCTION
#undef SONDREL_QUERY
