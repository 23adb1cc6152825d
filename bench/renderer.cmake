# Renderer benchmarks: depth ordering and PostScript writing of korvane-like pictures.
add_executable(renderer_bench ${CMAKE_CURRENT_LIST_DIR}/renderer_bench.cpp)
target_link_libraries(renderer_bench PRIVATE renderer benchmark::benchmark)
korvane_warnings(renderer_bench)
