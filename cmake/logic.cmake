# The module's logic, the same in every build of it (the module, the tests'
# core, the fuzz targets): the plug-in side, the endpoint and the queries.
# The load and unload ties (plugin/module_entry_*.cpp) and the platform's COM
# library and settings are each build's own.
set(SONDREL_LOGIC_DIR ${CMAKE_CURRENT_LIST_DIR}/..)
set(SONDREL_LOGIC_SOURCES
  ${SONDREL_LOGIC_DIR}/plugin/allocation.cpp
  ${SONDREL_LOGIC_DIR}/plugin/instance.cpp
  ${SONDREL_LOGIC_DIR}/plugin/metadata.cpp
  ${SONDREL_LOGIC_DIR}/plugin/number_text.cpp
  ${SONDREL_LOGIC_DIR}/plugin/param_text.cpp
  ${SONDREL_LOGIC_DIR}/plugin/exact_decimal.cpp
  ${SONDREL_LOGIC_DIR}/plugin/module_lifetime.cpp
  ${SONDREL_LOGIC_DIR}/endpoint/audio_endpoint.cpp
  ${SONDREL_LOGIC_DIR}/endpoint/default_device_follower.cpp
  ${SONDREL_LOGIC_DIR}/platform/audio_guids.cpp
  ${SONDREL_LOGIC_DIR}/platform/module_settings.cpp
  ${SONDREL_LOGIC_DIR}/queries/channel_peak.cpp
  ${SONDREL_LOGIC_DIR}/queries/channel_count.cpp
  ${SONDREL_LOGIC_DIR}/queries/hardware_flags.cpp
  ${SONDREL_LOGIC_DIR}/queries/system_mute.cpp
  ${SONDREL_LOGIC_DIR}/queries/system_volume.cpp
  ${SONDREL_LOGIC_DIR}/queries/volume_range.cpp)
