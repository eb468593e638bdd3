# Tests of the built libsondrel.so: its export list, and loading it with
# dlopen as a host does (no platform double; the stand-in's backends).
set(SONDREL_LINUX_TESTS ${CMAKE_CURRENT_LIST_DIR})

add_executable(module_dlopen_tests ${SONDREL_LINUX_TESTS}/module_dlopen_test.cpp)
target_compile_definitions(module_dlopen_tests PRIVATE "SONDREL_MODULE_PATH=\"$<TARGET_FILE:sondrel_module>\"")
target_link_libraries(module_dlopen_tests PRIVATE sondrel_host GTest::gtest_main)
add_dependencies(module_dlopen_tests sondrel_module)

# With SONDREL_NO_AUDIO_ENV the backend finds no device on every load.
add_test(NAME module_dlopen_no_server COMMAND module_dlopen_tests)
set_tests_properties(module_dlopen_no_server PROPERTIES
  LABELS "module;native" TIMEOUT 600 ENVIRONMENT "${SONDREL_NO_AUDIO_ENV};SONDREL_EXPECT_CHANNEL_COUNT=0")

# The same with a private PulseAudio server: every load connects and opens
# the monitor stream, every unload ends that link and its thread.
add_test(NAME module_dlopen_pulse
  COMMAND bash ${SONDREL_LINUX_TESTS}/run-with-pulse.sh ${CMAKE_SOURCE_DIR}/scripts/pulse-private
    $<TARGET_FILE:module_dlopen_tests>)
set_tests_properties(module_dlopen_pulse PROPERTIES
  LABELS "module;native;pulse" TIMEOUT 900 SKIP_RETURN_CODE 77
  ENVIRONMENT "SONDREL_EXPECT_CHANNEL_COUNT=2")

add_test(NAME module_exports_nm
  COMMAND bash ${SONDREL_LINUX_TESTS}/check-exports.sh $<TARGET_FILE:sondrel_module> ${SONDREL_EXPORT_LISTS})
set_tests_properties(module_exports_nm PROPERTIES LABELS "module;native")

# The module built with one more query from a second list: every check that
# derives from the list passes without a change.
add_test(NAME export_list_extra_query
  COMMAND bash ${CMAKE_SOURCE_DIR}/tests/export_list/with-extra-query.sh ${CMAKE_SOURCE_DIR}
    ${CMAKE_BINARY_DIR}/extra-query)
set_tests_properties(export_list_extra_query PROPERTIES LABELS "module;native" TIMEOUT 600
  ENVIRONMENT "${SONDREL_NO_AUDIO_ENV}")
