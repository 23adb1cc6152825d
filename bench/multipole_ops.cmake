# Benchmarks of the expansion operators: building each operator matrix at orders 2 and 6, and one M2L
# application against the direct 1/r sum between the two cubes' charges that it replaces.
add_executable(multipole_ops_bench ${CMAKE_CURRENT_LIST_DIR}/multipole_ops_bench.cpp)
target_link_libraries(multipole_ops_bench PRIVATE multipole benchmark::benchmark benchmark::benchmark_main)
korvane_warnings(multipole_ops_bench)
