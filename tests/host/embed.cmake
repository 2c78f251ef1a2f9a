add_executable(embed_tests tests/host/embed_test.cpp tests/host/config_test.cpp)
target_link_libraries(embed_tests PRIVATE sorvel_embed sorvel_config GTest::gtest_main)
target_compile_definitions(embed_tests PRIVATE SORVEL_DIST_DIR="${SORVEL_DIST_DIR}")
gtest_discover_tests(embed_tests)
