# The cube hierarchy (placement, segment division, tree, exactness, neighbour and interaction lists), the exact
# blocks, the operator matrices of every cube and the multipole product.
target_sources(multipole PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/placeq.cpp
  ${CMAKE_CURRENT_LIST_DIR}/divide_segs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cube_tree.cpp
  ${CMAKE_CURRENT_LIST_DIR}/interaction_lists.cpp
  ${CMAKE_CURRENT_LIST_DIR}/calcp.cpp
  ${CMAKE_CURRENT_LIST_DIR}/operator_matrices.cpp
  ${CMAKE_CURRENT_LIST_DIR}/compute_psi.cpp
  ${CMAKE_CURRENT_LIST_DIR}/setup_multi.cpp)
