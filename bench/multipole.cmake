# Benchmarks of the multipole product: one product of compute_psi on generated spirals, buses and planes from 1e3
# to 1e5 filaments, against the dense product M Z Mᵗ x where the dense matrices fit. The structures come from
# bench/gen_structures.py (python3); each product with one thread and with every core. Whole runs:
# bench/run_multipole.sh.
add_executable(multipole_bench ${CMAKE_CURRENT_LIST_DIR}/multipole_bench.cpp)
target_link_libraries(multipole_bench PRIVATE multipole graph impedance benchmark::benchmark
                      benchmark::benchmark_main)
target_compile_definitions(multipole_bench PRIVATE GEN_STRUCTURES="${CMAKE_CURRENT_LIST_DIR}/gen_structures.py")
target_include_directories(multipole_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
korvane_warnings(multipole_bench)
