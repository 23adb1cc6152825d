# Tests of the expansion operators (Q2M, M2M, M2L, L2L, Q2L, M2P, L2P and their supporting functions).
target_sources(unit_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/expansion_test.cpp)
