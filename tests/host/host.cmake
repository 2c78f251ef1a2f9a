# Host core tests: dispatch, the link check and the service relay (fake services).
if(TARGET sorvel_core)
  file(GLOB SORVEL_HOST_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/host/host_*_test.cpp)
  add_executable(host_tests ${SORVEL_HOST_TESTS})
  target_link_libraries(host_tests PRIVATE sorvel_core GTest::gtest_main)
  target_compile_definitions(host_tests PRIVATE SORVEL_TEST_NODE="${SORVEL_NODE_REAL}")
  gtest_discover_tests(host_tests DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT 120)
endif()
