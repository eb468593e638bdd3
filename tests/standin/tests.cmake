# The stand-in's COM objects over backends of the test's own, and the choice
# of backend.
sondrel_test(standin_adapter_tests ${CMAKE_CURRENT_LIST_DIR}/com_adapter_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/backend_choice_test.cpp)
sondrel_test(standin_notification_tests ${CMAKE_CURRENT_LIST_DIR}/notification_test.cpp)

# The backend contract against every backend: the ones without a server here,
# "pulse" once per server kind on a private server (as the live tests in
# tests/pulse).
add_executable(standin_contract_tests ${CMAKE_CURRENT_LIST_DIR}/backend_contract_test.cpp
  ${CMAKE_SOURCE_DIR}/platform/standin/backend_skeleton.cpp ${SONDREL_WHOLE_PLATFORM})
target_include_directories(standin_contract_tests PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests/pulse)
target_compile_definitions(standin_contract_tests PRIVATE
  SONDREL_MODULE="$<TARGET_FILE:sondrel_module>"
  SONDREL_LOAD_LOOP="$<TARGET_FILE:pulse_load_loop>"
  SONDREL_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
target_link_libraries(standin_contract_tests PRIVATE sondrel_memory_audio sondrel_core sondrel_host GTest::gtest_main)
add_test(NAME standin_contract COMMAND standin_contract_tests --gtest_filter=-*/pulse)
set_tests_properties(standin_contract PROPERTIES LABELS unit)
foreach(kind IN ITEMS pulseaudio pipewire-adapter pipewire-null-sink)
  add_test(NAME live_contract.${kind} COMMAND standin_contract_tests --gtest_filter=*/pulse)
  set_tests_properties(live_contract.${kind} PROPERTIES
    LABELS "pulse;live;${kind}" TIMEOUT 180
    ENVIRONMENT "SONDREL_TEST_SERVER=${kind}"
    SKIP_REGULAR_EXPRESSION "is not installed on this machine")
endforeach()
