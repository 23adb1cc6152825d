# Benchmarks of solve/: the blocked dense LU against LAPACK's zgetrf from the same serial OpenBLAS, the dense
# substitution, and KLU factor/solve of a mesh-like sparse matrix.
add_executable(solve_bench ${CMAKE_CURRENT_LIST_DIR}/solve_bench.cpp)
target_link_libraries(solve_bench PRIVATE solve OpenBLAS::serial benchmark::benchmark benchmark::benchmark_main)
korvane_warnings(solve_bench)
