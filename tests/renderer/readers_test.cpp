// Panel file readers: generic panel files, conductor names and groups, panel set-up (frames, centroids,
// flattening or splitting of warped quadrilaterals, normal orientation, extra evaluation points), the surface
// summary and the shading file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "render_test_util.h"
#include "renderer.h"
#include "renderer_internal.h"

using vistrel_test::ScratchDir;

namespace {

// The type is left at its default, which is a conductor. Passing false for ends keeps the group
// open, so that the next surface in the list joins it.
vistrel::Surface conductor(const std::string& path, const std::string& group = "GROUP1", bool ends = true) {
  vistrel::Surface s;
  s.name = path;
  s.group_name = group;
  s.end_of_group = ends;
  return s;
}

// Reads a single surface. The path replaces the name already in s, which is why callers can pass
// conductor(""). The optional out receives the surface list after the read, when read_panels has
// filled in titles and panel counts.
std::vector<vistrel::Panel> read_one(const std::string& path, vistrel::Surface s, vistrel::ConductorTable& table,
                                     std::vector<vistrel::Surface>* out = nullptr) {
  s.name = path;
  std::vector<vistrel::Surface> surfaces{s};
  auto panels = vistrel::read_panels(surfaces, table);
  if (out) *out = surfaces;
  return panels;
}

// Distance between two points, so that one tolerance covers the three coordinates together.
double dist(const std::array<double, 3>& a, const std::array<double, 3>& b) {
  return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

TEST(RendererReaders, TitleTrimming) {
  ScratchDir dir;
  struct Case {
    std::string first_line, title;
  } cases[] = {{"0", ""}, {"0   My part  ", "My part"}, {"0\tTabbed\t", "Tabbed"}};
  // The same file is rewritten for each case, and a new table keeps the conductors of one case out
  // of the next.
  for (const auto& c : cases) {
    dir.write("t.qui", c.first_line + "\nT a 0 0 0 1 0 0 0 1 0\n");
    vistrel::ConductorTable table;
    std::vector<vistrel::Surface> surfaces;
    read_one(dir.file("t.qui"), conductor(""), table, &surfaces);
    EXPECT_EQ(surfaces[0].title, c.title) << "title line '" << c.first_line << "'";
  }
}

TEST(RendererReaders, TrianglesBeforeQuadrilateralsEachInFileOrder) {
  ScratchDir dir;
  // The z height of each panel differs, so the centroid tells which input line a panel came from.
  // The file order q1, t1, q2, t2 has heights 0, 1, 2, 3 and must come back as t1, t2, q1, q2,
  // that is 1, 3, 0, 2. The lower-case letters check that both cases are accepted.
  dir.write("mix.qui",
            "0 mixed\n"
            "Q q1 0 0 0 1 0 0 1 1 0 0 1 0\n"
            "T t1 0 0 1 1 0 1 0 1 1\n"
            "# comment\n"
            "q q2 0 0 2 1 0 2 1 1 2 0 1 2\n"
            "t t2 0 0 3 1 0 3 0 1 3\n");
  vistrel::ConductorTable table;
  const auto panels = read_one(dir.file("mix.qui"), conductor(""), table);
  ASSERT_EQ(panels.size(), 4u);
  const int shapes[] = {3, 3, 4, 4};
  const double heights[] = {1, 3, 0, 2};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(panels[i].shape, shapes[i]);
    EXPECT_NEAR(panels[i].centroid[2], heights[i], 1e-12);
    EXPECT_EQ(panels[i].index, i);
  }
  // A panel holds a conductor number, and the table turns it into a name. The stored name carries
  // the group as a suffix after a percent sign.
  EXPECT_EQ(table.entry(panels[0].cond).name, "t1%GROUP1");
  EXPECT_EQ(table.entry(panels[2].cond).name, "q1%GROUP1");
}

TEST(RendererReaders, ConductorNamesPerGroupAndRenames) {
  ScratchDir dir;
  // The conductor x is given the second name b twice, so the table has to recognise the repeat and
  // keep one entry for it.
  dir.write("a.qui", "0\nT x 0 0 0 1 0 0 0 1 0\nN x b\nN x c\nN x b\n");
  dir.write("b.qui", "0\nT x 0 0 1 1 0 1 0 1 1\nT c 0 0 2 1 0 2 0 1 2\n");
  {
    // One group: same name = same conductor; a renamed conductor is found by its alias.
    std::vector<vistrel::Surface> surfaces{conductor(dir.file("a.qui"), "GROUP1", false),
                                           conductor(dir.file("b.qui"), "GROUP1", true)};
    vistrel::ConductorTable table;
    const auto panels = vistrel::read_panels(surfaces, table);
    ASSERT_EQ(panels.size(), 3u);
    // The second file's x matches by name and its c matches the alias from the first file, so no
    // new conductor is made.
    EXPECT_EQ(table.count(), 1);
    EXPECT_EQ(panels[0].cond, 1);
    EXPECT_EQ(panels[1].cond, 1);
    EXPECT_EQ(panels[2].cond, 1) << "c is an alias of x";
    EXPECT_EQ(table.entry(1).aliases, (std::vector<std::string>{"b%GROUP1", "c%GROUP1"})) << "no duplicate alias";
  }
  {
    // Two groups: the suffixes differ, so the names are different conductors.
    std::vector<vistrel::Surface> surfaces{conductor(dir.file("a.qui"), "GROUP1"),
                                           conductor(dir.file("b.qui"), "GROUP2")};
    vistrel::ConductorTable table;
    const auto panels = vistrel::read_panels(surfaces, table);
    // The table holds x%GROUP1, x%GROUP2 and c%GROUP2. The alias c%GROUP1 does not match the c of
    // the second file because the suffix is part of the name that is compared.
    EXPECT_EQ(table.count(), 3);
    // Numbers are given from 1 in the order in which names first appear, so the x of the second
    // file gets 2.
    EXPECT_EQ(panels[1].cond, 2);
    EXPECT_EQ(table.entry(2).name, "x%GROUP2");
  }
}

TEST(RendererReaders, WarpedQuadrilateralIsSplitFlatOneIsKept) {
  ScratchDir dir;
  // Unit square in z = 0 with corner 3 lifted by a tenth of its size, and one flat up to rounding.
  dir.write("warp.qui", "0\nQ w 0 0 0 1 0 0 1 1 0.1 0 1 0\n");
  // An offset of 1e-17 is below double rounding error for a panel of size 1, so it must not count
  // as warping.
  dir.write("flat.qui", "0\nQ f 0 0 0 1 0 1e-17 1 1 0 0 1 0\n");
  vistrel::ConductorTable table;
  const auto warped = read_one(dir.file("warp.qui"), conductor(""), table);
  ASSERT_EQ(warped.size(), 2u);
  const std::array<std::array<double, 3>, 4> c = {{{0, 0, 0}, {1, 0, 0}, {1, 1, 0.1}, {0, 1, 0}}};
  // Indices into the corner list above. The two triangles share the diagonal from corner 1 to
  // corner 3 and keep the winding of the quadrilateral, so their normals point to the same side.
  const int first[3] = {0, 1, 2}, second[3] = {0, 2, 3};
  for (int k = 0; k < 3; ++k) {
    // panel_corner gives corners in model space, which is what the input file holds; the corners
    // stored in the panel are in its own local frame.
    EXPECT_LT(dist(vistrel::panel_corner(warped[0], k), c[first[k]]), 1e-12) << "first triangle c1 c2 c3";
    EXPECT_LT(dist(vistrel::panel_corner(warped[1], k), c[second[k]]), 1e-12) << "second triangle c1 c3 c4";
  }
  EXPECT_EQ(warped[0].shape, 3);
  // Splitting must not create a conductor, so both halves carry the same number.
  EXPECT_EQ(warped[1].cond, warped[0].cond);
  const auto flat = read_one(dir.file("flat.qui"), conductor(""), table);
  ASSERT_EQ(flat.size(), 1u);
  EXPECT_EQ(flat[0].shape, 4);
}

TEST(RendererReaders, PanelFrameCentroidAndArea) {
  // A general convex quadrilateral in a tilted plane: centroid and area against the shoelace formulas computed
  // in the plane's own coordinates.
  const double q[4][2] = {{0, 0}, {3, 0.5}, {2.5, 2}, {0.2, 1.5}};
  // area2 adds up the cross products of neighbouring corners, which is twice the area. The four
  // terms are 0, 4.75, 3.35 and 0, so area2 is 8.1 and the area 4.05.
  double area2 = 0, cx = 0, cy = 0;
  for (int k = 0; k < 4; ++k) {
    const double* a = q[k];
    const double* b = q[(k + 1) % 4];
    const double cr = a[0] * b[1] - b[0] * a[1];
    area2 += cr;
    cx += (a[0] + b[0]) * cr;
    cy += (a[1] + b[1]) * cr;
  }
  // The centroid sums are divided by six times the area, which is 3 * area2.
  cx /= 3 * area2;
  cy /= 3 * area2;
  // Plane axes e1 = (1, 0, 1)/sqrt2, e2 = (0, 1, 0), origin (1, 2, 3).
  auto place = [](double u, double v) {
    // The factor makes the first plane axis a unit vector. Lengths and areas in u and v then hold
    // in space too, and the flat results can be compared with the panel directly.
    const double s = 1 / std::sqrt(2.0);
    return std::array<double, 3>{1 + u * s, 2 + v, 3 + u * s};
  };
  std::string line = "Q p";
  for (const auto& corner : q) {
    const auto p = place(corner[0], corner[1]);
    for (double x : p) {
      char buf[40];
      // Seventeen significant digits are enough for a double to be read back unchanged, so the
      // text file adds no error to the 1e-12 comparisons.
      std::snprintf(buf, sizeof buf, " %.17g", x);
      line += buf;
    }
  }
  ScratchDir dir;
  line += "\n";
  // The title line goes in front last, after the panel line is complete.
  line.insert(0, "0\n");
  dir.write("p.qui", line);
  vistrel::ConductorTable table;
  const auto panels = read_one(dir.file("p.qui"), conductor(""), table);
  ASSERT_EQ(panels.size(), 1u);
  const auto expected = place(cx, cy);
  EXPECT_LT(dist(panels[0].centroid, expected), 1e-12);
  EXPECT_NEAR(panels[0].area, area2 / 2, 1e-12);
  const auto& n = panels[0].normal;
  // The absolute value accepts either sense of the normal, because this test is about the plane
  // and not about which side is outside.
  EXPECT_NEAR(std::fabs(n[0] * -1 + n[2] * 1) / std::sqrt(2.0), 1.0, 1e-9) << "normal along (-1, 0, 1)/sqrt2";
  // The comparison is exact: a flat panel's local corners must have z equal to zero, not merely
  // small.
  for (int k = 0; k < 4; ++k) EXPECT_EQ(panels[0].corners[k][2], 0.0) << "local corners lie in the plane";
}

TEST(RendererReaders, DielectricNormalsAndExtraEvaluationPoints) {
  ScratchDir dir;
  // Ten panels of the plane z = 1 wound with normals to -z; the reference point is above them.
  std::string text = "0 slab\n";
  // Panel i covers x from i to i + 1 at z = 1. Its first edge runs along +y and the next along +x,
  // which is what gives the downward normal.
  for (int i = 0; i < 10; ++i) {
    const std::string x0 = std::to_string(i), x1 = std::to_string(i + 1);
    text += "Q d " + x0 + " 0 1 " + x0 + " 1 1 " + x1 + " 1 1 " + x1 + " 0 1\n";
  }
  dir.write("d.qui", text);
  vistrel::Surface s = conductor(dir.file("d.qui"));
  s.type = vistrel::kDielectric;
  s.ref_point = {5, 0.5, 3};
  s.perm_inner = 4;
  vistrel::ConductorTable table;
  std::vector<vistrel::Surface> surfaces;
  const auto panels = read_one(dir.file("d.qui"), s, table, &surfaces);
  // Each of the ten dielectric panels brings two evaluation points, so 10 + 2 * 10 = 30 entries
  // come back. num_panels includes the extra ones, and num_extras tells how many they are.
  ASSERT_EQ(panels.size(), 30u);
  EXPECT_EQ(surfaces[0].num_panels, 30);
  EXPECT_EQ(surfaces[0].num_extras, 20);
  for (int i = 0; i < 10; ++i) {
    EXPECT_NEAR(panels[i].normal[2], 1.0, 1e-12) << "normal turned toward the reference point";
    // The number 0 marks a panel that belongs to no conductor; conductor numbers start at 1.
    EXPECT_EQ(panels[i].cond, 0);
    // The extra points follow the real panels in pairs, first the one on the normal's side, then
    // the one opposite. For panel 3 they are entries 16 and 17, and its extra_pos is 16.
    const auto& plus = panels[10 + 2 * i];
    const auto& minus = panels[11 + 2 * i];
    EXPECT_TRUE(plus.is_extra && minus.is_extra);
    // The points sit on the normal through the centroid at a distance of 1e-6 times the panel's
    // max_length, so the offset grows with the panel. The normal is (0, 0, 1) here, so the whole
    // offset shows up in z.
    EXPECT_NEAR(plus.centroid[2] - panels[i].centroid[2], 1e-6 * panels[i].max_length, 1e-12);
    EXPECT_NEAR(minus.centroid[2] - panels[i].centroid[2], -1e-6 * panels[i].max_length, 1e-12);
    EXPECT_EQ(panels[i].extra_pos, 10 + 2 * i);
  }
  // inside_flag: the normals point away from the reference point instead.
  s.inside_flag = true;
  const auto inside = read_one(dir.file("d.qui"), s, table);
  EXPECT_NEAR(inside[0].normal[2], -1.0, 1e-12);

  testing::internal::CaptureStdout();
  // The surfaces are those of the first read, before inside_flag was set. The summary prints 10
  // panels, which is num_panels without the 20 extras, and shows the file name without its
  // directory.
  vistrel::dumpSurfDat(surfaces);
  const std::string summary = testing::internal::GetCapturedStdout();
  EXPECT_EQ(summary,
            "  Input surfaces:\n   GROUP1\n    d.qui, dielectric interface\n      title: `slab'\n"
            "      permittivities: 4 (inner) 1 (outer)\n      number of panels: 10\n"
            "      number of extra evaluation points: 20\n      translation: (0 0 0)\n");
}

TEST(RendererReaders, TranslationIsAddedToCorners) {
  ScratchDir dir;
  dir.write("t.qui", "0\nT a 0 0 0 3 0 0 0 3 0\n");
  vistrel::Surface s = conductor("");
  s.translation = {10, 20, 30};
  vistrel::ConductorTable table;
  const auto panels = read_one(dir.file("t.qui"), s, table);
  // The untranslated centroid is (1, 1, 0), a third of each leg, and adding (10, 20, 30) gives
  // (11, 21, 30).
  EXPECT_LT(dist(panels[0].centroid, {11, 21, 30}), 1e-12);
}

TEST(RendererReaders, ShadingFileShortAndLong) {
  ScratchDir dir;
  dir.write("t.qui", "0\nT a 0 0 0 1 0 0 0 1 0\nT a 0 0 1 1 0 1 0 1 1\nT a 0 0 2 1 0 2 0 1 2\n");
  vistrel::ConductorTable table;
  const auto panels = read_one(dir.file("t.qui"), conductor(""), table);
  // Two values for three panels: the missing one becomes 0 and a warning is printed, but the run
  // goes on.
  dir.write("short", "1.5\n2\n");
  testing::internal::CaptureStderr();
  const auto short_values = vistrel::read_shading_file(dir.file("short"), panels);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error reading shading file. Rest of panels: q = 0\n");
  EXPECT_EQ(short_values, (std::vector<double>{1.5, 2, 0}));
  dir.write("long", "1 2 3 4 5\n");
  // Reading stops when each panel has a value, so the surplus 4 and 5 are ignored.
  EXPECT_EQ(vistrel::read_shading_file(dir.file("long"), panels), (std::vector<double>{1, 2, 3}));
  // An empty pattern matches whatever is printed, so this checks the exit status alone.
  EXPECT_EXIT(vistrel::read_shading_file(dir.file("missing"), panels), ::testing::ExitedWithCode(1), "");
}

struct BadGeneric {
  std::string body;
  std::string message;
  const char* why;
};

TEST(RendererReadersDeathTest, BadGenericFiles) {
  ScratchDir dir;
  const BadGeneric cases[] = {
      {"T a 0 0 0 1 0 0 0 1 0\n\nT a 0 0 0 1 0 0 0 1 0\n", "quickif: bad line format, line 3:\n\n", "blank line"},
      {"0 second title\n", "quickif: bad line format, line 2:\n0 second title\n", "a second '0' line"},
      {"Q a 0 0 0 1 0 0 1 1 0 0 1\n", "quickif: bad quad format, line 2:\nQ a 0 0 0 1 0 0 1 1 0 0 1\n", "11 numbers"},
      {"T a 0 0 0 1 0 0 0 1 x\n", "quickif: bad tri format, line 2:\n", "a number that does not parse"},
      {"N a\n", "quickif: bad rename format, line 2:\nN a\n", ""},
      {"T a 0 0 0 1 0 0 0 1 0\nN zz b\n", "renameConductor: unknown conductor `zz%GROUP1'\n", ""},
      {"T a 0 0 0 1 0 0 2 0 0\n", "read_panels: degenerate panel", "collinear corners"},
  };
  for (const auto& c : cases) {
    dir.write("bad.qui", "0 title\n" + c.body);
    vistrel::ConductorTable table;
    // The exit takes place in a child process, so the loop continues with the next bad file.
    EXPECT_EXIT(read_one(dir.file("bad.qui"), conductor(""), table), ::testing::ExitedWithCode(1), c.message)
        << c.why;
  }
  vistrel::ConductorTable table;
  // The pattern .* stands for the scratch directory, whose name changes from run to run.
  EXPECT_EXIT(read_one(dir.file("none.qui"), conductor(""), table), ::testing::ExitedWithCode(1),
              "read_panels: can't open\n  `.*none.qui'\nto read\n");
}

}  // namespace

namespace {

TEST(RendererReadersDeathTest, AllocationFailureAndZeroRequest) {
  ScratchDir dir;
  dir.write("t.qui", "0\nT a 0 0 0 1 0 0 0 1 0\nT a 0 0 1 1 0 1 0 1 1\nT a 0 0 2 1 0 2 0 1 2\n");
  dir.write("q", "1 2 3\n");
  // A title line with no panels after it is a valid file and gives an empty panel list.
  dir.write("empty.qui", "0 nothing\n");
  vistrel::ConductorTable table;
  const auto panels = read_one(dir.file("t.qui"), conductor(""), table);
  // The allocation hook makes the shading array's request fail.
  EXPECT_EXIT(
      {
        vistrel::set_allocation_limit(vistrel::allocated_bytes() + 10);
        vistrel::read_shading_file(dir.file("q"), panels);
      },
      ::testing::ExitedWithCode(1),
      "\nquorrel: out of memory in file `read_shading.cpp' at line [0-9]+\n \\(NULL pointer on 24 byte request\\)\n"
      "Total Memory Allocated: [0-9]+ kilobytes \\(brk = 0x0\\)\n");
  // An empty panel list: a zero request, no values, the run goes on.
  const auto none = read_one(dir.file("empty.qui"), conductor(""), table);
  testing::internal::CaptureStderr();
  // The file still holds three numbers, but with no panels to take them the result is empty. The
  // warning is compared only up to the source line number, so edits to that source file do not
  // break the test.
  EXPECT_TRUE(vistrel::read_shading_file(dir.file("q"), none).empty());
  EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("zero element request in file `read_shading.cpp' at line ", 0),
            0u);
}

}  // namespace
