// Whole-program pictures: every kind of picture is rendered by Ghostscript without error, the document holds
// what each option asks for, and a rendered picture shows a nearer face hiding a farther one.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "render_test_util.h"

using vistrel_test::ScratchDir;

namespace {

// A large square at z = 0 and a small one above its middle at z = 1, the small one listed first so that the
// file order alone would paint the large one over it.
const char* const kScene =
    "0 two squares\n"
    "Q small 4 4 1 6 4 1 6 6 1 4 6 1\n"
    "Q large 0 0 0 10 0 0 10 10 0 0 10 0\n";

const char* const kLines =
    "# lines, arrows and dots\n"
    "0 0 2\n"
    "10 10 2 3 1 1\n"
    "0 10 2\n"
    "10 0 2 -1 0 1\n"
    "e\n";

// The search resumes one character after each hit, so overlapping matches count separately: "aa"
// is found twice in "aaa".
size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The strings in present and absent are looked up as literal text anywhere in the document, so
// neither their order nor their number of occurrences is checked. The why text goes into the
// failure messages to tell the cases apart.
struct Picture {
  std::string args;
  std::vector<std::string> present, absent;
  const char* why;
};

// The input files are written once and shared, and each case is a fresh run of the program that
// writes scene.ps again. The document checks need no Ghostscript; the rendering step is added when
// it is installed.
TEST(RendererPostScript, EveryKindOfPictureRenders) {
  const bool gs = vistrel_test::have_ghostscript();
  ScratchDir dir;
  dir.write("scene.qui", kScene);
  dir.write("scene_shadings", "0\n1\n");
  dir.write("lines.fig", kLines);
  // The two values in scene_shadings set the ends of the grey range. The face with value 1 is
  // painted with 0 setgray, which is black in PostScript, so that string is expected in both -q
  // cases. The key's labels run from 1 down to 0, with 0.75 and 0.25 between them.
  const Picture cases[] = {
      {"scene.qui", {"%% Begin face 0\n", "%% Begin face 1\n", " 1 setgray fill\n", "showpage\n"}, {"IncludeFont"},
       "plain"},
      {"-f scene.qui", {" 0 setgray  stroke\n"}, {"Begin face", "setgray fill"}, "-f: outlines only"},
      {"-q scene.qui", {"(CHARGE, statC) ts", "(1) ts", "(0.75) ts", "(0.25) ts", "(0) ts", " 0 setgray fill\n"}, {},
       "-q with the key"},
      {"-q -rk scene.qui", {" 0 setgray fill\n"}, {"CHARGE"}, "-q -rk: shaded, no key"},
      {"-blines.fig scene.qui",
       {"%% begin line 0\n", "%% begin line 1\n", "%% Begin arrow head for line 0\n", " 0 360 arc closepath fill\n",
        "[2 4] 0 setdash {stroke}fp\n", "3 setlinewidth 1 setlinecap 0 setlinejoin 3.863693\n"},
       {"arrow head for line 1"},
       "-b: a solid line with arrow and dot, a dashed line with a dot but no arrow (no dot drawn)"},
      {"-x scene.qui", {"0 setlinewidth 1 setlinecap 1 setlinejoin \n"}, {}, "-x axes"},
      {"-x2.5 -n scene.qui", {"%%IncludeFont: Times-Roman\n", "(0) ts", "(1) ts"}, {}, "-n face numbers"},
      {"-c -w-1 scene.qui", {"[2 4] 0 setdash stroke\n", ") ts\n"}, {}, "-c command line, -w-1 dashed outlines"},
      {"-v scene.qui", {"vmr\nend  % FreeHandDict\n%%EndDocument: _\n"}, {"showpage"}, "-v: no showpage"},
      {"-a30 -e20 -r45 -h5 -s0.5 -uy scene.qui", {"%%BoundingBox: "}, {}, "other view"},
  };
  for (const auto& c : cases) {
    const auto r = vistrel_test::run_vistrel(dir, c.args);
    EXPECT_EQ(r.status, 0) << c.why << "\n" << r.err;
    // A file that was not written reads as an empty string, so the check below covers both a
    // missing and an empty document. It is an ASSERT because the searches after it would only
    // repeat the same failure.
    const std::string ps = dir.read("scene.ps");
    ASSERT_FALSE(ps.empty()) << c.why;
    // Calling rfind with start position 0 can match at position 0 only, which makes this a "starts
    // with" test. The box numbers that follow depend on the view, so the compared text stops just
    // before them.
    EXPECT_EQ(ps.rfind("%!PS-Adobe-2.0 EPSF-1.2\n%%Creator: FreeHand\n%%Title: test.ps\n"
                       "%%CreationDate: 4/19/90 10:47 AM\n%%BoundingBox: ",
                       0),
              0u)
        << c.why;
    for (const auto& p : c.present) EXPECT_NE(ps.find(p), std::string::npos) << c.why << ": missing " << p;
    for (const auto& a : c.absent) EXPECT_EQ(ps.find(a), std::string::npos) << c.why << ": unexpected " << a;
    // The end marker has to appear exactly once, which find alone would not show.
    EXPECT_EQ(count(ps, "%%EndDocument: _\n"), 1u);
    EXPECT_NE(r.out.find("\nSorting 2 faces for scene.ps...done.\nWriting scene.ps...done.\n"), std::string::npos)
        << r.out;
    if (gs) {
      std::string err;
      EXPECT_EQ(vistrel_test::render_ppm(dir, "scene.ps", "scene.ppm", 20, err), 0) << c.why << "\n" << err;
      // Ghostscript's messages are compared as well as its exit status, so a picture that renders
      // with complaints also fails.
      EXPECT_EQ(err, "") << c.why;
    }
    // Without this removal, a later run that wrote nothing would be judged by the picture of the
    // case before it.
    std::remove(dir.file("scene.ps").c_str());
  }
  // The skip comes last so that the document checks have already run. A failure recorded earlier
  // still makes the test fail, since gtest reports a test as skipped only if nothing in it failed.
  if (!gs) GTEST_SKIP() << "Ghostscript (gs) is not installed: documents checked, rendering not";
}

TEST(RendererPostScript, NearerFaceHidesFartherOne) {
  if (!vistrel_test::have_ghostscript()) GTEST_SKIP() << "Ghostscript (gs) is not installed";
  ScratchDir dir;
  dir.write("scene.qui", kScene);
  dir.write("scene_shadings", "0\n1\n");  // small face white, large face black
  // Elevation is counted from the z axis, so -e5 looks almost straight down and the small square
  // at z = 1 stays near the middle of the large one. The -rk option drops the key, which would
  // otherwise widen the bounding box and move its centre away from the faces.
  const auto r = vistrel_test::run_vistrel(dir, "-q -rk -e5 -a0 scene.qui");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string ps = dir.read("scene.ps");
  int x0, y0, x1, y1;
  const auto at = ps.find("%%BoundingBox: ");
  // In a scanf format, %% stands for one percent sign, so four of them match the two in the
  // document. A result of 4 means that every box number was read.
  ASSERT_EQ(std::sscanf(ps.c_str() + at, "%%%%BoundingBox: %d %d %d %d", &x0, &y0, &x1, &y1), 4);
  const int dpi = 36;
  std::string err;
  ASSERT_EQ(vistrel_test::render_ppm(dir, "scene.ps", "scene.ppm", dpi, err), 0) << err;
  vistrel_test::Image image;
  ASSERT_TRUE(vistrel_test::read_ppm(dir.file("scene.ppm"), image));
  // The box is in PostScript points, the unit that gray_at_point takes, so no conversion to pixels
  // is needed here.
  const double cx = 0.5 * (x0 + x1), cy = 0.5 * (y0 + y1);
  EXPECT_GT(image.gray_at_point(cx, cy, dpi), 200) << "the small nearer face (white) is painted over the large one";
  // The small square covers about 40 to 60 percent of the width, so a point 15 percent in from the
  // left edge falls on the large face alone. The limits 60 and 200 leave room around pure black
  // and white.
  EXPECT_LT(image.gray_at_point(x0 + 0.15 * (x1 - x0), cy, dpi), 60) << "the large face (black) around it";
  EXPECT_GT(image.gray_at_point(cx, y1 + 20, dpi), 200) << "page background outside the picture";
}

// Parentheses delimit PostScript strings and a backslash escapes within them, so a file name
// holding these characters would break the printed command line if copied unchanged. In this test
// -c prints the command line.
TEST(RendererPostScript, TextIsEscaped) {
  ScratchDir dir;
  dir.write("a(b)\\c.qui", kScene);
  // The arguments pass through a shell, so the name needs single quotes to keep its parentheses
  // and backslash.
  const auto r = vistrel_test::run_vistrel(dir, "-c -n 'a(b)\\c.qui'");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string ps = dir.read("a(b)\\c.ps");
  // Once the C++ escapes are undone, the expected text is a\(b\)\\c.qui, with one backslash put
  // before each of the three special characters.
  EXPECT_NE(ps.find("a\\(b\\)\\\\c.qui ) ts"), std::string::npos);
  if (!vistrel_test::have_ghostscript()) GTEST_SKIP() << "Ghostscript (gs) is not installed";
  std::string err;
  // The single quotes are part of the argument because render_ppm puts the name into its shell
  // command as it stands.
  EXPECT_EQ(vistrel_test::render_ppm(dir, "'a(b)\\c.ps'", "x.ppm", 20, err), 0) << err;
  EXPECT_EQ(err, "");
}

TEST(RendererPostScript, DepthGraphReportWritesNoFile) {
  ScratchDir dir;
  dir.write("scene.qui", kScene);
  const auto r = vistrel_test::run_vistrel(dir, "-g scene.qui");
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(dir.exists("scene.ps"));
  // Each row gives a face's depth number, its input number in parentheses, and then the faces
  // linked to it. The large square is listed second, so it is input 1, yet it is deeper and gets
  // depth 0. Its row names depth 1, input 0, which is the small square. That one has nothing in
  // front of it, so its row is empty.
  EXPECT_NE(r.out.find("Creating postscript file\n\nSorting 2 faces for scene.ps...done.\n"
                       "Adjacency graph has no cycles\ndepth order (input order) - lower numbers are deeper\n"
                       "0 (1): 1 (0)\n1 (0):\n"),
            std::string::npos)
      << r.out;
}

TEST(RendererPostScript, BannerSummaryAndMessages) {
  ScratchDir dir;
  dir.write("scene.qui", kScene);
  auto r = vistrel_test::run_vistrel(dir, "scene.qui");
  // The banner repeats the program's path as it was started, so the expected text is built from
  // the same macro that run_vistrel uses.
  const std::string prog = VISTREL_BIN;
  EXPECT_EQ(r.out.rfind("Running " + prog + " 1.0 (", 0), 0u) << r.out;
  EXPECT_NE(r.out.find(")\n  Input: scene.qui\n  Input surfaces:\n   GROUP1\n    scene.qui, conductor\n"
                       "      title: `two squares'\n      outer permittivity: 1\n      number of panels: 2\n"
                       "      number of extra evaluation points: 0\n      translation: (0 0 0)\n  Date: "),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\nCreating postscript file\n"), std::string::npos);

  // Standard input, and reading it twice.
  r = vistrel_test::run_vistrel(dir, "-", dir.file("scene.qui"));
  // A lone "-" takes the scene from standard input. There is no file name to derive the picture's
  // name from, so it becomes stdin.ps.
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(dir.exists("stdin.ps"));
  // The list file names stdin as a surface, so giving it together with "-" asks for the same
  // stream twice.
  dir.write("twice.lst", "C stdin 1 0 0 0\n");
  r = vistrel_test::run_vistrel(dir, "- -ltwice.lst", dir.file("scene.qui"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "read_panels: attempt to read stdin twice\n");

  // An empty files_key means that no extra file is written. The err text must begin standard
  // error, while out may stand anywhere in standard output; an empty string switches off that
  // check. The -q case fails because this test writes no scene_shadings, and loop.fig reads itself
  // until the nesting limit stops it.
  struct Failure {
    std::string args, files_key, file_text, err, out;
    int status;
  } failures[] = {
      {"-q scene.qui", "", "", "", "Couldn't open scene_shadings for -q option\n", 1},
      {"-bnone.fig scene.qui", "", "", "getLines: can't open .fig file\n `none.fig'\nto read\n", "", 1},
      {"-bopen.fig scene.qui", "open.fig", "0 0 0\n1 1 1\n2 2 2\n", "readLines: file ended with unmatched from line\n",
       "", 1},
      {"-bbad.fig scene.qui", "bad.fig", "0 0 0\n1 1\n", "readLines: to line 2 bad, '1 1'\n", "", 1},
      {"-bloop.fig scene.qui", "loop.fig", "r loop.fig\n", "readLines: recursive read files nested more than 32", "", 1},
      {"-brr.fig scene.qui", "rr.fig", "r\n", "readLines: bad recursive read line format:\nr\n", "", 1},
  };
  for (const auto& f : failures) {
    if (!f.files_key.empty()) dir.write(f.files_key, f.file_text);
    r = vistrel_test::run_vistrel(dir, f.args);
    EXPECT_EQ(r.status, f.status) << f.args;
    if (!f.err.empty()) {
      EXPECT_EQ(r.err.rfind(f.err, 0), 0u) << f.args << "\n" << r.err;
    }
    if (!f.out.empty()) {
      EXPECT_NE(r.out.find(f.out), std::string::npos) << f.args << "\n" << r.out;
    }
  }
}

}  // namespace

// The shading key stands at a fixed place of the page (x 502..576, y 651..770 with its title); the bounding box
// holds it whenever it is drawn, so a viewer that crops to the box (-dEPSCrop, an EPS placed in a document) keeps
// the key. Without the key the box stays the faces' own.
TEST(RendererPostScript, BoundingBoxHoldsTheKey) {
  ScratchDir dir;
  dir.write("scene.qui", kScene);
  dir.write("scene_shadings", "0\n1\n");
  struct Case {
    const char* args;
    bool key;
    const char* why;
  };
  // The first two cases differ only in -rk, so a difference in the box between them comes from the
  // key and not from the shading.
  const Case cases[] = {
      {"-q scene.qui", true, "shaded: key drawn"},
      {"-q -rk scene.qui", false, "shaded without key"},
      {"scene.qui", false, "not shaded"},
  };
  for (const Case& c : cases) {
    const auto r = vistrel_test::run_vistrel(dir, c.args);
    ASSERT_EQ(r.status, 0) << c.why << r.err;
    const std::string ps = dir.read("scene.ps");
    int x0, y0, x1, y1;
    const auto at = ps.find("%%BoundingBox: ");
    ASSERT_NE(at, std::string::npos) << c.why;
    ASSERT_EQ(std::sscanf(ps.c_str() + at, "%%%%BoundingBox: %d %d %d %d", &x0, &y0, &x1, &y1), 4);
    const bool holds_key = x0 <= 502 && y0 <= 651 && x1 >= 576 && y1 >= 770;
    // The comparison works both ways: with the key the box must enclose its area, and without the
    // key it must not, so a box that was simply always large would fail.
    EXPECT_EQ(holds_key, c.key) << c.why << " " << ps.substr(at, 40);
    EXPECT_EQ(ps.find("(CHARGE, statC)") != std::string::npos, c.key) << c.why;
  }
}
