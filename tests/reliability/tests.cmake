# Reliability: out of memory, a decimal-comma locale and instance churn, on
# both targets; the fuzz targets are built by scripts/fuzz, not here.
add_executable(reliability_tests
  ${CMAKE_CURRENT_LIST_DIR}/out_of_memory_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/locale_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/churn_test.cpp)
target_include_directories(reliability_tests PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(reliability_tests PRIVATE sondrel_fake_platform sondrel_core GTest::gtest_main)
add_test(NAME reliability_tests COMMAND reliability_tests)
set_tests_properties(reliability_tests PROPERTIES LABELS reliability)
