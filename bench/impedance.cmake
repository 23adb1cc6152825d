# Benchmarks of the partial inductance formulas and of the inductance matrix fill.
add_executable(impedance_bench ${CMAKE_CURRENT_LIST_DIR}/impedance_bench.cpp)
target_link_libraries(impedance_bench PRIVATE impedance benchmark::benchmark)
target_include_directories(impedance_bench PRIVATE ${PROJECT_SOURCE_DIR}/impedance)
korvane_warnings(impedance_bench)
