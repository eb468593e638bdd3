# The stand-in's COM objects over backends of the test's own.
sondrel_test(standin_adapter_tests ${CMAKE_CURRENT_LIST_DIR}/com_adapter_test.cpp)
sondrel_test(standin_notification_tests ${CMAKE_CURRENT_LIST_DIR}/notification_test.cpp)
