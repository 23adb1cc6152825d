// Surface summary printed after all panels are read.
#include <cstdio>

#include "renderer.h"
#include "renderer_internal.h"

namespace vistrel {

// Prints one block per surface for the user to check what was read, with a group heading above
// each run of surfaces that belong together. A type other than the three handled ends the run
// through fatal.
void dumpSurfDat(const std::vector<Surface>& surfaces) {
  std::printf("  Input surfaces:\n");
  for (size_t i = 0; i < surfaces.size(); ++i) {
    const Surface& s = surfaces[i];
    // The flag sits on a group's last surface, so the heading depends on the previous entry; the
    // test for i == 0 must come first.
    if (i == 0 || surfaces[i - 1].end_of_group) std::printf("   %s\n", s.group_name.c_str());
    std::printf("    %s", base_name(s.name).c_str());
    if (s.type == kConductor) {
      std::printf(", conductor\n");
      std::printf("      title: `%s'\n", s.title.c_str());
      std::printf("      outer permittivity: %g\n", s.perm_outer);
    } else if (s.type == kDielectric || s.type == kThinConductor) {
      std::printf(s.type == kDielectric ? ", dielectric interface\n" : ", thin conductor on dielectric interface\n");
      std::printf("      title: `%s'\n", s.title.c_str());
      std::printf("      permittivities: %g (inner) %g (outer)\n", s.perm_inner, s.perm_outer);
    } else {
      fatal(stderr, "dumpSurfDat: bad surface type\n");
    }
    std::printf("      number of panels: %d\n", s.num_panels - s.num_extras);
    std::printf("      number of extra evaluation points: %d\n", s.num_extras);
    std::printf("      translation: (%g %g %g)\n", s.translation[0], s.translation[1], s.translation[2]);
  }
}

}  // namespace vistrel
