// The vistrel run: options and surfaces, banner, panels, surface summary, date, shading values, then the Matlab
// structure dump or the picture.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <optional>
#include <string>

#include "renderer.h"
#include "renderer_internal.h"

#ifndef VISTREL_VERSION
#define VISTREL_VERSION 1.0
#endif
#ifndef VISTREL_RELEASE_DATE
#define VISTREL_RELEASE_DATE "unreleased"
#endif

namespace vistrel {

namespace {

// The file the run will write: "<picture>.mat" with -m, "<picture>.ps" unless -g asks only for the report.
std::optional<std::string> output_file(const RenderOptions& opts) {
  if (opts.matlab) return opts.picture_name + ".mat";
  if (opts.depth_graph) return std::nullopt;
  return opts.picture_name + ".ps";
}

// True when a and b (files that exist) are one file: same device and inode, so links and other spellings of one
// path count too.
bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Ends the run before anything is read when the output file would replace one of the inputs (vistrel x.ps, or a
// panel, list, line or shading file named like the picture): the input would be lost.
void refuse_to_replace_inputs(const RenderOptions& opts, const std::vector<Surface>& surfaces,
                              const std::string& shading_file) {
  const std::optional<std::string> out = output_file(opts);
  struct stat out_stat;
  if (!out || ::stat(out->c_str(), &out_stat) != 0) return;  // nothing to write, or a new file
  auto refuse_if_same = [&](const std::string& input, bool is_stdin) {
    struct stat in_stat;
    const int got = is_stdin ? ::fstat(STDIN_FILENO, &in_stat) : ::stat(input.c_str(), &in_stat);
    if (got == 0 && same_file(in_stat, out_stat))
      fatal(stderr, "%s: the output file `%s' is the input file `%s'; nothing written\n", opts.program_name.c_str(),
            out->c_str(), input.c_str());
  };
  for (const auto& s : surfaces) refuse_if_same(s.name, s.name == "stdin");
  if (opts.list_file) refuse_if_same(*opts.list_file, false);
  if (opts.fig_file) refuse_if_same(*opts.fig_file, false);
  if (opts.shading) refuse_if_same(shading_file, false);
}

}  // namespace

int vistrel_main(int argc, char** argv) {
  // Line-buffered even into a pipe or a log file, so that progress shows while the run goes.
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  RenderOptions opts;
  std::vector<Surface> surfaces;
  gather_options(argc, argv, opts, surfaces);
  // Without a shading stem (picture named from a list file or from standard input) the shading file is looked
  // for beside the picture: "<picture name>_shadings" in the working directory.
  const std::string shading_file = (opts.shading_stem ? *opts.shading_stem : opts.picture_name) + "_shadings";
  refuse_to_replace_inputs(opts, surfaces, shading_file);

  std::printf("Running %s %.1f (%s)\n  Input: %s\n", opts.program_name.c_str(), VISTREL_VERSION, VISTREL_RELEASE_DATE,
              opts.input_description.c_str());
  ConductorTable conductors;
  const std::vector<Panel> panels = read_panels(surfaces, conductors);
  dumpSurfDat(surfaces);
  const std::time_t now = std::time(nullptr);
  std::printf("  Date: %s", std::ctime(&now));

  std::vector<double> shading;
  if (opts.shading) shading = read_shading_file(shading_file, panels);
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
