# The expansion operators of the 1/r kernel: Legendre values, spherical coordinates and shared tables; the charge
# operators Q2M, M2P, Q2L, L2P; the shifts M2M, L2L; M2L.
target_sources(multipole PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/expansion_legendre.cpp
  ${CMAKE_CURRENT_LIST_DIR}/expansion_charges.cpp
  ${CMAKE_CURRENT_LIST_DIR}/expansion_shift.cpp
  ${CMAKE_CURRENT_LIST_DIR}/expansion_m2l.cpp
)
