add_executable(server_tests tests/host/server_test.cpp)
target_link_libraries(server_tests PRIVATE sorvel_server GTest::gtest_main)
gtest_discover_tests(server_tests)
