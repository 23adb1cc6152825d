// Generic panel files (and, by their first line, Patran neutral files) through read_panels and the panel set-up,
// then the whole picture run.
#include "vistrel_fuzz.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vistrel_fuzz::init({});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto surfaces = vistrel_fuzz::one_surface(vistrel_fuzz::write_input(data, size));
  vistrel_fuzz::read_and_draw(surfaces, size);
  return 0;
}
