// Command line of vistrel: option values, the picture base name and shading stem, the surface list and groups,
// and the messages of bad options.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "render_test_util.h"
#include "renderer.h"

using vistrel_test::ScratchDir;

namespace {

// Checks how command line words become RenderOptions and a list of surfaces, and what is printed
// when they are wrong. Option values, names and groups are tested by calling gather_options in
// this process through parse. Words that end the program are tried either in a death test, where
// the exit happens in a child process, or by running the real binary when the exact text on both
// output streams matters. List files must be written to the scratch directory before parse is
// called with -l.
struct Parsed {
  vistrel::RenderOptions opts;
  std::vector<vistrel::Surface> surfaces;
};

// Builds an argument vector like the one main receives: a program name first, which the error
// messages repeat, and a null pointer after the last word that is not counted in argc. The
// pointers lead into the strings of words, so words must not change once argv is filled.
Parsed parse(std::vector<std::string> words) {
  words.insert(words.begin(), "vistrel");
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  Parsed p;
  vistrel::gather_options(static_cast<int>(words.size()), argv.data(), p.opts, p.surfaces);
  return p;
}

struct NameCase {
  std::vector<std::string> args;
  std::string picture;
  std::string stem;  // "" = no stem
  const char* why;
};

TEST(RendererOptions, PictureNameAndShadingStem) {
  const NameCase cases[] = {
      {{"-a30", "-e20", "file.qui"}, "file", "file", "plain file name"},
      {{"dir/sub/file.qui"}, "file", "dir/sub/file", "directories stay in the stem, not in the picture name"},
      {{"dir.old/panels"}, "panels", "dir.old/panels", "a '.' inside a directory is not an extension"},
      {{"a.b.qui"}, "a.b", "a.b", "only the last '.' is cut"},
      {{"first.qui", "second.qui"}, "first", "first", "the first input name decides the names"},
      {{}, "stdin", "", "no input names the picture stdin"},
      {{"-"}, "stdin", "", "'-' is not an input name"},
  };
  // value_or turns a missing stem into "", which is how the table writes it.
  for (const auto& c : cases) {
    const Parsed p = parse(c.args);
    EXPECT_EQ(p.opts.picture_name, c.picture) << c.why;
    EXPECT_EQ(p.opts.shading_stem.value_or(""), c.stem) << c.why;
  }
  // The later input file is the one drawn.
  EXPECT_EQ(parse({"first.qui", "second.qui"}).opts.input_file.value_or(""), "second.qui");
}

TEST(RendererOptions, ListFileNamesThePictureWithoutStem) {
  ScratchDir dir;
  dir.write("all.lst", "C a.qui 1 0 0 0\n");
  // The list file is given with its whole path, yet the picture is named by the bare "all":
  // directory and extension are both cut.
  const Parsed p = parse({"-l" + dir.file("all.lst"), "later.qui"});
  EXPECT_EQ(p.opts.picture_name, "all");
  EXPECT_FALSE(p.opts.shading_stem.has_value()) << "a list file gives no shading stem, even with a later input file";
}

TEST(RendererOptions, Values) {
  EXPECT_DOUBLE_EQ(parse({}).opts.scale, 1.0) << "scale default is 1 although the usage text shows 2";
  EXPECT_DOUBLE_EQ(parse({}).opts.distance, 2.0);
  // -x without a number is valid and keeps the length at 1, unlike -e, which needs one.
  Parsed p = parse({"-x"});
  EXPECT_TRUE(p.opts.draw_axes);
  EXPECT_DOUBLE_EQ(p.opts.axeslength, 1.0);
  // A negative line width is accepted, while a negative scale is refused in the death test below.
  p = parse({"-x2.5", "-a30", "-e20", "-r90", "-h3", "-s0.5", "-w-1", "-uY"});
  EXPECT_TRUE(p.opts.draw_axes);
  EXPECT_DOUBLE_EQ(p.opts.axeslength, 2.5);
  EXPECT_DOUBLE_EQ(p.opts.azimuth, 30);
  EXPECT_DOUBLE_EQ(p.opts.elevation, 20);
  EXPECT_DOUBLE_EQ(p.opts.rotation, 90);
  EXPECT_DOUBLE_EQ(p.opts.distance, 3);
  EXPECT_DOUBLE_EQ(p.opts.scale, 0.5);
  EXPECT_DOUBLE_EQ(p.opts.linewidth, -1);
  EXPECT_EQ(p.opts.upaxis, vistrel::kUpY);
  // Several options share the letter r with the rotation angle, so -rk, -rd, -rsx, -rix and -rcy
  // must be told apart before any number is looked for. Trailing text is harmless after the flags
  // -dc, -c, -g and -f.
  p = parse({"-rk", "-rd", "-dcxyz", "-c1", "-gq", "-m", "-n", "-v", "-fz", "-qa,b", "-rsx", "-rix", "-rcy", "-a45junk"});
  EXPECT_TRUE(p.opts.remove_key);
  EXPECT_TRUE(p.opts.remove_dielectric);
  EXPECT_TRUE(p.opts.show_charges) << "-dc ignores trailing text";
  EXPECT_TRUE(p.opts.command_line && p.opts.depth_graph && p.opts.matlab && p.opts.number_faces);
  EXPECT_TRUE(p.opts.no_showpage && p.opts.no_fill && p.opts.shading);
  EXPECT_EQ(p.opts.rs_list, "x");
  EXPECT_EQ(p.opts.rc_list, "y");
  EXPECT_DOUBLE_EQ(p.opts.azimuth, 45) << "text after a readable number is ignored";
}

TEST(RendererOptions, SurfaceListAndGroups) {
  ScratchDir dir;
  // The '+' at the end of the first line keeps its group open, so both files land in GROUP1. In
  // apart.lst it is missing and the second file starts GROUP2.
  dir.write("joined.lst", "# comment\nC a.qui 1 0 0 0 +\nC b.qui 1 0 0 0\n");
  dir.write("apart.lst", "C a.qui 1 0 0 0\nc b.qui 2 1 2 3\n");
  // Traced line by line: a.qui takes the name from the G line and closes the group, d.qui is alone
  // in GROUP2, and the '+' on t.qui keeps GROUP3 open for c.qui. The two lines ending in '-' are
  // the ones expected to have inside_flag set.
  dir.write("named.lst", "G mine\nC a.qui 1 0 0 0\nD d.qui 1 4 0 0 0 1 2 3 -\nB t.qui 1 2 0 0 0 0 0 0 +-\nC c.qui 1 0 0 0\n");
  // Joins name and group of the surfaces in list order, so one string comparison covers their
  // number, order and grouping.
  auto groups = [](const Parsed& p) {
    std::string s;
    for (const auto& surf : p.surfaces) s += surf.name + ":" + surf.group_name + " ";
    return s;
  };
  EXPECT_EQ(groups(parse({"-l" + dir.file("joined.lst")})), "a.qui:GROUP1 b.qui:GROUP1 ");
  EXPECT_EQ(groups(parse({"-l" + dir.file("apart.lst")})), "a.qui:GROUP1 b.qui:GROUP2 ");
  // One counter runs through standard input, the input file and the list entries, so the list
  // starts at GROUP3 here.
  EXPECT_EQ(groups(parse({"-", "in.qui", "-l" + dir.file("apart.lst")})),
            "stdin:GROUP1 in.qui:GROUP2 a.qui:GROUP3 b.qui:GROUP4 ");
  const Parsed named = parse({"-l" + dir.file("named.lst")});
  EXPECT_EQ(groups(named), "a.qui:mine d.qui:GROUP2 t.qui:GROUP3 c.qui:GROUP3 ")
      << "a G line names the group without counting it; the counter advances after each group";
  EXPECT_EQ(named.surfaces[1].type, vistrel::kDielectric);
  EXPECT_TRUE(named.surfaces[1].inside_flag);
  EXPECT_DOUBLE_EQ(named.surfaces[1].perm_inner, 4);
  EXPECT_DOUBLE_EQ(named.surfaces[1].ref_point[2], 3);
  EXPECT_EQ(named.surfaces[2].type, vistrel::kThinConductor);
  EXPECT_TRUE(named.surfaces[2].inside_flag && !named.surfaces[2].end_of_group);
  EXPECT_DOUBLE_EQ(parse({"-l" + dir.file("apart.lst")}).surfaces[1].translation[2], 3);
  EXPECT_EQ(parse({"-", "in.qui", "-l" + dir.file("apart.lst")}).opts.input_description,
            "stdin, in.qui, " + dir.file("apart.lst"));
}

struct BadOption {
  std::string arg;
  std::string message;  // regular expression
  const char* why;
};

// GoogleTest runs suites whose name ends in DeathTest before the others; keep the ending when
// renaming.
TEST(RendererOptionsDeathTest, BadOptionsPrintMessageAndUsage) {
  // -rk1 is not exactly -rk, so it is taken as a rotation, and the angle 'k1' is what the message
  // complains about. -rdx goes the same way.
  const BadOption cases[] = {
      {"-rk1", "vistrel: bad image rotation angle 'k1'", "-rk only as an exact argument"},
      {"-rdx", "vistrel: bad image rotation angle 'dx'", "-rd only as an exact argument"},
      {"-xabc", "vistrel: bad axes length 'abc'", ""},
      {"-h0", "vistrel: bad view point distance '0'", "distance must be > 0"},
      {"-s-1", "vistrel: bad image scale factor '-1'", "scale must be > 0"},
      {"-ahalf", "vistrel: bad view point azimuth angle 'half'", ""},
      {"-e", "vistrel: bad view point elevation angle ''", "no number at all"},
      {"-wx", "vistrel: bad line width 'x'", ""},
      {"-uxy", "vistrel: bad up axis type `xy' -- use x, y or z", "exactly one letter"},
      {"-d", "vistrel: illegal option -- d", "-d without c"},
      {"-zoom", "vistrel: illegal option -- zoom", ""},
  };
  for (const auto& c : cases) {
    // The pattern (.|\n)* lets the match run over line ends, from the message through to the end
    // part of the usage text.
    EXPECT_EXIT(parse({c.arg}), ::testing::ExitedWithCode(1), c.message + "\n(.|\n)*Usage: 'vistrel (.|\n)*<cond list>")
        << c.arg << " " << c.why;
  }
}

TEST(RendererOptions, UsageText) {
  ScratchDir dir;
  const std::string prog = VISTREL_BIN;
  // Compared as a whole, spaces and line ends included, so a change to the usage text has to be
  // made here too. The program name in it is the path the binary was started with.
  const std::string usage =
      "Usage: '" + prog + " [<input file>]\n"
      "                [-rs<cond list>] [-ri<cond list>]\n"
      "                [-] [-l<list file>] [-a<azimuth>] [-e<elevation>]\n"
      "                [-r<rotation>] [-h<distance>] [-s<scale>] [-w<linewidth>]\n"
      "                [-u<upaxis>] [-q<cond list>] [-rc<cond list>] [-x<axeslength>]\n"
      "                [-b<.figfile>] [-m] [-rk] [-rd] [-dc] [-c] [-v] [-n] [-f] [-g]\n"
      "DEFAULT VALUES:\n"
      "  azimuth = 50\n  elevation = 50\n  rotation = 0\n"
      "  distance = 2 (0 => 1 object radius away from center)\n"
      "  scale = 2\n  linewidth = 1\n"
      "  upaxis = z\n"
      "  axeslength = 1\n"
      "OPTIONS:\n"
      "  -   = force conductor surface file read from stdin\n"
      "  -m  = DUMP in MATLAB FORMAT instead of postscript\n"
      "  -rs = remove conductors from solve list\n"
      "  -ri = remove conductors from input\n"
      "  -q  = select conductors for at-1V charge distribution .ps pictures\n"
      "  -rc = remove conductors from all charge distribution .ps pictures\n"
      "  -b  = superimpose lines, arrows and dots in .figfile on all .ps pictures\n"
      "  -rk = remove key in shaded .ps picture file (use with -q option)\n"
      "  -rd = remove DIELEC type surfaces from all .ps picture files\n"
      "  -dc = display total charges in shaded .ps picture file (use with -q option)\n"
      "  -c  = print command line in .ps picture file\n"
      "  -v  = suppress showpage in all .ps picture files\n"
      "  -n  = number faces with input order numbers\n"
      "  -f  = do not fill in faces (don't rmv hidden lines)\n"
      "  -g  = dump depth graph and quit\n"
      "  <cond list> = [<name>],[<name>],...,[<name>]\n";
  // Bare -h prints the usage text and succeeds, whereas -h0 is a bad distance and fails.
  const struct {
    const char* args;
    std::string err;
    int status;
    const char* why;
  } cases[] = {
      {"-k", prog + ": illegal option -- k\n" + usage, 1, "a bad option is a failure"},
      {"-h", usage, 0, "-h without a distance asks for the usage text"},
  };
  for (const auto& c : cases) {
    const auto r = vistrel_test::run_vistrel(dir, c.args);
    EXPECT_EQ(r.status, c.status) << c.why;
    EXPECT_EQ(r.err, c.err) << c.why;
    EXPECT_EQ(r.out, "") << c.why;
  }
}

// --help prints the same usage text on standard output, then the long options; --version one line; both exit
// with status 0 wherever they stand, before any file is read.
TEST(RendererOptions, HelpAndVersionOnStandardOutput) {
  ScratchDir dir;
  const std::string prog = VISTREL_BIN;
  const auto usage = vistrel_test::run_vistrel(dir, "-k");
  // Taking the text from the program's own answer to a bad option, minus the message in front of
  // it, ties --help to the usage text without a second copy here.
  const std::string usage_text = usage.err.substr(usage.err.find("Usage: "));
  const std::string help = usage_text + "LONG OPTIONS:\n  --help    = print this text on standard output and exit\n"
                                       "  --version = print the version and exit\n"
                                       "The picture is <input file name without extension>.ps; see man vistrel.\n";
  // regex_match has to cover the whole output. "vistrel 2.0 (abc)" with its newline fits; a second
  // digit after the point does not.
  const std::regex version("vistrel [0-9]+\\.[0-9] \\([^)]+\\)\n");
  struct Case {
    const char* args;
    bool is_help;
    const char* why;
  };
  // missing.qui is never created, so status 0 and an empty error stream show that it was not
  // opened.
  const Case cases[] = {
      {"--help", true, "the usage text on standard output"},
      {"missing.qui --help -a30", true, "wins wherever it stands, before the input is read"},
      {"--version", false, "one line"},
      {"-a30 missing.qui --version", false, "before the input is read"},
  };
  for (const Case& c : cases) {
    const auto r = vistrel_test::run_vistrel(dir, c.args);
    EXPECT_EQ(r.status, 0) << c.why;
    EXPECT_EQ(r.err, "") << c.why;
    EXPECT_TRUE(c.is_help ? r.out == help : std::regex_match(r.out, version)) << c.why << "\n" << r.out;
  }
}

struct BadListLine {
  std::string line;
  std::string message;
};

TEST(RendererOptionsDeathTest, BadListFileLines) {
  ScratchDir dir;
  // The messages are regular expressions that may match any part of the error output, so some
  // cases give only the beginning. The C line lacks its third offset, the D line the third
  // coordinate of its reference point, and the B line the whole point.
  const BadListLine cases[] = {
      {"C a.qui 1 0 0", "read_list_file: bad conductor surface format, tline 2:\nC a.qui 1 0 0\n"},
      {"D a.qui 1 2 0 0 0 0 0", "read_list_file: bad dielectric interface surface format, line 2:\n"},
      {"B a.qui 1 2 0 0 0", "read_list_file: bad thin conductor on dielectric interface surface format, line 2:\n"},
      {"G", "read_list_file: bad group name format, line 2:\nG\n"},
      {"", "read_list_file: bad line format, line 2:\n\n"},
      {"X a.qui", "read_list_file: bad line format, line 2:\nX a.qui\n"},
  };
  for (const auto& c : cases) {
    dir.write("bad.lst", "* first line is a comment\n" + c.line + "\n");
    EXPECT_EXIT(parse({"-l" + dir.file("bad.lst")}), ::testing::ExitedWithCode(1), c.message) << c.line;
  }
}

}  // namespace
