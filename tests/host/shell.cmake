# The page transport's host side, without a display: only GLib's main loop.
if(TARGET sorvel_core)
  pkg_check_modules(SORVEL_GLIB REQUIRED IMPORTED_TARGET glib-2.0)
  add_executable(transport_tests tests/host/transport_test.cpp src/shell/page_transport.cpp)
  target_include_directories(transport_tests PRIVATE ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(transport_tests PRIVATE sorvel_core PkgConfig::SORVEL_GLIB GTest::gtest_main)
  target_compile_definitions(transport_tests PRIVATE SORVEL_TEST_NODE="${SORVEL_NODE_REAL}")
  gtest_discover_tests(transport_tests DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT 120)
endif()

# The web process end of the transport (framing, conversion, the calls'
# lifetime) without JavaScriptCore, under AddressSanitizer: a call's text
# read after it was freed fails the test.
add_executable(transport_link_tests tests/host/transport_link_test.cpp src/shell/web_extension/transport_link.cpp)
target_include_directories(transport_link_tests PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_compile_options(transport_link_tests PRIVATE -fsanitize=address -fno-omit-frame-pointer)
target_link_options(transport_link_tests PRIVATE -fsanitize=address)
target_link_libraries(transport_link_tests PRIVATE GTest::gtest_main Threads::Threads)
gtest_discover_tests(transport_link_tests DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT 120)
