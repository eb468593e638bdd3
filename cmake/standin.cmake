# The stand-in for the Windows COM library and Core Audio, with all its
# backends (which one serves is decided at run time): the sources, and
# PkgConfig::PULSE for the PulseAudio backend, which also reaches PipeWire
# through pipewire-pulse. For every build of the module's logic outside
# Windows.
set(SONDREL_STANDIN_DIR ${CMAKE_CURRENT_LIST_DIR}/../platform/standin)
set(SONDREL_STANDIN_SOURCES
  ${SONDREL_STANDIN_DIR}/com_library_standin.cpp
  ${SONDREL_STANDIN_DIR}/com_adapter.cpp
  ${SONDREL_STANDIN_DIR}/backend_table.cpp
  ${SONDREL_STANDIN_DIR}/backend_pulse.cpp
  ${SONDREL_STANDIN_DIR}/backend_none.cpp)
find_package(PkgConfig REQUIRED)
pkg_check_modules(PULSE REQUIRED IMPORTED_TARGET libpulse)
