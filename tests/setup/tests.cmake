# What scripts/setup asks apt for on a PipeWire desktop, a PulseAudio
# desktop and a headless machine, with apt simulating: changes nothing.
add_test(NAME setup_decisions
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/setup_decision_test.sh ${CMAKE_SOURCE_DIR}/scripts/setup)
set_tests_properties(setup_decisions PROPERTIES LABELS "setup" TIMEOUT 300 SKIP_RETURN_CODE 77)
