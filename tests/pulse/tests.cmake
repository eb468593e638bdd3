# The PulseAudio stand-in: its arithmetic, and the built module over private
# servers (scripts/pulse-private), one per test. Runs as root, needs no
# stdin, no sound hardware and no session; skipped by other backends.
if(NOT SONDREL_AUDIO_BACKEND STREQUAL "pulse")
  return()
endif()

add_executable(pulse_levels_tests ${CMAKE_CURRENT_LIST_DIR}/pulse_levels_test.cpp)
target_include_directories(pulse_levels_tests PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(pulse_levels_tests PRIVATE PkgConfig::PULSE GTest::gtest_main)
add_test(NAME pulse_levels COMMAND pulse_levels_tests)
set_tests_properties(pulse_levels PROPERTIES LABELS "pulse;unit")

# Loads the module in a loop; valgrind runs it, and the process-end test.
add_executable(pulse_load_loop ${CMAKE_CURRENT_LIST_DIR}/load_loop.cpp)
target_compile_definitions(pulse_load_loop PRIVATE SONDREL_MODULE="$<TARGET_FILE:sondrel_module>")
target_link_libraries(pulse_load_loop PRIVATE sondrel_host)
add_dependencies(pulse_load_loop sondrel_module)

add_executable(pulse_module_tests ${CMAKE_CURRENT_LIST_DIR}/module_test.cpp)
target_include_directories(pulse_module_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_compile_definitions(pulse_module_tests PRIVATE
  SONDREL_MODULE="$<TARGET_FILE:sondrel_module>"
  SONDREL_LOAD_LOOP="$<TARGET_FILE:pulse_load_loop>"
  SONDREL_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
target_link_libraries(pulse_module_tests PRIVATE sondrel_host GTest::gtest_main)
add_dependencies(pulse_module_tests sondrel_module pulse_load_loop)

# One ctest entry per group, so that they run side by side, each group's
# tests with their own servers.
foreach(group IN ITEMS
    "pulse_meter:PulseModule.FactsOfTheNullSink:PulseModule.MetersFollow*"
    "pulse_volume:PulseModule.Volume*"
    "pulse_device_loss:Pulse/DeviceLoss.*"
    "pulse_no_device:PulseNoDevice.*:PulseProcessEnd.*"
    "pulse_valgrind:PulseMemory.*")
  string(FIND "${group}" ":" colon)
  string(SUBSTRING "${group}" 0 ${colon} name)
  math(EXPR start "${colon} + 1")
  string(SUBSTRING "${group}" ${start} -1 filter)
  add_test(NAME ${name} COMMAND pulse_module_tests --gtest_filter=${filter})
  set_tests_properties(${name} PROPERTIES LABELS pulse TIMEOUT 180)
endforeach()
