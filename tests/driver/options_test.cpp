// gather_opts: accepted values, ordering rules, error messages with the usage text, and the banner.
#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>
#include <unistd.h>
#include <vector>

#include "options.h"

namespace {

// Drives gather_opts with invented command lines and checks the Options record, the exit with its
// error text, and the banner. The tests go through parse, which builds an argv headed by kProg and
// captures standard output. Rejected lines run inside death tests, because gather_opts ends the
// process there, and their patterns are built with literal and anchored. Accepted lines run in the
// test process itself and are compared field by field. Most checks are table rows, so a new rule
// usually needs only a new row with a short reason.
const char* const kProg = "korv";

// Runs gather_opts on {kProg, args...}; the banner it prints is returned through `banner` when asked for.
Options parse(std::vector<std::string> args, std::string* banner = nullptr)
{
    // The program name goes in before any pointer is taken: insert may move the strings, which
    // would leave earlier data() pointers dangling.
    args.insert(args.begin(), kProg);
    std::vector<char*> argv;
    // The pointers refer to the by-value copy in args, so gather_opts gets writable text that
    // stays valid until parse returns.
    for (auto& a : args) argv.push_back(a.data());
    // The closing null mirrors the argv of main and is not counted in argc: for {"-o", "5"}
    // args.size() is 3 while argv has 4 entries.
    argv.push_back(nullptr);
    testing::internal::CaptureStdout();
    Options o = gather_opts(static_cast<int>(args.size()), argv.data());
    // Ends the capture started above. It runs even when no banner is wanted, since GoogleTest
    // allows only one standard output capture at a time and the next parse would start another.
    std::string out = testing::internal::GetCapturedStdout();
    if (banner) *banner = out;
    // The argument strings are destroyed on return, so the tests rely on Options keeping its own
    // text for suffix, ports and input path.
    return o;
}

// Escapes a literal text for the POSIX extended regular expressions of death tests.
std::string literal(const std::string& text)
{
    std::string r;
    for (char c : text) {
        // Each metacharacter gets one backslash in front, so "(order+1)^2." becomes
        // "\(order\+1\)\^2\.". Blanks, newlines and angle brackets pass through unchanged.
        if (std::string("^$.|?*+()[]{}\\").find(c) != std::string::npos) r += '\\';
        r += c;
    }
    return r;
}

// "^" followed by the pattern (built by appending; GCC 12 misreports "^" + std::string temporaries).
std::string anchored(const std::string& pattern)
{
    // A death test accepts a match anywhere in standard error, so the caret is what proves that
    // nothing was printed before the message. The pattern is appended as it is: callers escape
    // literal text first and may add a "$" of their own.
    std::string r = "^";
    r += pattern;
    return r;
}

std::string join(const std::vector<std::string>& args)
{
    std::string s;
    // The separator depends on whether s is still empty, so the first argument gets none: {"-s",
    // "bad", "-q"} gives "-s bad -q", and an empty list gives "". The result serves only as a
    // label in failure traces.
    for (const auto& a : args) s += (s.empty() ? "" : " ") + a;
    return s;
}

// The usage text, written out here as users see it.
std::string usage_text()
{
    // The version and distribution macros must be string literals, as they are joined to their
    // neighbours at compile time. The raw string keeps every blank, including those at line ends
    // and the two after the last newline. The help test compares the whole text, so an editor that
    // strips trailing blanks would break it.
    return std::string("Usage: ") + kProg + " [<input file>] [<Options>]\n" +
           "Korvane Version " KORVANE_VERSION " (" KORVANE_DISTRIBUTION ")        see file default_opts for defaults\n" +
           R"( Options: (case insensitive arguments, n is an integer)
   -                           = read from stdin 
   -s {ludecomp | iterative}   = Matrix solution method 
   -m {direct | multi}         = Matrix-vector product method 
   -p {on | off | loc | posdef = Preconditioner on or off. 
        | cube | seg | diag      on, sparse, cube are equivalent.
        | shells                 loc and posdef are similar to release 1.5. 
                                 seg and diag are similar to cube, but 
                                 consume less memory and less time to factor.
                                 shells uses the current shell idea
   -o n                        = where n = order of multipole expansions 
   -l {n | auto}               = where n = number of partitioning levels 
                                   or  auto = choose automatically 
   -f {off | simple | refined | both | hierarchy}
                               = type of vistrel file to make. Will exit 
                                 after completion. simple and refined refer to 
                                 the 3D geometry. hierarchy refers to the 
                                 nonuniform ground planes (only one allowed).
   -g {off | on | thin | thick}= How to draw ground planes for -f option. 
                                 off = draw outline only, on or thin = draw 
                                 segments of plane as if infinitely thin, 
                                 thick = draw completely (slower than thin).
   -a {on | off}               = automatically refine the structure as if 
                                  doing multipole 
   -i n                        = initially refine mesh to level n 
   -d {on | off | MRL | MZMt   = dump certain matrices and vectors to files.
       | GRIDS | MESHES | pre    GRIDS and MESHES only dump in matlab format
       | a | m | rl | ls}    
   -k {matlab | text | both}   = kind of file to dump with -d
   -t tol                      = where tol = tolerance for iteration error
                                 with respect to each vector element.
   -b tol                      = where tol = tolerance with respect to max
                                 over all vector elements.
   -c n                        = where n = maximum number of iterations
   -e {n | auto}               = n = maximum # of filaments in a cube to be 
                                   considered exact. auto = (order+1)^2.
   -D {on | off}               = debug information on or off. 
   -x portname                 = compute only the column in the admittance 
                                 due to this port. Multiple -x are allowed
   -S suffix                   = add this string to all output filenames
   -r order                    - desired order for reduced order model
   -M                          = compute reduced-order model and exit
   -R radius                   = radius factor for shell preconditioner.
                                 Actual radius = radius*multipole_cube_length
   -v                          = Regurgitate internal representation to stdout.
                                 Good for seeing what Korvane thinks it read.
 )";
}

}  // namespace

TEST(OptionsDeath, HelpPrintsTheWholeUsageTextAndExitsWithOne)
{
    // The final "$" also forbids output after the usage text. EXPECT_EXIT looks at standard error,
    // so this pins the stream that -h writes to as well as the text.
    EXPECT_EXIT(parse({"-h"}), ::testing::ExitedWithCode(1), anchored(literal(usage_text()) + "$"));
}

// Every rejected command line: its message on standard error, followed by the usage text, status 1.
TEST(OptionsDeath, RejectedCommandLines)
{
    // args leaves out the program name, which parse adds. message is everything expected on
    // standard error before the usage text, including its newline.
    struct Case {
        std::vector<std::string> args;
        std::string message;
        const char* why;
    };
    // A std::string copy, because two C string pointers cannot be joined with + in the rows below.
    const std::string p = kProg;
    // Rows fail either while the line is split into options or later when a value is read. The
    // form of the argument can decide which: "-o-1" carries its value attached, so -1 reaches the
    // integer check, while "-l", "-2" already fails in the split because -2 looks like another
    // option. In this table only messages about an unknown letter or a flag with attached text
    // start with the program name.
    const Case cases[] = {
        {{"-q"}, p + ": Unknown option: q\n", "letter outside both sets"},
        {{"--v", "x"}, p + ": Unknown option: -\n", "--v is only special as the sole argument"},
        {{"-s"}, "No more arguments for option s\n", "value missing at the end"},
        {{"-s", "-m"}, "Need an argument for option s\n", "next argument is an option"},
        {{"-o", "-"}, "Need an argument for option o\n", "stdin name cannot be a value"},
        {{"-vx"}, p + ": option v does not take an argument\n", "flag with attached text"},
        {{"-Mfoo"}, p + ": option M does not take an argument\n", "flag with attached text"},
        {{"-s", "bad", "-q"}, p + ": Unknown option: q\n", "the whole line is split before any value is read"},
        {{"-slu"}, "Unknown soln technique: lu\n", "ludecomp needs six letters"},
        {{"-s", "ITERX", "-s", "Worse"}, "Unknown soln technique: worse\n",
         "pieces run last first; value folded to lower case"},
        {{"-m", "direc"}, "Unknown matrix vector product technique: direc\n", "direct needs six letters"},
        {{"-m", "mult"}, "Unknown matrix vector product technique: mult\n", "multi needs five letters"},
        {{"-p", "onx"}, "Unknown preconditioner setting: onx\n", "on must match whole"},
        {{"-p", "lo"}, "Unknown preconditioner setting: lo\n", "the others need three letters"},
        {{"-o", "2x"}, "Unknown order: 2x\n", "trailing text is not an integer"},
        {{"-o-1"}, "Unknown order: -1\n", "an expansion order is never negative"},
        {{"-l", "aut"}, "Unknown level: aut\n", "auto needs four letters"},
        {{"-l", "-2"}, "Need an argument for option l\n", "separate negative value looks like an option"},
        {{"-f", "simp"}, "Unknown makeQuorrelFile option: simp\n", "picture words match whole"},
        {{"-g", "thickx"}, "Unknown ground plane draw setting: thickx\n", ""},
        {{"-a", "yes"}, "Unknown auto_refine setting: yes\n", ""},
        {{"-i", "one"}, "Unknown initial refinement level: one\n", ""},
        {{"-d", "mr"}, "Unknown dumpMats option: mr\n", "dump words match whole"},
        {{"-k", "tex"}, "Unknown kind of dump option: tex\n", ""},
        {{"-t", "abc"}, "Can't interpret tolerance: abc\n", ""},
        {{"-b", "1e"}, "Can't interpret absolute tolerance: 1e\n", "incomplete exponent"},
        {{"-c", "many"}, "Can't interpret maximum number of iteration: many\n", ""},
        {{"-c", "0"}, "Can't interpret maximum number of iteration: 0\n", "at least one iteration"},
        {{"-e", "0"}, "Limit must be greater than 0\n", "zero limit"},
        {{"-e", "x3"}, "Unknown limit: x3\n", "neither auto nor an integer"},
        {{"-D", "maybe"}, "Unknown debug setting: maybe\n", ""},
        {{"-r", "q"}, "Unspecified order for reduced order model: q\n", ""},
        {{"-R", "big"}, "Can't interpret precond shell radius: big\n", ""},
        {{"a.inp", "-"}, "Two files specified: - and a.inp. Specify only one.\n",
         "stdin counts as a file; the later one is named first"},
        {{"One.inp", "-s", "iter", "Two.inp"}, "Two files specified: Two.inp and One.inp. Specify only one.\n",
         "file names keep their case"},
    };
    // The start of the usage text is enough here, since the help test compares all of it. It is
    // already escaped and must not pass through literal again.
    const std::string usage_start = literal(std::string("Usage: ") + kProg + " [<input file>]");
    for (const Case& c : cases) {
        // All rows share one assertion, so this trace is what tells which command line failed.
        SCOPED_TRACE(join(c.args) + "  (" + c.why + ")");
        // The exit happens in a child process, so the loop goes on to the next row. For {"-q"} the
        // pattern is "^korv: Unknown option: q", a newline, then "Usage: korv \[<input file>\]",
        // which leaves no room for text between message and usage.
        EXPECT_EXIT(parse(c.args), ::testing::ExitedWithCode(1), anchored(literal(c.message) + usage_start));
    }
}

// Accepted values and the ordering rules, read back from the Options record.
TEST(Options, AcceptedValuesAndOrderingRules)
{
    struct Case {
        std::vector<std::string> args;
        // A pointer to member lets one table reach different fields, but only those declared int.
        // Real numbers, strings and the port list are checked in the next test.
        int Options::*field;
        int expected;
        const char* why;
    };
    // Options take effect from the last to the first, which explains the repeated ones. For "-s
    // ludecomp -s iter", iter is stored first and ludecomp overwrites it. For "-f simple -f off",
    // off clears the field and simple then sets 1; swapped, simple sets 1 and off leaves 0. The -f
    // and -d values add bits, so simple (1) with hierarchy gives 5, whereas -k replaces: "-k text
    // -k matlab" ends as KIND_TEXT alone.
    const Case cases[] = {
        {{}, &Options::soln_technique, ITERATIVE, "default"},
        {{}, &Options::mat_vect_prod, MULTIPOLE, "default"},
        {{}, &Options::precond, 1, "default"},
        {{"-sludecomp"}, &Options::soln_technique, LUDECOMP, "value attached to the letter"},
        {{"-s", "LUDECO"}, &Options::soln_technique, LUDECOMP, "six letters, any case"},
        {{"-s", "iter"}, &Options::soln_technique, ITERATIVE, ""},
        {{"-s", "ludecomp", "-s", "iter"}, &Options::soln_technique, LUDECOMP, "first occurrence wins"},
        {{"-s", "ludecomp"}, &Options::mat_vect_prod, DIRECT, "LU implies direct products"},
        {{"-s", "ludecomp", "-p", "on"}, &Options::precond, 0, "LU turns the preconditioner off"},
        {{"-m", "direct"}, &Options::mat_vect_prod, DIRECT, ""},
        {{"-m", "multipole"}, &Options::mat_vect_prod, MULTIPOLE, "prefix multi"},
        {{"-p", "off"}, &Options::precond, 0, ""},
        {{"-p", "local"}, &Options::precond, 2, ""},
        {{"-p", "sparse"}, &Options::precond, 3, ""},
        {{"-p", "cube"}, &Options::precond, 3, ""},
        {{"-p", "segment"}, &Options::precond, 6, ""},
        {{"-p", "diag"}, &Options::precond, 4, ""},
        {{"-p", "posdef"}, &Options::precond, 7, ""},
        {{"-p", "shells"}, &Options::precond, 9, ""},
        {{"-o", "5"}, &Options::order, 5, ""},
        {{"-l", "3"}, &Options::level, 3, ""},
        {{"-l", "automatic"}, &Options::level, -1, "prefix auto"},
        {{"-f", "simple"}, &Options::makeQuorrelFile, 1, ""},
        {{"-f", "refined"}, &Options::makeQuorrelFile, 2, ""},
        {{"-f", "both"}, &Options::makeQuorrelFile, 3, ""},
        {{"-f", "simple", "-f", "hierarchy"}, &Options::makeQuorrelFile, 5, "bits add up"},
        {{"-f", "simple", "-f", "off"}, &Options::makeQuorrelFile, 1, "off clears only bits written after it"},
        {{"-f", "off", "-f", "simple"}, &Options::makeQuorrelFile, 0, "off clears bits written after it"},
        {{"-f", "simple"}, &Options::mat_vect_prod, DIRECT, "picture mode implies direct products"},
        {{"-g", "on"}, &Options::plane_draw, 1, ""},
        {{"-g", "thin"}, &Options::plane_draw, 1, ""},
        {{"-g", "thick"}, &Options::plane_draw, 2, ""},
        {{"-a", "off"}, &Options::auto_refine, 0, ""},
        {{"-i", "2"}, &Options::initial_refine, 2, ""},
        {{"-d", "on"}, &Options::dumpMats, 1 | 2 | 4 | 16, ""},
        {{"-d", "MRL"}, &Options::dumpMats, 1 | 2, "case folded"},
        {{"-d", "m", "-d", "rl", "-d", "mzmt"}, &Options::dumpMats, 1 | 2 | 4, "bits add up"},
        {{"-d", "grids", "-d", "pre", "-d", "meshes"}, &Options::dumpMats, 8 | 16 | 32, ""},
        {{"-d", "a", "-d", "ls"}, &Options::dumpMats, 64 | 128, ""},
        {{"-d", "mrl", "-d", "off"}, &Options::dumpMats, 3, "off runs first, then mrl"},
        {{"-d", "off", "-d", "mrl"}, &Options::dumpMats, 0, "mrl runs first, then off clears it"},
        {{"-k", "text"}, &Options::kind, KIND_TEXT, "replaces the default matlab"},
        {{"-k", "both"}, &Options::kind, KIND_MATLAB | KIND_TEXT, ""},
        {{"-k", "text", "-k", "matlab"}, &Options::kind, KIND_TEXT, "first occurrence wins"},
        {{"-c", "50"}, &Options::max_iterations, 50, ""},
        {{"-e", "12"}, &Options::limit, 12, ""},
        {{"-e", "autox"}, &Options::limit, -1, "prefix auto"},
        {{"-D", "on"}, &Options::debug, 1, ""},
        {{"-r", "4"}, &Options::rom_order, 4, ""},
        {{"-M"}, &Options::rom_only, 1, ""},
        {{"-v"}, &Options::regurgitate, 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(join(c.args) + "  (" + c.why + ")");
        // No child process is used here, so a row that gather_opts rejects would end the whole
        // test program with status 1 instead of failing one row.
        Options o = parse(c.args);
        EXPECT_EQ(o.*(c.field), c.expected);
    }
}

TEST(Options, RealValuesNamesAndFiles)
{
    Options d = parse({});
    EXPECT_DOUBLE_EQ(d.tol, 0.001);
    EXPECT_DOUBLE_EQ(d.abs_tolerance, 0.01);
    EXPECT_DOUBLE_EQ(d.shell_radius, 0.87);
    EXPECT_FALSE(d.has_input_path);  // no file: the driver reads standard input
    EXPECT_TRUE(d.port_list.empty());
    EXPECT_EQ(d.suffix, "");

    // Mixes attached and separate values. The second -t is applied first and sets 7, then 1e-4
    // replaces it.
    Options o = parse({"-t", "1e-4", "-b0.5", "-R", "1.25", "-t", "7"});
    EXPECT_DOUBLE_EQ(o.tol, 1e-4);  // first occurrence wins
    EXPECT_DOUBLE_EQ(o.abs_tolerance, 0.5);
    EXPECT_DOUBLE_EQ(o.shell_radius, 1.25);

    // Suffix and port names are option values and get folded to lower case, while the file name
    // keeps its case. "P1" and "p1" therefore become the same name, and both entries stay in the
    // list.
    Options n = parse({"-S", "Run1", "-x", "P1", "-xOut", "-x", "p1", "My.INP"});
    EXPECT_EQ(n.suffix, "run1");
    // Because options are applied last first, plain appending would give the reverse order. The
    // names here are p1, out, p1, which reads the same both ways, so the order has to be kept in
    // mind when -x is changed.
    EXPECT_EQ(n.port_list, (std::vector<std::string>{"p1", "out", "p1"}));  // command-line order, repeats kept
    EXPECT_TRUE(n.has_input_path);
    EXPECT_EQ(n.input_path, "My.INP");

    // A lone "-" is recorded as a path, unlike an empty command line, which leaves has_input_path
    // false.
    Options s = parse({"-"});
    EXPECT_TRUE(s.has_input_path);
    EXPECT_EQ(s.input_path, "-");

    // The word after -v is left over as the input file.
    Options v = parse({"-v", "word"});  // a flag never takes the next argument
    EXPECT_EQ(v.regurgitate, 1);
    EXPECT_EQ(v.input_path, "word");
}

// The banner: header lines with the date in the 24-character calendar form, then the mode lines.
TEST(Options, BannerByMode)
{
    struct Case {
        std::vector<std::string> args;
        // Everything the banner prints after the header, down to the last newline.
        std::string mode_lines;
    };
    // The expansion order appears only with multipole products, so "-o 4" leaves no trace beside
    // "-m direct". LU prints its technique line alone. Picture mode replaces the solver lines even
    // when "-s ludecomp" is given, and its file names carry the lower-case suffix: "-S X" gives
    // vistrelfilex. The tolerance 1e-5 is printed with a two-digit exponent, as 1e-05.
    const Case cases[] = {
        {{}, "Solution technique: ITERATIVE\nMatrix vector product method: MULTIPOLE\n  Order of expansion: 2\n"
             "Preconditioner: ON\nError tolerance: 0.001\n"},
        {{"-m", "direct", "-p", "off", "-t", "1e-5", "-o", "4"},
         "Solution technique: ITERATIVE\nMatrix vector product method: DIRECT\nPreconditioner: OFF\n"
         "Error tolerance: 1e-05\n"},
        {{"-s", "ludecomp"}, "Solution technique: LUDECOMP\n"},
        {{"-f", "both", "-S", "X"},
         "\nKorvane visualization mode only.\n  Will produce files for vistrel program:\n"
         "    vistrelfilex and vistrelfilex_shadings\n    vistrelfile2x and vistrelfile2x_shadings\n\n"},
        {{"-f", "hierarchy", "-s", "ludecomp"},
         "\nKorvane visualization mode only.\n  Will produce files for vistrel program:\n\n"},
    };
    // A pattern is needed because the date changes with each run and the SuiteSparse line is free
    // apart from that word. The day is padded with a blank, as in "Jan  2", and the seconds range
    // leaves room for a leap second of 60.
    const std::regex head("Running Korvane " KORVANE_VERSION " \\(" KORVANE_DISTRIBUTION "\\)\n"
                          "[^\n]*SuiteSparse[^\n]*\n"
                          "  Date: (Mon|Tue|Wed|Thu|Fri|Sat|Sun) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
                          "[ 123][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9] [0-9]{4}\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(join(c.args));
        std::string banner;
        parse(c.args, &banner);
        // The match keeps iterators into banner, so banner must stay alive and unchanged until
        // m.length() has been read.
        std::smatch m;
        // match_continuous ties the match to the first character but lets text follow it. ASSERT
        // stops the test here, as without a match there is no header length to cut at.
        ASSERT_TRUE(std::regex_search(banner, m, head, std::regex_constants::match_continuous)) << banner;
        // Cutting off the header leaves the mode lines, which are compared exactly, so an extra or
        // missing line fails the row.
        EXPECT_EQ(banner.substr(m.length()), c.mode_lines);
    }
}
