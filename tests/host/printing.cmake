# Printer listing and printing: the commands with the shell and CUPS replaced by fakes.
add_executable(printing_tests tests/host/printing_test.cpp)
target_link_libraries(printing_tests PRIVATE sorvel_core GTest::gtest_main)
gtest_discover_tests(printing_tests)
