// Command line of vistrel: option dispatch, the picture base name and shading stem, and the initial surface list.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "renderer.h"
#include "renderer_internal.h"

namespace vistrel {

// Turns the command line into RenderOptions and the first entries of the surface list.
// gather_options sets the order: long options, then parse_option for each argument with a leading
// dash, then the picture names, and last the surfaces, which depend on the inputs found before.
// Bad options leave through usage_error with status 1; requested help or version text leaves
// through exit_success with status 0. This overload writes to stderr, while --help passes stdout
// to the other one.
void print_usage(const char* program) { print_usage(stderr, program); }

void print_usage(std::FILE* stream, const char* program) {
  std::fprintf(stream,
               "Usage: '%s [<input file>]\n                [-rs<cond list>] [-ri<cond list>]\n"
               "                [-] [-l<list file>] [-a<azimuth>] [-e<elevation>]\n"
               "                [-r<rotation>] [-h<distance>] [-s<scale>] [-w<linewidth>]\n"
               "                [-u<upaxis>] [-q<cond list>] [-rc<cond list>] [-x<axeslength>]\n"
               "                [-b<.figfile>] [-m] [-rk] [-rd] [-dc] [-c] [-v] [-n] [-f] [-g]\n",
               program);
  std::fprintf(stream, "DEFAULT VALUES:\n");
  // The defaults shown here are literals, not read from RenderOptions, so a changed default has to
  // be changed in this text as well.
  std::fprintf(stream, "  azimuth = %g\n  elevation = %g\n  rotation = %g\n", 50.0, 50.0, 0.0);
  std::fprintf(stream, "  distance = %g (0 => 1 object radius away from center)\n", 2.0);
  // The usage text has always shown 2 here; the scale in effect without -s is 1.0.
  std::fprintf(stream, "  scale = %g\n  linewidth = %g\n", 2.0, 1.0);
  std::fprintf(stream, "  upaxis = z\n");
  std::fprintf(stream, "  axeslength = %g\n", 1.0);
  std::fprintf(stream, "OPTIONS:\n");
  std::fprintf(stream, "  -   = force conductor surface file read from stdin\n");
  std::fprintf(stream, "  -m  = DUMP in MATLAB FORMAT instead of postscript\n");
  std::fprintf(stream, "  -rs = remove conductors from solve list\n");
  std::fprintf(stream, "  -ri = remove conductors from input\n");
  std::fprintf(stream, "  -q  = select conductors for at-1V charge distribution .ps pictures\n");
  std::fprintf(stream, "  -rc = remove conductors from all charge distribution .ps pictures\n");
  std::fprintf(stream, "  -b  = superimpose lines, arrows and dots in .figfile on all .ps pictures\n");
  std::fprintf(stream, "  -rk = remove key in shaded .ps picture file (use with -q option)\n");
  std::fprintf(stream, "  -rd = remove DIELEC type surfaces from all .ps picture files\n");
  std::fprintf(stream, "  -dc = display total charges in shaded .ps picture file (use with -q option)\n");
  std::fprintf(stream, "  -c  = print command line in .ps picture file\n");
  std::fprintf(stream, "  -v  = suppress showpage in all .ps picture files\n");
  std::fprintf(stream, "  -n  = number faces with input order numbers\n");
  std::fprintf(stream, "  -f  = do not fill in faces (don't rmv hidden lines)\n");
  std::fprintf(stream, "  -g  = dump depth graph and quit\n");
  std::fprintf(stream, "  <cond list> = [<name>],[<name>],...,[<name>]\n");
}

namespace {

// The format must hold exactly two %s, the program name first and the offending text second. Since
// this never returns, callers need no error path of their own.
[[noreturn]] void usage_error(const char* program, const char* format, const char* text) {
  std::fprintf(stderr, format, program, text);
  print_usage(program);
  fatal_exit();
}

// Ends a run that did what was asked of it without a picture (usage text, version): flushes, status 0.
[[noreturn]] void exit_success() {
  std::fflush(stdout);
  std::fflush(stderr);
  std::exit(0);
}

// The usage text asked for: "-h" with no distance (never a valid distance).
[[noreturn]] void usage_asked(const char* program) {
  print_usage(program);
  exit_success();
}

// One number with "%lf" from the text after the option letters; text after it is ignored. Non-finite values are
// refused like unreadable ones (they would make every coordinate of the picture NaN).
bool read_number(const char* text, double& value) {
  FieldScanner scan(text);
  double v = 0.0;
  if (!scan.real(v) || !std::isfinite(v)) return false;
  value = v;
  return true;
}

// The order of the tests matters because options share first letters. The forms -rs, -ri, -rc, -rd
// and -rk are taken out before the switch, where any other -r is a rotation: -r30 turns the image
// by 30, while -rd5 fails the exact match for -rd and is refused as a bad angle.
void parse_option(const char* program, const char* arg, RenderOptions& opts) {
  const char c1 = arg[1];
  // For a lone "-", arg[1] is already the terminating zero, so arg[2] would lie past the end of
  // the string.
  const char c2 = c1 == '\0' ? '\0' : arg[2];
  if (std::strcmp(arg, "-h") == 0) usage_asked(program);
  if (c1 == 'd' && c2 == 'c') {
    opts.show_charges = true;
  } else if (c1 == 'l') {
    opts.list_file = std::string(arg + 2);
  } else if (c1 == 'r' && (c2 == 's' || c2 == 'i' || c2 == 'c')) {
    std::string& list = c2 == 's' ? opts.rs_list : c2 == 'i' ? opts.ri_list : opts.rc_list;
    // The list text starts after three characters, the dash and two letters; a repeated option
    // replaces the earlier list instead of adding to it.
    list = arg + 3;
  } else if (c1 == '\0') {
    opts.read_stdin = true;
  } else if (c1 == 'a') {
    if (!read_number(arg + 2, opts.azimuth)) usage_error(program, "%s: bad view point azimuth angle '%s'\n", arg + 2);
  } else if (c1 == 'b') {
    opts.fig_file = std::string(arg + 2);
  } else if (c1 == 'e') {
    if (!read_number(arg + 2, opts.elevation))
      usage_error(program, "%s: bad view point elevation angle '%s'\n", arg + 2);
  } else if (c1 == 'f') {
    opts.no_fill = true;
  } else if (std::strcmp(arg, "-rd") == 0) {
    opts.remove_dielectric = true;
  } else if (std::strcmp(arg, "-rk") == 0) {
    opts.remove_key = true;
  } else {
    switch (c1) {
      case 'c': opts.command_line = true; break;
      case 'g': opts.depth_graph = true; break;
      case 'm': opts.matlab = true; break;
      case 'n': opts.number_faces = true; break;
      case 'v': opts.no_showpage = true; break;
      case 'h': {
        double h = 0.0;
        // Reads into a local first so that opts.distance only ever receives a positive number; -h0
        // and -h-2 both end in the usage error.
        if (!read_number(arg + 2, h) || !(h > 0.0)) usage_error(program, "%s: bad view point distance '%s'\n", arg + 2);
        opts.distance = h;
        break;
      }
      case 'r':
        if (!read_number(arg + 2, opts.rotation)) usage_error(program, "%s: bad image rotation angle '%s'\n", arg + 2);
        break;
      case 's': {
        double s = 0.0;
        if (!read_number(arg + 2, s) || !(s > 0.0)) usage_error(program, "%s: bad image scale factor '%s'\n", arg + 2);
        opts.scale = s;
        break;
      }
      case 'w':
        if (!read_number(arg + 2, opts.linewidth)) usage_error(program, "%s: bad line width '%s'\n", arg + 2);
        break;
      case 'u': {
        const char* t = arg + 2;
        if (t[0] != '\0' && t[1] == '\0' && (t[0] == 'x' || t[0] == 'X')) opts.upaxis = kUpX;
        else if (t[0] != '\0' && t[1] == '\0' && (t[0] == 'y' || t[0] == 'Y')) opts.upaxis = kUpY;
        else if (t[0] != '\0' && t[1] == '\0' && (t[0] == 'z' || t[0] == 'Z')) opts.upaxis = kUpZ;
        else usage_error(program, "%s: bad up axis type `%s' -- use x, y or z\n", t);
        break;
      }
      case 'x':
        // The length is optional: a bare -x turns the axes on and keeps the current axeslength,
        // while -x2.5 also sets it.
        if (arg[2] != '\0' && !read_number(arg + 2, opts.axeslength))
          usage_error(program, "%s: bad axes length '%s'\n", arg + 2);
        opts.draw_axes = true;
        break;
      case 'q':
        opts.shading = true;
        opts.q_list = arg + 2;
        break;
      default:
        // Passes the argument without its dash, so -zap is reported as zap.
        usage_error(program, "%s: illegal option -- %s\n", arg + 1);
    }
  }
}

// Picture base name and shading stem from the first argument that names an input file or a list file.
void derive_names(int argc, char** argv, RenderOptions& opts) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.empty() || arg[0] != '-') {
      std::string stem = arg;
      // Searching for a dot or a slash together finds whichever comes last, so only a dot in the
      // file name itself counts as an extension: runs/cube.qui becomes runs/cube, but runs.v2/cube
      // stays whole.
      const auto cut = stem.find_last_of("./");
      if (cut != std::string::npos && stem[cut] == '.') stem.erase(cut);
      opts.shading_stem = stem;
      // The shading stem keeps the directory, whereas the picture name goes through base_name.
      opts.picture_name = base_name(stem);
      return;
    }
    // The size test keeps a lone "-" from being indexed past its one character. This branch sets
    // no shading stem.
    if (arg.size() >= 2 && arg[1] == 'l') {
      std::string name = arg.substr(2);
      const auto dot_pos = name.rfind('.');
      if (dot_pos != std::string::npos) name.erase(dot_pos);
      opts.picture_name = base_name(name);
      return;
    }
  }
  // Reached when no argument names an input or list file, for example with options alone.
  opts.picture_name = "stdin";
}

std::string group_label(int number) { return "GROUP" + std::to_string(number); }

// --help and --version (GNU style, on standard output, status 0), looked for before the single-letter options so
// that those keep their meaning (-h is the view distance).
void handle_long_options(int argc, char** argv, const char* program) {
  // Scans all arguments before any is parsed, so --help works even behind a malformed option. Left
  // to parse_option, it would reach the default case and be refused as illegal.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) {
      print_usage(stdout, program);
      std::printf("LONG OPTIONS:\n"
                  "  --help    = print this text on standard output and exit\n"
                  "  --version = print the version and exit\n"
                  "The picture is <input file name without extension>.ps; see man vistrel.\n");
      exit_success();
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("vistrel %.1f (%s)\n", VISTREL_VERSION, VISTREL_RELEASE_DATE);
      exit_success();
    }
  }
}

}  // namespace

void gather_options(int argc, char** argv, RenderOptions& opts, std::vector<Surface>& surfaces) {
  opts.program_name = argc > 0 ? argv[0] : "vistrel";
  handle_long_options(argc, argv, opts.program_name.c_str());
  opts.command_words.assign(argv, argv + argc);
  const char* program = opts.program_name.c_str();
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (arg[0] != '-') opts.input_file = std::string(arg);
    else parse_option(program, arg, opts);
  }
  derive_names(argc, argv, opts);

  int groups = 0;
  std::string description;
  // Standard input is read when "-" asks for it or when nothing else is given. With only a list
  // file there is no stdin surface; with "-" and an input file there are both.
  if (opts.read_stdin || (!opts.input_file && !opts.list_file)) {
    Surface s;
    s.name = "stdin";
    // The counter is incremented before use, so labels start at GROUP1. With "-" and cube.qui,
    // stdin becomes GROUP1 and cube.qui GROUP2.
    s.group_name = group_label(++groups);
    surfaces.push_back(s);
    description = "stdin";
  }
  if (opts.input_file) {
    Surface s;
    s.name = *opts.input_file;
    s.group_name = group_label(++groups);
    surfaces.push_back(s);
    if (!description.empty()) description += ", ";
    description += *opts.input_file;
  }
  if (opts.list_file) {
    // Called last, with the number of groups already labelled, after the stdin and input file
    // surfaces have been added to the vector.
    read_list_file(surfaces, *opts.list_file, groups);
    if (!description.empty()) description += ", ";
    description += *opts.list_file;
  }
  // Lists the sources in the order they were added, such as "stdin, cube.qui, parts.lst"; the
  // separator is written only when something precedes it.
  opts.input_description = description;
}

}  // namespace vistrel
