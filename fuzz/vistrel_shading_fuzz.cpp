// Shading files: the values read for a fixed panel list of five panels (one of them an extra evaluation point of
// a dielectric interface, so values and panels must stay aligned), then the shaded picture with its key and the
// Matlab dump with the values.
#include "vistrel_fuzz.h"

namespace {

std::vector<vistrel::Surface> surfaces;
std::vector<vistrel::Panel> panels;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vistrel_fuzz::init({
      {"c.qui", "0 two squares\nQ a 0 0 0 1 0 0 1 1 0 0 1 0\nQ a 0 0 1 1 0 1 1 1 1 0 1 1\n"},
      {"d.qui", "0 one triangle\nT x 0 0 2 1 0 2 0 1 2\n"},
  });
  vistrel::Surface c, d;
  c.name = "c.qui";
  c.group_name = "GROUP1";
  d.name = "d.qui";
  d.group_name = "GROUP2";
  d.type = vistrel::kDielectric;
  d.ref_point = {0.2, 0.2, 0.0};
  surfaces = {c, d};
  vistrel::ConductorTable conductors;
  panels = vistrel::read_panels(surfaces, conductors);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<double> values;
  try {
    values = vistrel::read_shading_file(vistrel_fuzz::write_input(data, size), panels);
  } catch (const vistrel_fuzz::FatalEnd&) {
    return 0;
  }
  vistrel::RenderOptions opts = vistrel_fuzz::picture_options(size);
  opts.shading = true;
  opts.remove_key = size % 7 == 0;
  vistrel_fuzz::picture(panels, surfaces, &values, opts);
  try {
    vistrel::dump_matlab_structure("fuzz", panels, &values);
  } catch (const vistrel_fuzz::FatalEnd&) {
  }
  return 0;
}
