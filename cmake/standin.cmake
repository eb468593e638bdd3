# The stand-in for the Windows COM library and Core Audio, with all its
# backends (which one serves is decided at run time), for every build of
# the module's logic outside Windows: SONDREL_STANDIN_SOURCES and
# SONDREL_STANDIN_LIBS, the libraries the backends need.
#
# Each backend of platform/standin/backend_list.h is built from
# backend_NAME.cpp, with the further sources and libraries named here as
# SONDREL_BACKEND_NAME_SOURCES and SONDREL_BACKEND_NAME_LIBS.
set(SONDREL_STANDIN_DIR ${CMAKE_CURRENT_LIST_DIR}/../platform/standin)

# PulseAudio, which also reaches PipeWire through pipewire-pulse.
find_package(PkgConfig REQUIRED)
pkg_check_modules(PULSE REQUIRED IMPORTED_TARGET libpulse)
set(SONDREL_BACKEND_pulse_SOURCES pulse_connection.cpp pulse_device.cpp pulse_meter_stream.cpp pulse_sample_stream.cpp pulse_watcher.cpp)
set(SONDREL_BACKEND_pulse_LIBS PkgConfig::PULSE)

set(SONDREL_STANDIN_SOURCES
  ${SONDREL_STANDIN_DIR}/com_library_standin.cpp
  ${SONDREL_STANDIN_DIR}/com_adapter.cpp
  ${SONDREL_STANDIN_DIR}/backend_table.cpp)
set(SONDREL_STANDIN_LIBS)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${SONDREL_STANDIN_DIR}/backend_list.h)
file(STRINGS ${SONDREL_STANDIN_DIR}/backend_list.h SONDREL_BACKEND_LINES REGEX "^SONDREL_BACKEND\\(")
foreach(line IN LISTS SONDREL_BACKEND_LINES)
  string(REGEX REPLACE "^SONDREL_BACKEND\\(([A-Za-z0-9_]+),.*" "\\1" backend "${line}")
  list(APPEND SONDREL_STANDIN_SOURCES ${SONDREL_STANDIN_DIR}/backend_${backend}.cpp)
  foreach(source IN LISTS SONDREL_BACKEND_${backend}_SOURCES)
    list(APPEND SONDREL_STANDIN_SOURCES ${SONDREL_STANDIN_DIR}/${source})
  endforeach()
  list(APPEND SONDREL_STANDIN_LIBS ${SONDREL_BACKEND_${backend}_LIBS})
endforeach()
