# Tests of the cube hierarchy, its lists and operator matrices, and the multipole product.
target_sources(unit_tests PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/placement_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lists_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/product_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/multipole_e2e_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/direct_fill_test.cpp)
target_link_libraries(unit_tests PRIVATE graph impedance)
