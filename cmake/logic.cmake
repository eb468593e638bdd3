# The module's logic, the same in every build of it (the module, the tests'
# core, the fuzz targets), layer by layer: texts, platform identifiers, the
# endpoint, the queries, the host interface, the load and unload.
# The load and unload ties (module/module_entry_*.cpp) and the platform's COM
# library and settings are each build's own.
set(SONDREL_LOGIC_DIR ${CMAKE_CURRENT_LIST_DIR}/..)
set(SONDREL_LOGIC_SOURCES
  ${SONDREL_LOGIC_DIR}/text/number_text.cpp
  ${SONDREL_LOGIC_DIR}/text/param_text.cpp
  ${SONDREL_LOGIC_DIR}/text/exact_decimal.cpp
  ${SONDREL_LOGIC_DIR}/text/wide_text.cpp
  ${SONDREL_LOGIC_DIR}/platform/audio_guids.cpp
  ${SONDREL_LOGIC_DIR}/platform/module_settings.cpp
  ${SONDREL_LOGIC_DIR}/platform/settings_encoding.cpp
  ${SONDREL_LOGIC_DIR}/platform/helper_thread.cpp
  ${SONDREL_LOGIC_DIR}/endpoint/audio_endpoint.cpp
  ${SONDREL_LOGIC_DIR}/endpoint/device_choice.cpp
  ${SONDREL_LOGIC_DIR}/endpoint/sample_levels.cpp
  ${SONDREL_LOGIC_DIR}/endpoint/capture_meter.cpp
  ${SONDREL_LOGIC_DIR}/endpoint/default_device_follower.cpp
  ${SONDREL_LOGIC_DIR}/plugin/allocation.cpp
  ${SONDREL_LOGIC_DIR}/plugin/instance.cpp
  ${SONDREL_LOGIC_DIR}/plugin/metadata.cpp
  ${SONDREL_LOGIC_DIR}/plugin/query_exports.cpp
  ${SONDREL_LOGIC_DIR}/module/module_lifetime.cpp)
# Every query is a header of its own in queries/ (with a source beside it
# when it keeps state there); a new one needs no line here. The exports'
# frame is compiled with each query's work: plugin/query_works.h, written
# into the build's generated/ folder, includes every header of queries/ and
# those among SONDREL_EXTRA_SOURCES.
file(GLOB SONDREL_QUERY_SOURCES CONFIGURE_DEPENDS ${SONDREL_LOGIC_DIR}/queries/*.cpp)
list(APPEND SONDREL_LOGIC_SOURCES ${SONDREL_QUERY_SOURCES})
file(GLOB SONDREL_QUERY_HEADERS CONFIGURE_DEPENDS ${SONDREL_LOGIC_DIR}/queries/*.h)
set(SONDREL_QUERY_WORKS "// Written by the build (cmake/logic.cmake): every query's header.\n#pragma once\n")
foreach(header IN LISTS SONDREL_QUERY_HEADERS SONDREL_EXTRA_SOURCES)
  if(header MATCHES "\\.h$")
    file(RELATIVE_PATH relative ${SONDREL_LOGIC_DIR} ${header})
    if(relative MATCHES "^queries/")
      set(header ${relative})
    endif()
    string(APPEND SONDREL_QUERY_WORKS "#include \"${header}\"\n")
  endif()
endforeach()
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/plugin/query_works.h CONTENT "${SONDREL_QUERY_WORKS}" @ONLY)
