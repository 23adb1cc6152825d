// Shading file: one number per panel of the common list (extra evaluation points included), in list order.
#include <cmath>
#include <cstdio>

#include "renderer.h"
#include "renderer_internal.h"

namespace vistrel {

std::vector<double> read_shading_file(const std::string& file_name, const std::vector<Panel>& panels) {
  const FileHandle file(std::fopen(file_name.c_str(), "r"));
  std::FILE* fp = file.get();
  if (fp == nullptr) {
    std::printf("Couldn't open %s for -q option\n", file_name.c_str());
    fatal_exit();
  }
  std::vector<double> values;
  if (VISTREL_ALLOC(values, panels.size())) {
    for (size_t i = 0; i < values.size(); ++i) {
      if (std::fscanf(fp, "%lf", &values[i]) != 1) {
        std::fprintf(stderr, "Error reading shading file. Rest of panels: q = 0\n");
        for (size_t k = i; k < values.size(); ++k) values[k] = 0.0;
        break;
      }
      // A NaN or an infinity would make every gray level of the picture and the key labels NaN.
      if (!std::isfinite(values[i]))
        fatal(stderr, "read_shading_file: value %d (%g) is not a finite number in\n `%s'\n", static_cast<int>(i) + 1,
              values[i], file_name.c_str());
    }
  }
  return values;
}

}  // namespace vistrel
