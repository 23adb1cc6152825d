// The vistrel run: options and surfaces, banner, panels, surface summary, date, shading values, then the Matlab
// structure dump or the picture.
#include <cstdio>
#include <ctime>

#include "renderer.h"
#include "renderer_internal.h"

#ifndef VISTREL_VERSION
#define VISTREL_VERSION 1.0
#endif
#ifndef VISTREL_RELEASE_DATE
#define VISTREL_RELEASE_DATE "unreleased"
#endif

namespace vistrel {

int vistrel_main(int argc, char** argv) {
  // Line-buffered even into a pipe or a log file, so that progress shows while the run goes.
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  RenderOptions opts;
  std::vector<Surface> surfaces;
  gather_options(argc, argv, opts, surfaces);

  std::printf("Running %s %.1f (%s)\n  Input: %s\n", opts.program_name.c_str(), VISTREL_VERSION, VISTREL_RELEASE_DATE,
              opts.input_description.c_str());
  ConductorTable conductors;
  const std::vector<Panel> panels = read_panels(surfaces, conductors);
  dumpSurfDat(surfaces);
  const std::time_t now = std::time(nullptr);
  std::printf("  Date: %s", std::ctime(&now));

  std::vector<double> shading;
  if (opts.shading) {
    // Without a shading stem (picture named from a list file or from standard input) the shading file is looked
    // for beside the picture: "<picture name>_shadings" in the working directory.
    const std::string stem = opts.shading_stem ? *opts.shading_stem : opts.picture_name;
    shading = read_shading_file(stem + "_shadings", panels);
  }
  const std::vector<double>* values = opts.shading ? &shading : nullptr;
  if (opts.matlab) {
    dump_matlab_structure(opts.picture_name, panels, values);
  } else {
    std::printf(opts.shading ? "Creating postscript file with shading\n" : "Creating postscript file\n");
    make_picture(panels, surfaces, values, opts);
  }
  std::fflush(stdout);
  return 0;
}

}  // namespace vistrel
