# korvane's input reader with all its statements, and the front of a run (reader, filaments, graph scan, mesh
# matrix, refined picture).
korvane_fuzz_target(korvane_reader_fuzz korvane_reader_fuzz.cpp)
target_link_libraries(korvane_reader_fuzz PRIVATE driver)
korvane_fuzz_target(korvane_front_fuzz korvane_front_fuzz.cpp)
target_link_libraries(korvane_front_fuzz PRIVATE driver)
