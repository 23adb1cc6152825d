// PATRAN neutral file reader: packets, conductors from patch connectivity with the 0.005 same-place tolerance,
// named components, element groups, and the naming errors. The neutral files are written by the helpers below.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "render_test_util.h"
#include "renderer.h"

using vistrel_test::ScratchDir;

namespace {

std::string header(int type, int id, int iv, int kc, int n1 = 0, int n2 = 0) {
  return std::to_string(type) + " " + std::to_string(id) + " " + std::to_string(iv) + " " + std::to_string(kc) + " " +
         std::to_string(n1) + " " + std::to_string(n2) + " 0 0 0\n";
}
std::string num(double x) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.17g", x);
  return buf;
}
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
std::string patch(int id, int g1, int g2, int g3, int g4) {
  std::string s = header(33, id, 0, 10);
  for (int i = 0; i < 9; ++i) s += "0 0 0\n";
  return s + "0 0 0 " + std::to_string(g1) + " " + std::to_string(g2) + " " + std::to_string(g3) + " " +
         std::to_string(g4) + "\n";
}
std::string group(int id, int patch_id, const std::vector<int>& elements) {
  const int iv = static_cast<int>(elements.size());
  const int kc = 2 + (iv + 1) / 2;
  std::string s = header(45, id, iv, kc) + "group name card\n0 4 0 0 3 " + std::to_string(patch_id) + " 0 0\n";
  for (size_t k = 0; k + 1 < elements.size(); k += 2)
    s += "0 0 0 0 " + std::to_string(elements[k]) + " 0 0 0 0 " + std::to_string(elements[k + 1]) + "\n";
  if (iv % 2 == 1) s += "0 0 0 0 " + std::to_string(elements.back()) + "\n";
  return s;
}
std::string component(int id, const std::string& name, const std::vector<int>& patches) {
  std::string s = header(21, id, 2 * static_cast<int>(patches.size()), 2) + "  " + name + "  \n";
  for (const int p : patches) s += "3 " + std::to_string(p) + " ";
  return s + "\n";
}

// Two unit-square patches side by side; the second one's left grid points are `gap` away from the first one's
// right grid points. Element 3 belongs to no group; element 2 is listed by its negative identifier.
std::string two_patches(double gap, const std::string& components) {
  std::string s = header(25, 0, 0, 1) + "  Two patches  \n" + header(26, 0, 0, 1, 6, 3) + "summary card\n";
  s += node(1, 0, 0, 0) + node(2, 1, 0, 0) + node(3, 1, 1, 0) + node(4, 0, 1, 0) + node(5, 2, 0, 0) + node(6, 2, 1, 0);
  s += quad_element(1, 1, 2, 3, 4) + quad_element(2, 2, 5, 6, 3) + tri_element(3, 1, 2, 3);
  s += grid(1, 0, 0, 0) + grid(2, 1, 0, 0) + grid(3, 1, 1, 0) + grid(4, 0, 1, 0);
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
  if (out) *out = surfaces;
  return panels;
}

TEST(RendererPatran, PatchesWithinTheToleranceAreOneConductor) {
  ScratchDir dir;
  vistrel::ConductorTable table;
  std::vector<vistrel::Surface> surfaces;
  const auto panels = read(dir, two_patches(0.004, component(1, "bar", {1})), table, &surfaces);
  EXPECT_EQ(surfaces[0].title, "Two patches") << "the title card of the first packet, trimmed";
  ASSERT_EQ(panels.size(), 2u) << "element 3 is in no group and gives no panel";
  EXPECT_EQ(table.count(), 1);
  EXPECT_EQ(table.entry(1).name, "bar%GROUP1");
  EXPECT_EQ(panels[0].cond, 1);
  EXPECT_EQ(panels[1].cond, 1);
  EXPECT_NEAR(panels[1].centroid[0], 1.5, 1e-12) << "negative identifier -2 names element 2";
  EXPECT_NEAR(panels[0].area, 1.0, 1e-12);
}

TEST(RendererPatran, PatchesBeyondTheToleranceAreTwoConductors) {
  ScratchDir dir;
  vistrel::ConductorTable table;
  const auto panels = read(dir, two_patches(0.006, component(1, "left", {1}) + component(2, "right", {2})), table);
  ASSERT_EQ(panels.size(), 2u);
  EXPECT_EQ(table.count(), 2);
  EXPECT_EQ(table.entry(panels[0].cond).name, "left%GROUP1");
  EXPECT_EQ(table.entry(panels[1].cond).name, "right%GROUP1");
}

TEST(RendererPatran, DielectricSurfaceIgnoresNames) {
  ScratchDir dir;
  dir.write("p.neu", two_patches(0.006, ""));
  std::vector<vistrel::Surface> surfaces(1);
  surfaces[0].name = dir.file("p.neu");
  surfaces[0].group_name = "GROUP1";
  surfaces[0].type = vistrel::kDielectric;
  surfaces[0].ref_point = {0.5, 0.5, 3};
  vistrel::ConductorTable table;
  const auto panels = vistrel::read_panels(surfaces, table);
  EXPECT_EQ(panels.size(), 6u) << "two panels and their evaluation points";
  EXPECT_EQ(panels[0].cond, 0);
  EXPECT_EQ(table.count(), 0);
}

struct BadNeutral {
  std::string text;
  std::string message;
  const char* why;
};

TEST(RendererPatranDeathTest, NamingErrors) {
  ScratchDir dir;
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
  surfaces[0].end_of_group = false;
  surfaces[1].name = dir.file("g.qui");
  surfaces[1].group_name = "GROUP1";
  vistrel::ConductorTable table;
  EXPECT_EXIT(vistrel::read_panels(surfaces, table), ::testing::ExitedWithCode(1),
              "read_panels: generic format file\n  `.*g.qui'\nread after neutral file\\(s\\) in same group---reorder "
              "list file entries\n");
  // In a new group the generic file is fine.
  surfaces[0].end_of_group = true;
  surfaces[1].group_name = "GROUP2";
  EXPECT_EQ(vistrel::read_panels(surfaces, table).size(), 3u);
}

}  // namespace
