// The stand-in's backends, one line each: SONDREL_BACKEND(name) for the
// backend `nameBackend`, defined in backend_name.cpp. Unless one is chosen by
// name (SONDREL_BACKEND=name in the environment), they are tried in this
// order; "none", which never opens a device, stays last.
//
// Included by backend.h, which declares each backend from it, by
// backend_table.cpp, which lists them, and read by cmake/standin.cmake,
// which builds each backend_name.cpp.
SONDREL_BACKEND(pulse)
SONDREL_BACKEND(none)
