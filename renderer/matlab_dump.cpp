// Matlab structure dump (-m): the panels as corner-coordinate matrices in a Matlab level-4 binary file, one
// column per panel, for Matlab's patch(x, y, z, c). Triangles and quadrilaterals go into separate matrices.
//
// Level-4 record: five int32 header words (type = 1000 M + 100 O + 10 P + T with M the byte order, 0 little
// endian / 1 big endian, P = 0 double, T = 0 full; mrows; ncols; imagf = 0; namlen = strlen(name) + 1), the
// name with its zero byte, then mrows x ncols doubles column by column.
//
// The value records qt and qq are 1 x n rows: one value per panel, in panel order (patch takes one colour per
// column of the coordinate matrices).
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "renderer.h"
#include "renderer_internal.h"

namespace vistrel {

namespace {

void write_record(std::FILE* fp, const char* name, int rows, int cols, const std::vector<double>& data) {
  const std::int32_t byte_order = std::endian::native == std::endian::big ? 1000 : 0;
  const std::int32_t header[5] = {byte_order, rows, cols, 0, static_cast<std::int32_t>(std::strlen(name) + 1)};
  std::fwrite(header, sizeof header[0], 5, fp);
  std::fwrite(name, 1, std::strlen(name) + 1, fp);
  std::fwrite(data.data(), sizeof(double), data.size(), fp);
}

void write_shape(std::FILE* fp, const std::vector<Panel>& panels, const std::vector<double>* shading, int shape,
                 const char* xn, const char* yn, const char* zn, const char* qn) {
  size_t count = 0;
  for (const auto& p : panels)
    if (!p.is_extra && p.shape == shape) ++count;
  if (count == 0) return;
  std::vector<double> x, y, z, q;
  VISTREL_ALLOC(x, count * static_cast<size_t>(shape));
  VISTREL_ALLOC(y, count * static_cast<size_t>(shape));
  VISTREL_ALLOC(z, count * static_cast<size_t>(shape));
  VISTREL_ALLOC(q, count);
  size_t col = 0;
  for (size_t i = 0; i < panels.size(); ++i) {
    const Panel& p = panels[i];
    if (p.is_extra || p.shape != shape) continue;
    for (int k = 0; k < shape; ++k) {
      const auto c = panel_corner(p, k);
      const size_t at = col * static_cast<size_t>(shape) + static_cast<size_t>(k);
      x[at] = c[0];
      y[at] = c[1];
      z[at] = c[2];
    }
    q[col] = shading != nullptr && i < shading->size() ? (*shading)[i] : 0.0;
    ++col;
  }
  const int n = static_cast<int>(count);
  write_record(fp, xn, shape, n, x);
  write_record(fp, yn, shape, n, y);
  write_record(fp, zn, shape, n, z);
  write_record(fp, qn, 1, n, q);
}

}  // namespace

void dump_matlab_structure(const std::string& picture_name, const std::vector<Panel>& panels,
                           const std::vector<double>* shading) {
  const std::string file_name = picture_name + ".mat";
  std::printf("Dumping structure to Matlab file %s\n", file_name.c_str());
  FileHandle file(std::fopen(file_name.c_str(), "wb"));
  std::FILE* fp = file.get();
  if (fp == nullptr) {
    std::fprintf(stderr, "Can't open %s\n", file_name.c_str());
    fatal_exit();
  }
  if (!panels.empty()) {
    write_shape(fp, panels, shading, 3, "xt", "yt", "zt", "qt");
    write_shape(fp, panels, shading, 4, "xq", "yq", "zq", "qq");
  }
  // A write that failed (a full disk) leaves no truncated file behind.
  const bool write_failed = std::ferror(fp) != 0;
  if (std::fclose(file.release()) != 0 || write_failed) {
    std::remove(file_name.c_str());
    std::fprintf(stderr, "Can't open %s\n", file_name.c_str());
    fatal_exit();
  }
}

}  // namespace vistrel
