// PATRAN neutral file reader: packets, conductors from patch connectivity with the 0.005 same-place tolerance,
// named components, element groups, and the naming errors. The neutral files are written by the helpers below.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "render_test_util.h"
#include "renderer.h"
#include "renderer_internal.h"

using vistrel_test::ScratchDir;

namespace {

// Builds PATRAN neutral files in memory and checks the panels and conductors that read_panels
// makes of them. The small helpers each return one packet as text, starting with the line made
// here; a test strings packets together, with the summary ahead of the nodes, and read writes the
// result to disk and runs the reader. Panels come from nodes and elements, while conductors come
// from patches and their grid points, and group packets tie the two sides together. Naming errors
// end the program, so they are tested in child processes, or turned into an exception by a hook.
std::string header(int type, int id, int iv, int kc, int n1 = 0, int n2 = 0) {
  return std::to_string(type) + " " + std::to_string(id) + " " + std::to_string(iv) + " " + std::to_string(kc) + " " +
         std::to_string(n1) + " " + std::to_string(n2) + " 0 0 0\n";
}
// 17 significant digits bring a double back unchanged, so the reader compares the same coordinates
// as the reference partition. The longest such text, sign and exponent included, fits the 32
// bytes.
std::string num(double x) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.17g", x);
  return buf;
}
// The fourth header field is the number of lines that follow: 2 here, for the coordinates and a
// line of zeros.
std::string node(int id, double x, double y, double z) {
  return header(1, id, 0, 2) + num(x) + " " + num(y) + " " + num(z) + "\n0 0 0\n";
}
std::string quad_element(int id, int a, int b, int c, int d) {
  return header(2, id, 4, 2) + "4 0 0 0 0 0 0\n" + std::to_string(a) + " " + std::to_string(b) + " " +
         std::to_string(c) + " " + std::to_string(d) + "\n";
}
std::string tri_element(int id, int a, int b, int c) {
  return header(2, id, 3, 2) + "3 0 0 0 0 0 0\n" + std::to_string(a) + " " + std::to_string(b) + " " +
         std::to_string(c) + "\n";
}
std::string grid(int id, double x, double y, double z) {
  return header(31, id, 0, 1) + num(x) + " " + num(y) + " " + num(z) + "\n";
}
// Ten lines follow the header: nine of zeros and a tenth whose last four numbers are the corner
// grid points. The corners are given in order around the patch.
std::string patch(int id, int g1, int g2, int g3, int g4) {
  std::string s = header(33, id, 0, 10);
  for (int i = 0; i < 9; ++i) s += "0 0 0\n";
  return s + "0 0 0 " + std::to_string(g1) + " " + std::to_string(g2) + " " + std::to_string(g3) + " " +
         std::to_string(g4) + "\n";
}
// Says which elements were meshed on a patch; an element listed in no group gives no panel. Two
// lines come first, then the elements two to a line. Three elements give kc = 2 + (3 + 1) / 2 = 4.
std::string group(int id, int patch_id, const std::vector<int>& elements) {
  const int iv = static_cast<int>(elements.size());
  const int kc = 2 + (iv + 1) / 2;
  std::string s = header(45, id, iv, kc) + "group name card\n0 4 0 0 3 " + std::to_string(patch_id) + " 0 0\n";
  // Written as k + 1 < size because size() - 1 would wrap around to a huge number for an empty
  // list.
  for (size_t k = 0; k + 1 < elements.size(); k += 2)
    s += "0 0 0 0 " + std::to_string(elements[k]) + " 0 0 0 0 " + std::to_string(elements[k + 1]) + "\n";
  // An odd element is left over by the loop and gets a line with half the numbers.
  if (iv % 2 == 1) s += "0 0 0 0 " + std::to_string(elements.back()) + "\n";
  return s;
}
// Each patch is written as a pair, the number 3 and its identifier, so the count in the header is
// twice the number of patches; an empty list gives 0. The blanks around the name must be trimmed
// by the reader, as the expected names have none.
std::string component(int id, const std::string& name, const std::vector<int>& patches) {
  std::string s = header(21, id, 2 * static_cast<int>(patches.size()), 2) + "  " + name + "  \n";
  for (const int p : patches) s += "3 " + std::to_string(p) + " ";
  return s + "\n";
}

// Two unit-square patches side by side; the second one's left grid points are `gap` away from the first one's
// right grid points. Element 3 belongs to no group; element 2 is listed by its negative identifier.
std::string two_patches(double gap, const std::string& components) {
  std::string s = header(25, 0, 0, 1) + "  Two patches  \n" + header(26, 0, 0, 1, 6, 3) + "summary card\n";
  // The elements share nodes 2 and 3 whatever the gap is, so the panels always touch; only the
  // grid points below can separate the conductors.
  s += node(1, 0, 0, 0) + node(2, 1, 0, 0) + node(3, 1, 1, 0) + node(4, 0, 1, 0) + node(5, 2, 0, 0) + node(6, 2, 1, 0);
  s += quad_element(1, 1, 2, 3, 4) + quad_element(2, 2, 5, 6, 3) + tri_element(3, 1, 2, 3);
  s += grid(1, 0, 0, 0) + grid(2, 1, 0, 0) + grid(3, 1, 1, 0) + grid(4, 0, 1, 0);
  // Grid points 5 and 8 face 2 and 3 at x = 1. A gap of 0.004 is inside the 0.005 tolerance and
  // joins the patches, 0.006 keeps them apart.
  s += grid(5, 1 + gap, 0, 0) + grid(6, 2, 0, 0) + grid(7, 2, 1, 0) + grid(8, 1 + gap, 1, 0);
  s += patch(1, 1, 2, 3, 4) + patch(2, 5, 6, 7, 8);
  s += group(1, 1, {1}) + group(2, 2, {-2});
  s += components;
  return s + header(99, 0, 0, 1);
}

std::vector<vistrel::Panel> read(const ScratchDir& dir, const std::string& text, vistrel::ConductorTable& table,
                                 std::vector<vistrel::Surface>* out = nullptr) {
  dir.write("p.neu", text);
  std::vector<vistrel::Surface> surfaces(1);
  surfaces[0].name = dir.file("p.neu");
  surfaces[0].group_name = "GROUP1";
  auto panels = vistrel::read_panels(surfaces, table);
  // Copied after the read, because the reader fills in fields such as the title.
  if (out) *out = surfaces;
  return panels;
}

TEST(RendererPatran, PatchesWithinTheToleranceAreOneConductor) {
  ScratchDir dir;
  vistrel::ConductorTable table;
  std::vector<vistrel::Surface> surfaces;
  // Naming patch 1 is enough: patch 2 belongs to the same conductor and gets the name with it.
  const auto panels = read(dir, two_patches(0.004, component(1, "bar", {1})), table, &surfaces);
  EXPECT_EQ(surfaces[0].title, "Two patches") << "the title card of the first packet, trimmed";
  ASSERT_EQ(panels.size(), 2u) << "element 3 is in no group and gives no panel";
  EXPECT_EQ(table.count(), 1);
  EXPECT_EQ(table.entry(1).name, "bar%GROUP1");
  EXPECT_EQ(panels[0].cond, 1);
  EXPECT_EQ(panels[1].cond, 1);
  // Element 2 spans x from 1 to 2, so its centre is at 1.5.
  EXPECT_NEAR(panels[1].centroid[0], 1.5, 1e-12) << "negative identifier -2 names element 2";
  EXPECT_NEAR(panels[0].area, 1.0, 1e-12);
}

TEST(RendererPatran, PatchesBeyondTheToleranceAreTwoConductors) {
  ScratchDir dir;
  vistrel::ConductorTable table;
  const auto panels = read(dir, two_patches(0.006, component(1, "left", {1}) + component(2, "right", {2})), table);
  ASSERT_EQ(panels.size(), 2u);
  EXPECT_EQ(table.count(), 2);
  // The name is looked up through the panel's own number, so the test does not depend on which
  // conductor is numbered first.
  EXPECT_EQ(table.entry(panels[0].cond).name, "left%GROUP1");
  EXPECT_EQ(table.entry(panels[1].cond).name, "right%GROUP1");
}

TEST(RendererPatran, DielectricSurfaceIgnoresNames) {
  ScratchDir dir;
  // Without any component packet a conductor surface would end in a naming error; a dielectric one
  // must be read without it.
  dir.write("p.neu", two_patches(0.006, ""));
  std::vector<vistrel::Surface> surfaces(1);
  surfaces[0].name = dir.file("p.neu");
  surfaces[0].group_name = "GROUP1";
  surfaces[0].type = vistrel::kDielectric;
  surfaces[0].ref_point = {0.5, 0.5, 3};
  vistrel::ConductorTable table;
  const auto panels = vistrel::read_panels(surfaces, table);
  // Each of the two panels brings two evaluation points: 2 + 2 * 2 = 6.
  EXPECT_EQ(panels.size(), 6u) << "two panels and their evaluation points";
  EXPECT_EQ(panels[0].cond, 0);
  EXPECT_EQ(table.count(), 0);
}

// Patches scattered over a lattice, each with grid points of its own jittered in x and y by up to 0.004 (so
// corners of neighbours lie within 0.005 of each other or not; each patch stays flat in its layer z = 0 or 1):
// the conductors the reader finds are the connected components of an all-pairs comparison of corners done here,
// with a union-find. Each component is named by all its patches, so any other partition fails the naming checks;
// each panel must carry its component's name.
TEST(RendererPatran, ConductorsAreTheComponentsOfAnAllPairsComparison) {
  constexpr int kPatches = 40;
  // The fixed seed repeats the scatter from run to run, but the distributions may give other
  // numbers with another standard library.
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> cell(0, 5);
  // Two corners meant for the same lattice point can differ by up to 0.008 along an axis, so some
  // pairs fall inside the 0.005 tolerance and some outside.
  std::uniform_real_distribution<double> jitter(-0.004, 0.004);
  std::vector<std::array<std::array<double, 3>, 4>> corners(kPatches);
  for (auto& c : corners) {
    const int i = cell(rng), j = cell(rng), k = cell(rng) % 2;
    const int di[4] = {0, 1, 1, 0}, dj[4] = {0, 0, 1, 1};
    for (int q = 0; q < 4; ++q)
      c[static_cast<size_t>(q)] = {i + di[q] + jitter(rng), j + dj[q] + jitter(rng), 1.0 * k};  // flat: not split
  }
  // Reference partition.
  std::vector<int> parent(kPatches);
  for (int p = 0; p < kPatches; ++p) parent[static_cast<size_t>(p)] = p;
  auto root = [&](int p) {
    while (parent[static_cast<size_t>(p)] != p) p = parent[static_cast<size_t>(p)];
    return p;
  };
  // The tolerance holds for each axis separately: corners apart by 0.004 in both x and y still
  // match, though their distance is about 0.0057. One matching pair joins two patches, and joins
  // chain: if A meets B and B meets C, all three are one conductor.
  for (int p = 0; p < kPatches; ++p)
    for (int q = p + 1; q < kPatches; ++q)
      for (const auto& a : corners[static_cast<size_t>(p)])
        for (const auto& b : corners[static_cast<size_t>(q)])
          if (std::fabs(a[0] - b[0]) <= 0.005 && std::fabs(a[1] - b[1]) <= 0.005 && std::fabs(a[2] - b[2]) <= 0.005)
            parent[static_cast<size_t>(root(q))] = root(p);
  std::map<int, std::vector<int>> members;  // root -> patch identifiers (from 1)
  for (int p = 0; p < kPatches; ++p) members[root(p)].push_back(p + 1);
  // These two bounds guard the test itself: a scatter that falls into very few conductors, or
  // hardly joins any patches, would prove little.
  ASSERT_GT(members.size(), 3u) << members.size() << ": the lattice should give several conductors";
  ASSERT_LT(members.size(), static_cast<size_t>(kPatches) / 2) << "and join many patches";

  std::string text = header(25, 0, 0, 1) + "scatter\n" + header(26, 0, 0, 1, 4 * kPatches, kPatches) + "s\n";
  for (int p = 0; p < kPatches; ++p)
    for (int q = 0; q < 4; ++q) {
      // Corner q of patch p gets identifier 4p + q + 1, so p = 2, q = 3 gives 12. Node and grid
      // point share the number and the place.
      const auto& x = corners[static_cast<size_t>(p)][static_cast<size_t>(q)];
      text += node(4 * p + q + 1, x[0], x[1], x[2]) + grid(4 * p + q + 1, x[0], x[1], x[2]);
    }
  for (int p = 0; p < kPatches; ++p) {
    text += quad_element(p + 1, 4 * p + 1, 4 * p + 2, 4 * p + 3, 4 * p + 4);
    text += patch(p + 1, 4 * p + 1, 4 * p + 2, 4 * p + 3, 4 * p + 4) + group(p + 1, p + 1, {p + 1});
  }
  std::map<int, std::string> name_of;  // patch identifier -> its component's name
  int id = 0;
  // If the reader split a component, its name would cover two conductors; if it merged two, there
  // would be more names than conductors. Both are refused.
  for (const auto& [r, patches] : members) {
    const std::string name = "c" + std::to_string(++id);
    text += component(id, name, patches);
    for (const int p : patches) name_of[p] = name;
  }
  text += header(99, 0, 0, 1);

  ScratchDir dir;
  vistrel::ConductorTable table;
  std::vector<vistrel::Panel> panels;
  // A partition other than the reference ends in a naming error: thrown through the fatal hook, not an exit.
  struct Refused {};
  vistrel::set_fatal_hook([] { throw Refused{}; });
  EXPECT_NO_THROW(panels = read(dir, text, table)) << "the reader's conductors differ from the reference partition";
  // The hook outlives the test, and the death tests need the real exit with status 1.
  // EXPECT_NO_THROW does not return on failure, so this line is still reached; a fatal check
  // between the two calls could skip it.
  vistrel::set_fatal_hook(nullptr);
  ASSERT_EQ(panels.size(), static_cast<size_t>(kPatches));
  EXPECT_EQ(table.count(), static_cast<int>(members.size()));
  // Each patch holds one element and the panels keep the element order, so panel p belongs to
  // patch p + 1.
  for (int p = 0; p < kPatches; ++p)
    EXPECT_EQ(table.entry(panels[static_cast<size_t>(p)].cond).name, name_of[p + 1] + "%GROUP1") << "patch " << p + 1;
}

struct BadNeutral {
  std::string text;
  std::string message;
  const char* why;
};

TEST(RendererPatranDeathTest, NamingErrors) {
  ScratchDir dir;
  // The gap decides the case: with 0.006 there are two conductors to name, with 0.004 only one.
  // Patch 9 does not exist, as two_patches writes only 1 and 2, and node 40000 goes beyond a
  // summary that announces a single node.
  const BadNeutral cases[] = {
      {two_patches(0.006, component(1, "both", {1, 2})),
       "\nassign_names: alleged conductor 'both'\n  has patches from more than one conductor - rename more carefully\n",
       "one name over two conductors"},
      {two_patches(0.006, component(1, "left", {1})), "\nassign_names: 1 conductors have no names\n", ""},
      {two_patches(0.004, component(1, "a", {1}) + component(2, "b", {2})),
       "\nassign_names: 2 names given for 1 conductors\n", ""},
      {two_patches(0.004, ""), "\nassign_names: no conductor names specified\n", ""},
      {two_patches(0.004, component(1, "ghost", {9})),
       "\nassign_names: in conductor 'ghost'\n  can't find named patch in master list\n", ""},
      {two_patches(0.004, component(1, "empty", {})),
       "\nname_data: conductor 'empty'\n  has no patch - redo naming so that one is included.\n", ""},
      {header(25, 0, 0, 1) + "t\n" + node(1, 0, 0, 0), "read_patran: node packet before the summary packet",
       "nodes need the summary first"},
      {header(26, 0, 0, 1, 1, 1) + "x\n" + node(40000, 0, 0, 0), "read_patran: node identifier out of range", ""},
      {header(25, 0, 0, 1) + "t\n" + header(99, 0, 0, 1), "read_patran: no element groups", ""},
  };
  for (const auto& c : cases) {
    vistrel::ConductorTable table;
    EXPECT_EXIT(read(dir, c.text, table), ::testing::ExitedWithCode(1), c.message) << c.why;
  }
}

TEST(RendererPatranDeathTest, GenericFileAfterNeutralFileInOneGroup) {
  ScratchDir dir;
  dir.write("p.neu", two_patches(0.004, component(1, "bar", {1})));
  dir.write("g.qui", "0\nT a 0 0 0 1 0 0 0 1 0\n");
  std::vector<vistrel::Surface> surfaces(2);
  surfaces[0].name = dir.file("p.neu");
  surfaces[0].group_name = "GROUP1";
  // Keeps the group of the neutral file open, so the generic file is read into the same one.
  surfaces[0].end_of_group = false;
  surfaces[1].name = dir.file("g.qui");
  surfaces[1].group_name = "GROUP1";
  vistrel::ConductorTable table;
  // The path is matched by .* and the brackets are escaped, since the text is a regular
  // expression. The failing read happens in a child process, so surfaces and table are still
  // unchanged for the second read below.
  EXPECT_EXIT(vistrel::read_panels(surfaces, table), ::testing::ExitedWithCode(1),
              "read_panels: generic format file\n  `.*g.qui'\nread after neutral file\\(s\\) in same group---reorder "
              "list file entries\n");
  // In a new group the generic file is fine.
  surfaces[0].end_of_group = true;
  surfaces[1].group_name = "GROUP2";
  // Two panels from the neutral file and one triangle.
  EXPECT_EQ(vistrel::read_panels(surfaces, table).size(), 3u);
}

}  // namespace
