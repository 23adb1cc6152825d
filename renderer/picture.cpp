// One picture from panels to file: faces, line file, view, depth graph and order, projection, then the EPS file
// or the depth-graph report.
#include <cstdio>

#include "renderer.h"
#include "renderer_internal.h"

namespace vistrel {

void make_picture(const std::vector<Panel>& panels, const std::vector<Surface>& surfaces,
                  const std::vector<double>* shading, const RenderOptions& opts) {
  Scene scene = build_faces(panels, surfaces, shading, opts);
  scene.lines = getLines(opts.fig_file);
  if (scene.faces.empty() && scene.lines.empty())
    fatal(stderr, "%s: nothing to draw: no drawable faces and no lines\n", opts.program_name.c_str());
  const ViewRecord view = setup_view(scene, opts);

  const std::string file_name = opts.picture_name + ".ps";
  std::printf("\nSorting %d faces for %s...", static_cast<int>(scene.faces.size()), file_name.c_str());
  std::fflush(stdout);
  build_depth_graph(scene.faces, view);
  std::printf("done.\n");

  const std::vector<Face*> ordered = depthSortFaces(scene.faces);
  project_picture(scene, view, opts);

  if (opts.depth_graph) {
    dump_depth_graph(ordered, scene.faces, stdout);
    return;
  }
  check_picture_numbers(scene, opts);
  FileHandle fp(std::fopen(file_name.c_str(), "w"));
  if (!fp) fatal(stderr, "dump_ps_geometry: can't open\n `%s'\nto write\n", file_name.c_str());
  std::printf("Writing %s...", file_name.c_str());
  write_postscript_document(fp.get(), scene, ordered, opts);
  std::printf("done.\n");
  // A write that failed (a full disk) leaves no truncated picture that would pass for a finished one.
  const bool write_failed = std::ferror(fp.get()) != 0;
  if (std::fclose(fp.release()) != 0 || write_failed) {
    std::remove(file_name.c_str());
    fatal(stderr, "dump_ps_geometry: error writing\n `%s'\n", file_name.c_str());
  }
}

}  // namespace vistrel
