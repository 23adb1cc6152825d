// Generic panel files (and, by their first line, Patran neutral files) through read_panels and the panel set-up,
// then the whole picture run.
#include "vistrel_fuzz.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vistrel_fuzz::init({});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto surfaces = vistrel_fuzz::one_surface(vistrel_fuzz::write_input(data, size));
  vistrel::ConductorTable conductors;
  std::vector<vistrel::Panel> panels;
  try {
    panels = vistrel::read_panels(surfaces, conductors);
  } catch (const vistrel_fuzz::FatalEnd&) {
    return 0;
  }
  if (panels.size() <= vistrel_fuzz::kMaxPictureFaces)
    vistrel_fuzz::picture(panels, surfaces, nullptr, vistrel_fuzz::picture_options(size));
  return 0;
}
