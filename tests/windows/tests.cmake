# Tests of the built Sondrel.dll: the file itself, and loading it for real
# under Wine (no platform double). Each executable is one Wine start.
set(SONDREL_WIN_TESTS ${CMAKE_CURRENT_LIST_DIR})

# A Wine start may have to create the prefix first; allow for a slow machine.
set(SONDREL_WINE_TIMEOUT 300)

function(sondrel_module_test name)
  cmake_parse_arguments(T "OWN_MAIN" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR} ${SONDREL_WIN_TESTS})
  target_compile_definitions(${name} PRIVATE "SONDREL_MODULE_PATH=\"$<TARGET_FILE:sondrel_module>\"")
  if(T_OWN_MAIN)
    target_link_libraries(${name} PRIVATE sondrel_host GTest::gtest ${T_LIBS})
  else()
    target_link_libraries(${name} PRIVATE sondrel_host GTest::gtest_main ${T_LIBS})
  endif()
  target_link_options(${name} PRIVATE -static -static-libgcc -static-libstdc++)
  add_dependencies(${name} sondrel_module)
endfunction()

# The DLL as a file: export directory, imports, version block.
sondrel_module_test(module_file_tests SOURCES
  ${SONDREL_WIN_TESTS}/module_file_test.cpp ${SONDREL_WIN_TESTS}/pe_image.cpp)
add_test(NAME module_file_tests COMMAND module_file_tests)
set_tests_properties(module_file_tests PROPERTIES
  LABELS "module;wine" TIMEOUT ${SONDREL_WINE_TIMEOUT} ENVIRONMENT "${SONDREL_NO_AUDIO_ENV}")

# Loading and calling: GetProcAddress, stdcall pops, the version API.
sondrel_module_test(module_load_tests
  SOURCES ${SONDREL_WIN_TESTS}/module_load_test.cpp ${SONDREL_WIN_TESTS}/stack_probe.cpp
  LIBS version)
add_test(NAME module_load_tests COMMAND module_load_tests)
set_tests_properties(module_load_tests PROPERTIES
  LABELS "module;wine" TIMEOUT ${SONDREL_WINE_TIMEOUT} ENVIRONMENT "${SONDREL_NO_AUDIO_ENV}")

# The real audio paths, each setting in a fresh private prefix made by the
# script: the Core Audio report, the module's answers against it, and the
# load/unload cycles with whatever endpoint the setting gives.
add_executable(core_audio_report
  ${SONDREL_WIN_TESTS}/core_audio_report.cpp ${SONDREL_WIN_TESTS}/core_audio_reading.cpp)
target_include_directories(core_audio_report PRIVATE ${CMAKE_SOURCE_DIR} ${SONDREL_WIN_TESTS})
target_link_libraries(core_audio_report PRIVATE ole32)
target_link_options(core_audio_report PRIVATE -static -static-libgcc -static-libstdc++)

sondrel_module_test(audio_paths_tests
  SOURCES ${SONDREL_WIN_TESTS}/audio_paths_test.cpp ${SONDREL_WIN_TESTS}/core_audio_reading.cpp
  LIBS ole32)
# What the static runtimes cost per load, linked as the module is linked.
add_library(sondrel_runtime_baseline SHARED ${SONDREL_WIN_TESTS}/runtime_baseline_dll.cpp)
set_target_properties(sondrel_runtime_baseline PROPERTIES PREFIX "" OUTPUT_NAME runtime_baseline)
target_link_options(sondrel_runtime_baseline PRIVATE -static -static-libgcc -static-libstdc++)

sondrel_module_test(module_lifetime_tests OWN_MAIN
  SOURCES ${SONDREL_WIN_TESTS}/module_lifetime_test.cpp
  LIBS ole32 psapi)
target_compile_definitions(module_lifetime_tests PRIVATE
  "SONDREL_BASELINE_PATH=\"$<TARGET_FILE:sondrel_runtime_baseline>\"")
add_dependencies(module_lifetime_tests sondrel_runtime_baseline)

# Following the default device on Wine's Core Audio: the module's code linked
# in, in a folder of its own (the test writes a Sondrel.ini beside itself).
sondrel_module_test(follow_wine_tests SOURCES ${SONDREL_WIN_TESTS}/follow_wine_test.cpp LIBS sondrel_core ole32)
set_target_properties(follow_wine_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/follow_wine)

# Choosing the device by the settings, with the module's code linked in;
# probe lists the devices.
sondrel_module_test(device_choice_wine_tests SOURCES ${SONDREL_WIN_TESTS}/device_choice_wine_test.cpp
  LIBS sondrel_core ole32)
target_compile_definitions(device_choice_wine_tests PRIVATE "SONDREL_PROBE_PATH=\"$<TARGET_FILE:probe>\"")
add_dependencies(device_choice_wine_tests probe)

# The meter read from a capture stream, live: tones played into the private
# server, the module's code linked in.
sondrel_module_test(capture_wine_tests SOURCES ${SONDREL_WIN_TESTS}/capture_wine_test.cpp LIBS sondrel_core ole32)

foreach(setting none server)
  add_test(NAME wine_audio_${setting}
    COMMAND bash ${SONDREL_WIN_TESTS}/run-audio-case.sh ${setting}
      ${CMAKE_SOURCE_DIR}/scripts/wine-run ${CMAKE_SOURCE_DIR}/scripts/pulse-private
      $<TARGET_FILE:core_audio_report> $<TARGET_FILE:audio_paths_tests> $<TARGET_FILE:module_lifetime_tests>
      $<TARGET_FILE:follow_wine_tests> $<TARGET_FILE:device_choice_wine_tests> $<TARGET_FILE:capture_wine_tests>)
  set_tests_properties(wine_audio_${setting} PROPERTIES TIMEOUT 900 SKIP_RETURN_CODE 77
    ENVIRONMENT "SONDREL_NO_AUDIO_SERVER=${SONDREL_NO_AUDIO_SERVER}")
endforeach()
set_tests_properties(wine_audio_none PROPERTIES LABELS "module;wine;audio")
set_tests_properties(wine_audio_server PROPERTIES LABELS "module;wine;audio;pulse")

# The DLL links none of the C++ runtime's exception support.
add_test(NAME module_link_map COMMAND ${CMAKE_COMMAND}
  -DMAP=${CMAKE_BINARY_DIR}/Sondrel.map -P ${SONDREL_WIN_TESTS}/check_link_map.cmake)
set_tests_properties(module_link_map PROPERTIES LABELS module)

# Settings files that no Windows program can make, made by a script.
include(${SONDREL_WIN_TESTS}/settings_tests.cmake)
