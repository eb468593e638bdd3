# The settings reader and the DLL's load beside hostile settings files (a
# FIFO, device and folder links, a 200 MB file) that the script makes.
sondrel_module_test(settings_wine_tests SOURCES ${SONDREL_WIN_TESTS}/settings_wine_test.cpp LIBS sondrel_core)
add_test(NAME settings_wine_tests
  COMMAND bash ${SONDREL_WIN_TESTS}/run-settings-files.sh ${CMAKE_CURRENT_BINARY_DIR}/hostile-settings
    ${CMAKE_SOURCE_DIR}/scripts/wine-run $<TARGET_FILE:settings_wine_tests>)
set_tests_properties(settings_wine_tests PROPERTIES
  LABELS "module;wine" TIMEOUT ${SONDREL_WINE_TIMEOUT} ENVIRONMENT "${SONDREL_NO_AUDIO_ENV}")

# The COM apartments that loads and unloads on different threads leave.
sondrel_module_test(com_threads_wine_tests SOURCES ${SONDREL_WIN_TESTS}/com_threads_wine_test.cpp LIBS ole32)
add_test(NAME com_threads_wine_tests COMMAND com_threads_wine_tests)
set_tests_properties(com_threads_wine_tests PROPERTIES
  LABELS "module;wine" TIMEOUT ${SONDREL_WINE_TIMEOUT} ENVIRONMENT "${SONDREL_NO_AUDIO_ENV}")
