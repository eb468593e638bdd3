// The stand-in's backends, one line each: SONDREL_BACKEND(name, use) for the
// backend `nameBackend`, defined in backend_name.cpp. SONDREL_BACKEND=name in
// the environment chooses one; unless one is chosen, the backends whose use
// is `inOrder` are tried in this order, and those marked `byName` (a backend
// that always opens a device, as a fixed or test device does) serve only
// when chosen. "none", which never opens a device, stays last.
//
// Included by backend.h, which declares each backend from it, by
// backend_table.cpp, which lists them, and read by cmake/standin.cmake,
// which builds each backend_name.cpp.
SONDREL_BACKEND(pulse, inOrder)
SONDREL_BACKEND(none, inOrder)
