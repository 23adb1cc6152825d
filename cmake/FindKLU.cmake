# SuiteSparse KLU and the orderings it uses, from Debian's libsuitesparse-dev.
find_path(KLU_INCLUDE_DIR NAMES suitesparse/klu.h)
set(KLU_LIBRARIES)
foreach(lib klu amd colamd btf suitesparseconfig)
  find_library(KLU_${lib}_LIBRARY NAMES ${lib})
  if(NOT KLU_${lib}_LIBRARY)
    message(FATAL_ERROR "SuiteSparse library '${lib}' not found: install the Debian package libsuitesparse-dev (scripts/install-deps.sh does it)")
  endif()
  list(APPEND KLU_LIBRARIES ${KLU_${lib}_LIBRARY})
endforeach()
if(NOT KLU_INCLUDE_DIR)
  message(FATAL_ERROR "suitesparse/klu.h not found: install the Debian package libsuitesparse-dev (scripts/install-deps.sh does it)")
endif()
add_library(KLU::klu INTERFACE IMPORTED)
set_target_properties(KLU::klu PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${KLU_INCLUDE_DIR}"
  INTERFACE_LINK_LIBRARIES "${KLU_LIBRARIES}")
