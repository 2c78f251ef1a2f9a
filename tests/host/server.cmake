# The client side of the library drives the server in the tests.
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
add_executable(server_tests tests/host/server_test.cpp)
target_link_libraries(server_tests PRIVATE sorvel_server PkgConfig::HTTPLIB GTest::gtest_main)
gtest_discover_tests(server_tests)
