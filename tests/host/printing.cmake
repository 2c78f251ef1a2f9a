# Printer listing and printing: the commands with the shell and CUPS replaced by fakes.
find_package(Cups REQUIRED)
add_executable(printing_tests
  tests/host/printing_test.cpp
  src/host/printing.cpp
  src/host/cups_printers.cpp
  src/host/worker_pool.cpp)
target_include_directories(printing_tests PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR})
target_link_libraries(printing_tests PRIVATE nlohmann_json::nlohmann_json Cups::Cups Threads::Threads GTest::gtest_main)
gtest_discover_tests(printing_tests)
