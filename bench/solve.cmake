# Benchmarks of solve/: the blocked dense LU against LAPACK's zgetrf from the same OpenMP OpenBLAS (OMP_NUM_THREADS
# threads), the direct product of GMRES against its scalar loop, the dense substitution, and KLU factor/solve of a
# mesh-like sparse matrix.
add_executable(solve_bench ${CMAKE_CURRENT_LIST_DIR}/solve_bench.cpp)
target_link_libraries(solve_bench PRIVATE solve OpenBLAS::openmp benchmark::benchmark benchmark::benchmark_main)
korvane_warnings(solve_bench)
