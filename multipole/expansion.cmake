# The expansion operators of the 1/r kernel: Legendre values, spherical coordinates and shared tables; Q2M, M2M,
# M2P (multipole); Q2L, L2L, L2P (local); M2L.
target_sources(multipole PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/expansion_legendre.cpp
  ${CMAKE_CURRENT_LIST_DIR}/expansion_multipole.cpp
  ${CMAKE_CURRENT_LIST_DIR}/expansion_local.cpp
  ${CMAKE_CURRENT_LIST_DIR}/expansion_m2l.cpp
)
