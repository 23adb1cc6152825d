// Patran neutral files: the packet reader, conductor numbering and naming, then the whole picture run. Inputs
// whose first line marks a generic panel file are left to vistrel_panels_fuzz.
#include "vistrel_fuzz.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vistrel_fuzz::init({});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0 && data[0] == '0') return 0;
  auto surfaces = vistrel_fuzz::one_surface(vistrel_fuzz::write_input(data, size));
  // Some inputs are read as a dielectric interface (names ignored, normals checked against a reference point).
  if (size & 32) {
    surfaces[0].type = vistrel::kDielectric;
    surfaces[0].ref_point = {0.5, 0.5, -1.0};
  }
  vistrel_fuzz::read_and_draw(surfaces, size);
  return 0;
}
