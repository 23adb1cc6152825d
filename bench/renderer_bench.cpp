// Time to order (depth graph + depth-first sort) and to write (projection + EPS document) pictures of 2 000
// and 20 000 faces. The picture is what korvane draws for a ground plane meshed with thick segments: a square
// grid of rectangular bars, four side faces each, seen from the default view (azimuth 50, elevation 50).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "renderer.h"

namespace {

// Panels of about `faces` faces: bars along x and y between the nodes of an m x m grid of pitch 1.
std::vector<vistrel::Panel> grid_of_bars(int faces, std::vector<vistrel::Surface>& surfaces) {
  const int bars = faces / 4;
  const int m = static_cast<int>(std::ceil(std::sqrt(bars / 2.0))) + 1;
  char name[] = "/tmp/vistrel_bench_XXXXXX";
  const int fd = mkstemp(name);
  std::FILE* fp = fdopen(fd, "w");
  std::fprintf(fp, "0 bench grid\n");
  const double w = 0.15, h = 0.05;
  int written = 0;
  for (int i = 0; i < m && written < bars; ++i)
    for (int j = 0; j < m && written < bars; ++j)
      for (int dir = 0; dir < 2 && written < bars; ++dir) {
        const double x0 = i, y0 = j;
        const double x1 = dir == 0 ? x0 + 1 : x0, y1 = dir == 0 ? y0 : y0 + 1;
        const double ux = dir == 0 ? 0 : w, uy = dir == 0 ? w : 0;  // half width across the bar
        // -W, +W, +H, -H faces as korvane writes them.
        std::fprintf(fp, "Q %d %g %g %g %g %g %g %g %g %g %g %g %g\n", written, x0 - ux, y0 - uy, h, x0 - ux, y0 - uy,
                     -h, x1 - ux, y1 - uy, -h, x1 - ux, y1 - uy, h);
        std::fprintf(fp, "Q %d %g %g %g %g %g %g %g %g %g %g %g %g\n", written, x0 + ux, y0 + uy, -h, x0 + ux, y0 + uy,
                     h, x1 + ux, y1 + uy, h, x1 + ux, y1 + uy, -h);
        std::fprintf(fp, "Q %d %g %g %g %g %g %g %g %g %g %g %g %g\n", written, x0 - ux, y0 - uy, h, x0 + ux, y0 + uy,
                     h, x1 + ux, y1 + uy, h, x1 - ux, y1 - uy, h);
        std::fprintf(fp, "Q %d %g %g %g %g %g %g %g %g %g %g %g %g\n", written, x0 - ux, y0 - uy, -h, x0 + ux, y0 + uy,
                     -h, x1 + ux, y1 + uy, -h, x1 - ux, y1 - uy, -h);
        ++written;
      }
  std::fclose(fp);
  surfaces.assign(1, vistrel::Surface{});
  surfaces[0].name = name;
  surfaces[0].group_name = "GROUP1";
  vistrel::ConductorTable table;
  auto panels = vistrel::read_panels(surfaces, table);
  std::remove(name);
  return panels;
}

// Standard output and error go to /dev/null while the renderer prints its progress and its warnings (bars that
// cross at grid nodes touch, so some pairs are undecided and warned about, as in real pictures).
class QuietOutput {
 public:
  QuietOutput() {
    std::fflush(stdout);
    std::fflush(stderr);
    saved_out_ = dup(1);
    saved_err_ = dup(2);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    close(null);
  }
  ~QuietOutput() {
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(saved_out_, 1);
    dup2(saved_err_, 2);
    close(saved_out_);
    close(saved_err_);
  }

 private:
  int saved_out_, saved_err_;
};

void BM_OrderFaces(benchmark::State& state) {
  std::vector<vistrel::Surface> surfaces;
  const auto panels = grid_of_bars(static_cast<int>(state.range(0)), surfaces);
  vistrel::RenderOptions opts;
  vistrel::Scene scene = vistrel::build_faces(panels, surfaces, nullptr, opts);
  const auto view = vistrel::setup_view(scene, opts);
  size_t edges = 0;
  for (auto _ : state) {
    QuietOutput quiet;
    vistrel::build_depth_graph(scene.faces, view);
    auto ordered = vistrel::depthSortFaces(scene.faces);
    benchmark::DoNotOptimize(ordered.data());
  }
  for (const auto& f : scene.faces) edges += f.behind.size();
  state.counters["faces"] = static_cast<double>(scene.faces.size());
  state.counters["edges"] = static_cast<double>(edges);
}

// The all-pairs graph build (every pair through the exact test), for comparison.
void BM_OrderFacesAllPairs(benchmark::State& state) {
  std::vector<vistrel::Surface> surfaces;
  const auto panels = grid_of_bars(static_cast<int>(state.range(0)), surfaces);
  vistrel::RenderOptions opts;
  vistrel::Scene scene = vistrel::build_faces(panels, surfaces, nullptr, opts);
  const auto view = vistrel::setup_view(scene, opts);
  for (auto _ : state) {
    QuietOutput quiet;
    vistrel::build_depth_graph_all_pairs(scene.faces, view);
    auto ordered = vistrel::depthSortFaces(scene.faces);
    benchmark::DoNotOptimize(ordered.data());
  }
  state.counters["faces"] = static_cast<double>(scene.faces.size());
}

void BM_OrderAndWrite(benchmark::State& state) {
  std::vector<vistrel::Surface> surfaces;
  const auto panels = grid_of_bars(static_cast<int>(state.range(0)), surfaces);
  vistrel::RenderOptions opts;
  opts.command_words = {"vistrel", "bench.qui"};
  for (auto _ : state) {
    QuietOutput quiet;
    vistrel::Scene scene = vistrel::build_faces(panels, surfaces, nullptr, opts);
    const auto view = vistrel::setup_view(scene, opts);
    vistrel::build_depth_graph(scene.faces, view);
    const auto ordered = vistrel::depthSortFaces(scene.faces);
    vistrel::project_picture(scene, view, opts);
    std::FILE* fp = std::fopen("/dev/null", "w");
    vistrel::write_postscript_document(fp, scene, ordered, opts);
    std::fclose(fp);
  }
  state.counters["faces"] = static_cast<double>(panels.size());
}

}  // namespace

BENCHMARK(BM_OrderFaces)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OrderFacesAllPairs)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OrderAndWrite)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
