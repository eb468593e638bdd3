# The release zip: two builds of the tree in two folders give the same bytes,
# the zip holds its four files, and its DLL passes the file checks that the
# Windows suite runs on the built one (here built for Linux: they only read
# the file's bytes).
add_executable(module_file_tests
  ${CMAKE_CURRENT_SOURCE_DIR}/windows/module_file_test.cpp ${CMAKE_CURRENT_SOURCE_DIR}/windows/pe_image.cpp)
target_include_directories(module_file_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/windows)
# No DLL is built here: the test names the one to check in SONDREL_MODULE.
target_compile_definitions(module_file_tests PRIVATE "SONDREL_MODULE_PATH=\"\"")
target_link_libraries(module_file_tests PRIVATE sondrel_host GTest::gtest_main)

add_test(NAME package_reproducible
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/check-package.sh ${CMAKE_SOURCE_DIR}
    ${CMAKE_CURRENT_BINARY_DIR}/package $<TARGET_FILE:module_file_tests> ${PROJECT_VERSION})
set_tests_properties(package_reproducible PROPERTIES LABELS package TIMEOUT 900 SKIP_RETURN_CODE 77)
