// Whole-program runs of vistrel on bad input and risky command lines: every failure ends with its message and
// status 1, no input file is ever changed, no picture is left behind by a failed run, and a finished picture
// never holds a number PostScript refuses ("nan", "inf"). Includes the regression inputs found by fuzzing
// (fuzz/vistrel_*_fuzz.cpp).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "render_test_util.h"
#include "renderer_internal.h"

using vistrel_test::ScratchDir;

namespace {

const char* const kSquare = "0 a square\nQ a 0 0 0 1 0 0 1 1 0 0 1 0\n";
const char* const kTwoSquares = "0 two squares\nQ a 0 0 0 1 0 0 1 1 0 0 1 0\nQ b 0 0 1 1 0 1 1 1 1 0 1 1\n";

// One plate of one element named "plate"; the element group's entry card is left for the case to fill in, and
// extra packets may follow the name packet.
std::string plate_neutral(const std::string& group_entry, const std::string& extra = "") {
  return "25 0 0 1 0 0 0 0 0\nplate\n26 0 0 1 4 1 0 0 0\nsummary\n"
         "1 1 0 2 0 0 0 0 0\n0 0 0\n0 0 0\n1 2 0 2 0 0 0 0 0\n1 0 0\n0 0 0\n"
         "1 3 0 2 0 0 0 0 0\n1 1 0\n0 0 0\n1 4 0 2 0 0 0 0 0\n0 1 0\n0 0 0\n"
         "2 1 4 2 0 0 0 0 0\n4 0 0 0 0 0 0\n1 2 3 4\n"
         "31 1 0 1 0 0 0 0 0\n0 0 0\n31 2 0 1 0 0 0 0 0\n1 0 0\n31 3 0 1 0 0 0 0 0\n1 1 0\n"
         "31 4 0 1 0 0 0 0 0\n0 1 0\n"
         "33 1 0 10 0 0 0 0 0\n0 0 0\n0 0 0\n0 0 0\n0 0 0\n0 0 0\n0 0 0\n0 0 0\n0 0 0\n0 0 0\n0 0 0 1 2 3 4\n"
         "45 1 1 3 0 0 0 0 0\ngroup\n0 4 0 0 3 1 0 0\n" +
         group_entry + "\n21 1 2 2 0 0 0 0 0\nplate\n3 1\n" + extra + "99 0 0 1 0 0 0 0 0\n";
}

struct FileText {
  std::string name, text;
};

struct RunCase {
  const char* why;
  std::vector<FileText> files;  // inputs written before the run; each must be unchanged after it
  std::string setup;            // shell command run before (links, directories in the way), "" for none
  std::string args;
  std::string stdin_file;       // "" for /dev/null
  int status;
  std::string message;          // fragment of the run's standard error or standard output ("" for none)
  std::string picture;          // a file the run must leave (and, for ".ps", free of non-finite numbers)
  std::vector<std::string> absent;  // files the run must not leave
};

TEST(RendererFailures, EveryFailureExitsOneAndLeavesInputsUntouched) {
  const std::string prog = VISTREL_BIN;
  const RunCase cases[] = {
      // Reading failures.
      {"missing input file", {}, "", "nofile.qui", "", 1, "read_panels: can't open\n  `nofile.qui'\nto read\n", "",
       {"nofile.ps"}},
      {"garbage input (read as a neutral file without panels)", {{"garbage.qui", "\x01\x02 hello\n"}}, "",
       "garbage.qui", "", 1, "read_patran: no element groups (no panels) in neutral file\n  `garbage.qui'\n", "",
       {"garbage.ps"}},
      {"empty input file", {{"empty.qui", ""}}, "", "empty.qui", "", 1, "read_panels: empty surface file\n", "",
       {"empty.ps"}},
      {"a NaN corner is no number", {{"nan.qui", "0 t\nT a 0 0 0 1 nan 0 0 1 0\n"}}, "", "nan.qui", "", 1,
       "quickif: bad tri format, line 2:\nT a 0 0 0 1 nan 0 0 1 0\n", "", {"nan.ps"}},
      {"an infinite translation is no number", {{"sq.qui", kSquare}, {"l.lst", "C sq.qui 1 0 inf 0\n"}}, "", "-ll.lst",
       "", 1, "read_list_file: bad conductor surface format, tline 1:\n", "", {"l.ps"}},
      {"missing line file", {{"sq.qui", kSquare}}, "", "-bnone.fig sq.qui", "", 1,
       "getLines: can't open .fig file\n `none.fig'\nto read\n", "", {"sq.ps"}},
      {"missing shading file", {{"sq.qui", kSquare}}, "", "-q sq.qui", "", 1,
       "Couldn't open sq_shadings for -q option\n", "", {"sq.ps"}},
      // Bad options.
      {"illegal option", {}, "", "-zoom", "", 1, prog + ": illegal option -- zoom\nUsage: '", "", {"stdin.ps"}},
      {"scale beyond the double range", {{"sq.qui", kSquare}}, "", "-s1e400 sq.qui", "", 1,
       prog + ": bad image scale factor '1e400'\n", "", {"sq.ps"}},
      // Numbers PostScript refuses.
      {"scale 1e308 overflows the page coordinates", {{"sq.qui", kSquare}}, "", "-s1e308 sq.qui", "", 1,
       "dump_ps_geometry: face corner coordinate inf is not a finite number within 1e+09 points; nothing written\n",
       "", {"sq.ps"}},
      {"scale 1e7 gives coordinates beyond the page limit", {{"sq.qui", kSquare}}, "", "-s1e7 sq.qui", "", 1,
       "is not a finite number within 1e+09 points", "", {"sq.ps"}},
      {"line file with coordinates near the double range",
       {{"sq.qui", kSquare}, {"huge.fig", "0 0 0\n1e300 -1e300 0\n"}}, "", "-bhuge.fig sq.qui", "", 1,
       "image: the object is too large to draw: radius inf", "", {"sq.ps"}},
      {"arrow head beyond the page", {{"sq.qui", kSquare}, {"a.fig", "0 0 0\n1 1 0 1 1e300\n"}}, "", "-ba.fig sq.qui",
       "", 1, "dump_ps_geometry: arrow head coordinate", "", {"sq.ps"}},
      {"NaN shading value", {{"sq2.qui", kTwoSquares}, {"sq2_shadings", "1\nnan\n"}}, "", "-q sq2.qui", "", 1,
       "read_shading_file: value 2 (nan) is not a finite number in\n `sq2_shadings'\n", "", {"sq2.ps"}},
      {"infinite shading value", {{"sq2.qui", kTwoSquares}, {"sq2_shadings", "-inf 1\n"}}, "", "-q sq2.qui", "", 1,
       "read_shading_file: value 1 (-inf) is not a finite number", "", {"sq2.ps"}},
      {"equal shading values draw white faces and a key of equal labels",
       {{"sq2.qui", kTwoSquares}, {"sq2_shadings", "2\n2\n"}}, "", "-q sq2.qui", "", 0, "", "sq2.ps", {}},
      {"shading values spanning the double range keep finite gray levels",
       {{"sq2.qui", kTwoSquares}, {"sq2_shadings", "-1.7e308 1.7e308\n"}}, "", "-q sq2.qui", "", 0, "", "sq2.ps", {}},
      // Outputs that cannot be written.
      {"directory in the way of the picture", {{"sq.qui", kSquare}}, "mkdir sq.ps", "sq.qui", "", 1,
       "dump_ps_geometry: can't open\n `sq.ps'\nto write\n", "", {}},
      {"directory in the way of the Matlab file", {{"sq.qui", kSquare}}, "mkdir sq.mat", "-m sq.qui", "", 1,
       "Can't open sq.mat\n", "", {}},
      {"full disk under the picture: no truncated picture stays", {{"sq.qui", kSquare}}, "ln -s /dev/full sq.ps",
       "sq.qui", "", 1, "dump_ps_geometry: error writing\n `sq.ps'\n", "", {"sq.ps"}},
      {"full disk under the Matlab file", {{"sq.qui", kSquare}}, "ln -s /dev/full sq.mat", "-m sq.qui", "", 1,
       "Can't open sq.mat\n", "", {"sq.mat"}},
      // Outputs that would replace an input.
      {"panel file named like the picture", {{"x.ps", kSquare}}, "", "x.ps", "", 1,
       prog + ": the output file `x.ps' is the input file `x.ps'; nothing written\n", "", {}},
      {"panel file named like the Matlab file", {{"x.mat", kSquare}}, "", "-m x.mat", "", 1,
       prog + ": the output file `x.mat' is the input file `x.mat'; nothing written\n", "", {}},
      {"list file named like the picture", {{"sq.qui", kSquare}, {"pic.ps", "C sq.qui 1 0 0 0\n"}}, "", "-lpic.ps", "",
       1, "the output file `pic.ps' is the input file `pic.ps'", "", {}},
      {"line file named like the picture", {{"sq.qui", kSquare}, {"sq.ps", "0 0 0\n1 1 1\n"}}, "", "-bsq.ps sq.qui", "",
       1, "the output file `sq.ps' is the input file `sq.ps'", "", {}},
      {"picture name a link to the panel file", {{"pic.qui", kSquare}}, "ln -s pic.qui pic.ps", "pic.qui", "", 1,
       "the output file `pic.ps' is the input file `pic.qui'", "", {}},
      {"standard input is the picture file", {{"stdin.ps", kSquare}}, "", "-", "stdin.ps", 1,
       "the output file `stdin.ps' is the input file `stdin'", "", {}},
      {"-g writes no file, so a panel file named like the picture is fine", {{"x.ps", kSquare}}, "", "-g x.ps", "", 0,
       "", "", {}},
      // Regressions of the Patran reader.
      {"element group entry INT_MIN (negating it overflowed, then indexed the element table)",
       {{"int_min.neu", plate_neutral("0 0 0 0 -2147483648")}}, "", "int_min.neu", "", 1,
       "read_patran: element group 1 names undefined element -2147483648 in\n  `int_min.neu'\n", "", {"int_min.ps"}},
      {"card count 2147483647 skips to the end of the file (it took two billion no-op steps)",
       {{"cards.neu", plate_neutral("0 0 0 0 1", "7 1 0 2147483647 0 0 0 0 0\n")}}, "", "cards.neu", "", 0, "",
       "cards.ps", {}},
      {"a negated element identifier names the element itself", {{"neg.neu", plate_neutral("0 0 0 0 -1")}}, "",
       "neg.neu", "", 0, "", "neg.ps", {}},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    for (const auto& f : c.files) dir.write(f.name, f.text);
    if (!c.setup.empty()) {
      ASSERT_EQ(vistrel_test::run_shell(dir, c.setup), 0) << c.why;
    }
    const auto r = vistrel_test::run_vistrel(dir, c.args, c.stdin_file);
    EXPECT_EQ(r.status, c.status) << c.why << "\n" << r.err;
    if (!c.message.empty()) {
      EXPECT_NE((r.err + r.out).find(c.message), std::string::npos) << c.why << "\n" << r.err << r.out;
    }
    for (const auto& f : c.files) EXPECT_EQ(dir.read(f.name), f.text) << c.why << ": " << f.name << " changed";
    for (const auto& name : c.absent) EXPECT_FALSE(dir.exists(name)) << c.why << ": " << name << " left behind";
    if (!c.picture.empty()) {
      ASSERT_TRUE(dir.exists(c.picture)) << c.why << "\n" << r.err;
      EXPECT_FALSE(vistrel_test::has_non_finite_word(dir.read(c.picture))) << c.why;
    }
  }
}

// The fatal hook of the fuzz targets: a reader that refuses its input throws through the hook instead of ending
// the process, and the files it had open are closed on the way (the sanitizer build reports any leak).
TEST(RendererFailures, FatalHookThrowsAndClosesFiles) {
  ScratchDir dir;
  dir.write("bad.qui", "0 bad\nX nothing\n");
  dir.write("inner.fig", "0 0 0\n");  // ends after a from line, inside the include
  dir.write("outer.fig", "r " + dir.file("inner.fig") + "\n");
  struct Refused {};
  vistrel::set_fatal_hook([] { throw Refused{}; });
  std::vector<vistrel::Surface> surfaces(1);
  surfaces[0].name = dir.file("bad.qui");
  surfaces[0].group_name = "GROUP1";
  vistrel::ConductorTable conductors;
  testing::internal::CaptureStderr();
  EXPECT_THROW(vistrel::read_panels(surfaces, conductors), Refused);
  EXPECT_THROW(vistrel::read_list_file(surfaces, dir.file("none.lst"), 1), Refused);
  EXPECT_THROW(vistrel::getLines(dir.file("outer.fig")), Refused);
  const std::string err = testing::internal::GetCapturedStderr();
  vistrel::set_fatal_hook(nullptr);
  EXPECT_NE(err.find("quickif: bad line format, line 2:\nX nothing\n"), std::string::npos) << err;
  EXPECT_NE(err.find("read_list_file: can't open list file"), std::string::npos) << err;
  EXPECT_NE(err.find("readLines: file ended with unmatched from line\n"), std::string::npos) << err;
}

}  // namespace
