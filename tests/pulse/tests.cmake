# The PulseAudio stand-in: its arithmetic, and the built module over private
# servers (scripts/pulse-private), one per test. Runs as root, needs no
# stdin, no sound hardware and no session.

add_executable(pulse_levels_tests ${CMAKE_CURRENT_LIST_DIR}/pulse_levels_test.cpp)
target_include_directories(pulse_levels_tests PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(pulse_levels_tests PRIVATE ${SONDREL_BACKEND_pulse_LIBS} GTest::gtest_main)
add_test(NAME pulse_levels COMMAND pulse_levels_tests)
set_tests_properties(pulse_levels PROPERTIES LABELS "pulse;unit")

# Loads the module in a loop; valgrind runs it, and the process-end test.
add_executable(pulse_load_loop ${CMAKE_CURRENT_LIST_DIR}/load_loop.cpp)
target_compile_definitions(pulse_load_loop PRIVATE SONDREL_MODULE="$<TARGET_FILE:sondrel_module>")
target_link_libraries(pulse_load_loop PRIVATE sondrel_host)
add_dependencies(pulse_load_loop sondrel_module)

# A client connected throughout a live test, beside the module: what the
# server told the clients it had (tests/pulse/witness.h).
add_executable(pulse_default_witness ${CMAKE_CURRENT_LIST_DIR}/default_witness.cpp)
target_link_libraries(pulse_default_witness PRIVATE ${SONDREL_BACKEND_pulse_LIBS})

add_executable(pulse_module_tests ${CMAKE_CURRENT_LIST_DIR}/module_test.cpp ${CMAKE_CURRENT_LIST_DIR}/follow_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/device_choice_test.cpp ${CMAKE_CURRENT_LIST_DIR}/capture_test.cpp)
target_include_directories(pulse_module_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_compile_definitions(pulse_module_tests PRIVATE
  SONDREL_MODULE="$<TARGET_FILE:sondrel_module>"
  SONDREL_LOAD_LOOP="$<TARGET_FILE:pulse_load_loop>"
  SONDREL_PROBE="$<TARGET_FILE:probe>"
  SONDREL_WITNESS="$<TARGET_FILE:pulse_default_witness>"
  SONDREL_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
target_link_libraries(pulse_module_tests PRIVATE sondrel_host GTest::gtest_main)
add_dependencies(pulse_module_tests sondrel_module pulse_load_loop probe pulse_default_witness)

# How long a live entry may take: the sanitizer presets run several times
# slower and set more.
set(SONDREL_LIVE_TIMEOUT 180 CACHE STRING "seconds a live test entry may take")

# One ctest entry per group and server kind, so that they run side by side,
# each test with its own private server: PulseAudio, and PipeWire with a sink
# like a real ALSA one and with pipewire-pulse's module-null-sink. A kind the
# machine lacks shows as skipped.
foreach(kind IN ITEMS pulseaudio pipewire-adapter pipewire-null-sink)
  foreach(group IN ITEMS
      "meter:PulseModule.FactsOfTheNullSink:PulseModule.Meters*"
      "volume:PulseModule.Volume*"
      "device_loss:Pulse/DeviceLoss.*"
      "no_device:PulseNoDevice.*:PulseProcessEnd.*:PulseQuiet.*"
      "valgrind:PulseMemory.*:PulseFollowLifetime.*"
      "follow:PulseFollow.*:PulseFollowRaces.*:PulseFork.*"
      "follow_clients:PulseFollowClients.*"
      "device:PulseDeviceChoice.*"
      "capture:PulseCapture.*")
    string(FIND "${group}" ":" colon)
    string(SUBSTRING "${group}" 0 ${colon} name)
    math(EXPR start "${colon} + 1")
    string(SUBSTRING "${group}" ${start} -1 filter)
    add_test(NAME live_${name}.${kind} COMMAND pulse_module_tests --gtest_filter=${filter})
    set_tests_properties(live_${name}.${kind} PROPERTIES
      LABELS "pulse;live;${kind}" TIMEOUT ${SONDREL_LIVE_TIMEOUT}
      ENVIRONMENT "SONDREL_TEST_SERVER=${kind}"
      SKIP_REGULAR_EXPRESSION "is not installed on this machine")
    # Under valgrind a load takes most of the connect budget: run those alone,
    # so that a busy machine does not push a load past it (the following
    # lifetime checks run valgrind too, so they are in that entry). The
    # device group loads the module ten times over, and the clients group
    # 40 and 48 following copies on one server: alone too.
    if(name STREQUAL "valgrind" OR name STREQUAL "device" OR name STREQUAL "follow_clients")
      set_tests_properties(live_${name}.${kind} PROPERTIES RUN_SERIAL TRUE)
    endif()
  endforeach()
endforeach()

# Faults at load: thread creation and allocations fail through seams of the
# test program's own (it exports pthread_create, operator new and dlopen to
# the module and libpulse), and a server that accepts and never answers.
add_executable(pulse_load_fault_tests ${CMAKE_CURRENT_LIST_DIR}/load_fault_test.cpp)
target_include_directories(pulse_load_fault_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_compile_definitions(pulse_load_fault_tests PRIVATE
  SONDREL_MODULE="$<TARGET_FILE:sondrel_module>"
  SONDREL_LOAD_LOOP="$<TARGET_FILE:pulse_load_loop>"
  SONDREL_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
set_target_properties(pulse_load_fault_tests PROPERTIES ENABLE_EXPORTS ON)
target_link_libraries(pulse_load_fault_tests PRIVATE sondrel_host GTest::gtest_main ${CMAKE_DL_LIBS})
add_dependencies(pulse_load_fault_tests sondrel_module pulse_load_loop)
add_test(NAME pulse_load_faults COMMAND pulse_load_fault_tests)
set_tests_properties(pulse_load_faults PROPERTIES LABELS pulse TIMEOUT 300)
