# vistrel's libFuzzer targets: the panel, Patran, list, shading and line readers, each followed by the picture
# run (every picture is searched for numbers PostScript refuses). Fatal ends throw through the renderer's fatal
# hook, set by each target (fuzz/vistrel_fuzz.h).
foreach(reader panels patran list shading lines)
  korvane_fuzz_target(vistrel_${reader}_fuzz ${CMAKE_CURRENT_LIST_DIR}/vistrel_${reader}_fuzz.cpp)
  target_link_libraries(vistrel_${reader}_fuzz PRIVATE renderer)
endforeach()
