# Whole runs of nonuniform planes against uniform planes of the same finest cell (meshes, wall time, memory,
# resistance): `cmake --build build --target bench_nonuniform`.
add_custom_target(bench_nonuniform
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/nonuniform_runs.sh $<TARGET_FILE:korvane>
  DEPENDS korvane
  USES_TERMINAL)
