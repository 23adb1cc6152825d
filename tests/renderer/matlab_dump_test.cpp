// Matlab structure dump (-m): record order and layout read back byte by byte, and the file read by scipy's
// loadmat with coordinates matching the panels.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "render_test_util.h"

using vistrel_test::ScratchDir;

namespace {

// Runs the program with -m and checks the .mat file it writes in two independent ways.
// parse_level4 walks the raw bytes and returns the records in file order; load_with_scipy has
// loadmat read the same file and returns values and shapes by variable name. The byte checks come
// first in the tests, so they still run where scipy is missing and the rest is skipped.
struct Record {
  std::int32_t type = -1, rows = 0, cols = 0, imagf = -1;
  std::string name;
  std::vector<double> data;
};

// A record is a header of five int32 values, the name with its closing NUL, then rows*cols
// doubles. Header and data are copied in the byte order of the machine running the test. A 3x1
// record named xt takes 20 + 3 + 24 = 47 bytes.
std::vector<Record> parse_level4(const std::string& bytes) {
  std::vector<Record> out;
  size_t at = 0;
  while (at + 20 <= bytes.size()) {
    Record r;
    std::int32_t h[5];
    std::memcpy(h, bytes.data() + at, 20);
    at += 20;
    r.type = h[0];
    r.rows = h[1];
    r.cols = h[2];
    r.imagf = h[3];
    // h[4] counts the NUL, so a stored length of 3 gives a name of two letters.
    r.name.assign(bytes.data() + at, static_cast<size_t>(h[4]) - 1);
    EXPECT_EQ(bytes[at + static_cast<size_t>(h[4]) - 1], '\0');
    at += static_cast<size_t>(h[4]);
    r.data.resize(static_cast<size_t>(r.rows) * static_cast<size_t>(r.cols));
    std::memcpy(r.data.data(), bytes.data() + at, r.data.size() * sizeof(double));
    at += r.data.size() * sizeof(double);
    out.push_back(r);
  }
  // A tail of 1 to 19 bytes is too short for a header and ends the loop, so it is noticed here.
  EXPECT_EQ(at, bytes.size());
  return out;
}

// loadmat output: one line per variable, "name rows cols v..." (column order).
std::map<std::string, std::vector<double>> load_with_scipy(const ScratchDir& dir, const std::string& file,
                                                           std::map<std::string, std::pair<int, int>>& shapes) {
  // order='F' flattens by columns, the order of the raw records, and repr prints enough digits for
  // a double to be read back unchanged. Names starting with two underscores are loadmat's own
  // entries.
  dir.write("load.py",
            "import sys, scipy.io\n"
            "m = scipy.io.loadmat(sys.argv[1])\n"
            "for k in sorted(m):\n"
            "    if k.startswith('__'): continue\n"
            "    v = m[k]\n"
            "    print(k, v.shape[0], v.shape[1], ' '.join(repr(float(x)) for x in v.flatten(order='F')))\n");
  EXPECT_EQ(vistrel_test::run_shell(dir, "/usr/bin/python3 load.py " + file + " > load.out 2> load.err"), 0)
      << dir.read("load.err");
  std::map<std::string, std::vector<double>> vars;
  std::istringstream in(dir.read("load.out"));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string name;
    int rows = 0, cols = 0;
    ls >> name >> rows >> cols;
    // A variable without values gets a shape here but no entry in vars.
    shapes[name] = {rows, cols};
    double v;
    while (ls >> v) vars[name].push_back(v);
  }
  return vars;
}

TEST(RendererMatlab, TrianglesQuadrilateralsAndValues) {
  ScratchDir dir;
  // The quadrilateral is listed first on purpose: the dump must still start with the triangle
  // records.
  dir.write("tq.qui",
            "0 one of each\n"
            "Q b 0 0 0 2 0 0 2 1 0 0 1 0\n"
            "T a 0 0 1 1 0 1 0 1 1\n");
  dir.write("tq_shadings", "7\n9\n");
  const auto r = vistrel_test::run_vistrel(dir, "-m -q tq.qui");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Dumping structure to Matlab file tq.mat\n"), std::string::npos);
  EXPECT_EQ(r.out.find("Creating postscript file"), std::string::npos);
  const auto records = parse_level4(dir.read("tq.mat"));
  std::string names;
  for (const auto& rec : records) {
    names += rec.name + " ";
    EXPECT_EQ(rec.type, 0);
    EXPECT_EQ(rec.imagf, 0);
  }
  EXPECT_EQ(names, "xt yt zt qt xq yq zq qq ");
  ASSERT_EQ(records.size(), 8u);
  // One row per corner, one column per panel.
  EXPECT_EQ(records[0].rows, 3);
  EXPECT_EQ(records[0].cols, 1);
  EXPECT_EQ(records[4].rows, 4);
  // Panel order is triangles first: the triangle is panel 0 (value 7), the quadrilateral panel 1 (value 9).
  EXPECT_EQ(records[3].data, std::vector<double>{7});
  EXPECT_EQ(records[7].data, std::vector<double>{9});
  const double xq[4] = {0, 2, 2, 0}, yq[4] = {0, 0, 1, 1}, zt[3] = {1, 1, 1};
  for (int k = 0; k < 4; ++k) {
    EXPECT_NEAR(records[4].data[k], xq[k], 1e-15);
    EXPECT_NEAR(records[5].data[k], yq[k], 1e-15);
  }
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(records[2].data[k], zt[k], 1e-15);

  if (!vistrel_test::have_python_scipy())
    GTEST_SKIP() << "/usr/bin/python3 with scipy is not installed: layout checked, loadmat not run";
  std::map<std::string, std::pair<int, int>> shapes;
  const auto vars = load_with_scipy(dir, "tq.mat", shapes);
  ASSERT_EQ(vars.size(), 8u);
  EXPECT_EQ(shapes["xq"], (std::pair<int, int>{4, 1}));
  EXPECT_EQ(shapes["qt"], (std::pair<int, int>{1, 1}));
  for (const auto& rec : records) {
    const auto& v = vars.at(rec.name);
    // Fatal, because the loop below indexes both vectors with the same k.
    ASSERT_EQ(v.size(), rec.data.size());
    for (size_t k = 0; k < v.size(); ++k) EXPECT_NEAR(v[k], rec.data[k], 1e-15) << rec.name;
  }
}

TEST(RendererMatlab, EvaluationPointsKeepValuesAligned) {
  ScratchDir dir;
  // A dielectric surface of two panels (two evaluation points each) read before a conductor quadrilateral:
  // panel numbers 0, 1 dielectric, 2-5 evaluation points, 6 the conductor.
  dir.write("d.qui", "0 interface\nQ d 0 0 0 1 0 0 1 1 0 0 1 0\nQ d 1 0 0 2 0 0 2 1 0 1 1 0\n");
  dir.write("c.qui", "0 bar\nQ c 0 0 1 3 0 1 3 1 1 0 1 1\n");
  dir.write("all.lst", "D d.qui 1 2 0 0 0 0.5 0.5 5\nC c.qui 1 0 0 0\n");
  // One value per panel number, evaluation points included. A writer that counted only the panels
  // it dumps would give the conductor the third value, -1, instead of the seventh, 5.
  dir.write("all_shadings", "1 2 -1 -1 -1 -1 5\n");
  const auto r = vistrel_test::run_vistrel(dir, "-m -q -lall.lst");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("number of panels: 2\n      number of extra evaluation points: 4\n"), std::string::npos);
  const auto records = parse_level4(dir.read("all.mat"));
  ASSERT_EQ(records.size(), 4u) << "quadrilaterals only";
  EXPECT_EQ(records[0].name, "xq");
  EXPECT_EQ(records[0].cols, 3) << "evaluation points are not written";
  EXPECT_EQ(records[3].data, (std::vector<double>{1, 2, 5}));
  if (!vistrel_test::have_python_scipy()) GTEST_SKIP() << "/usr/bin/python3 with scipy is not installed";
  std::map<std::string, std::pair<int, int>> shapes;
  const auto vars = load_with_scipy(dir, "all.mat", shapes);
  EXPECT_EQ(vars.at("qq"), (std::vector<double>{1, 2, 5}));
  // Three columns of four corners: both dielectric panels lie at z = 0, the conductor at z = 1.
  EXPECT_EQ(vars.at("zq"), (std::vector<double>{0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1}));
}

TEST(RendererMatlab, EmptyPanelListGivesEmptyFileAndOpenFailureStatus1) {
  ScratchDir dir;
  dir.write("empty.qui", "0 nothing\n");
  auto r = vistrel_test::run_vistrel(dir, "-m empty.qui");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(dir.exists("empty.mat"));
  // With no panel of either kind, not even a header with zero columns may be written.
  EXPECT_EQ(dir.read("empty.mat"), "");
  // A directory in the way of the file: the open fails even for root.
  dir.write("block.qui", "0 nothing\nT a 0 0 0 1 0 0 0 1 0\n");
  vistrel_test::run_shell(dir, "mkdir block.mat");
  r = vistrel_test::run_vistrel(dir, "-m block.qui");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Can't open block.mat\n");
}

}  // namespace
