# Benchmarks: built with the rest, never run by the tests.
find_package(benchmark QUIET)
if(benchmark_FOUND AND TARGET sorvel_core)
  add_executable(host_relay_bench bench/host_relay_bench.cpp)
  target_link_libraries(host_relay_bench PRIVATE sorvel_core benchmark::benchmark)
  target_compile_definitions(host_relay_bench PRIVATE SORVEL_BENCH_NODE="${SORVEL_NODE_REAL}")
endif()
