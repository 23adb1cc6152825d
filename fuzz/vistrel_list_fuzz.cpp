// List files: the line kinds, groups and flags; then, when every surface names one of the fixture files, all the
// surfaces read into one panel list (groups and suffixes, translations, dielectric normals against the reference
// points, extra evaluation points) and the picture run.
#include <set>

#include "vistrel_fuzz.h"

namespace {

const std::set<std::string> kFixtures = {"a.qui", "b.neu"};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vistrel_fuzz::init({
      {"a.qui", "0 a quadrilateral and a triangle\nQ c1 0 0 0 1 0 0 1 1 0 0 1 0\nT c2 0 0 1 1 0 1 0 1 1\n"},
      {"b.neu",
       "25 0 0 1 0 0 0 0 0\nplate\n26 0 0 1 4 1 0 0 0\nsummary\n"
       "1 1 0 2 0 0 0 0 0\n0 0 0\n0 0 0\n1 2 0 2 0 0 0 0 0\n1 0 0\n0 0 0\n"
       "1 3 0 2 0 0 0 0 0\n1 1 0\n0 0 0\n1 4 0 2 0 0 0 0 0\n0 1 0\n0 0 0\n"
       "2 1 4 2 0 0 0 0 0\n4 0 0 0 0 0 0\n1 2 3 4\n"
       "31 1 0 1 0 0 0 0 0\n0 0 0\n31 2 0 1 0 0 0 0 0\n1 0 0\n31 3 0 1 0 0 0 0 0\n1 1 0\n"
       "31 4 0 1 0 0 0 0 0\n0 1 0\n"
       "33 1 0 11 0 0 0 0 0\n1\n2\n3\n4\n5\n6\n7\n8\n9\n0 0 0 1 2 3 4\n"
       "45 1 1 3 0 0 0 0 0\ngroup\n0 4 0 0 3 1 0 0\n0 0 0 0 1\n"
       "21 1 2 2 0 0 0 0 0\nplate\n3 1\n99 0 0 1 0 0 0 0 0\n"},
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string name = vistrel_fuzz::write_input(data, size);
  std::vector<vistrel::Surface> surfaces;
  try {
    vistrel::read_list_file(surfaces, name, 0);
  } catch (const vistrel_fuzz::FatalEnd&) {
    return 0;
  }
  if (surfaces.empty() || surfaces.size() > 8) return 0;
  for (const auto& s : surfaces)
    if (kFixtures.count(s.name) == 0) return 0;
  vistrel_fuzz::read_and_draw(surfaces, size);
  return 0;
}
