// gather_opts: the command line of korvane, its usage text and the start-up banner.
//
// The command line is first split into pieces (letter + value, or a file name), each pushed at the front of the
// piece list, so the pieces are then interpreted in reverse command-line order. Options that assign a value
// therefore keep the first occurrence written on the command line; `-d off` and `-f off` clear only the bits of
// pieces written after them; `-x` names end up in command-line order because each is pushed at the front of
// `port_list` while the pieces run backwards.
#include "options.h"

#include <cctype>
#include <cstdarg>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "alloc.h"
#include "fatal.h"

namespace {

// One piece of the command line: an option letter with its value (empty for h, M, v), or a file name.
struct Piece {
    bool is_file = false;
    char letter = 0;
    std::string value;
};

// Letters that take a value, and letters that take none.
constexpr const char* kValueLetters = "smpolfgadrktbceiDxSR";
constexpr const char* kFlagLetters = "hMv";

// Copies an argument for the piece list; running out of memory here is the option allocator's failure.
std::string copy_arg(const char* text)
{
    try {
        return std::string(text);
    } catch (const std::bad_alloc&) {
        pmalloc_failed(static_cast<long>(std::strlen(text) + 1));
    }
}

// The usage text on `stream` (standard error for -h and every option error, standard output for --help).
void print_usage(std::FILE* stream, const char* prog)
{
    std::fprintf(stream, "Usage: %s [<input file>] [<Options>]\n", prog);
    std::fprintf(stream, "Korvane Version %s (%s)        see file default_opts for defaults\n", KORVANE_VERSION,
                 KORVANE_DISTRIBUTION);
    // The first part ends with a line end and one blank, which indents the "-i" line by its third blank.
    std::fprintf(stream,
                 " Options: (case insensitive arguments, n is an integer)\n"
                 "   -                           = read from stdin \n"
                 "   -s {ludecomp | iterative}   = Matrix solution method \n"
                 "   -m {direct | multi}         = Matrix-vector product method \n"
                 "   -p {on | off | loc | posdef = Preconditioner on or off. \n"
                 "        | cube | seg | diag      on, sparse, cube are equivalent.\n"
                 "        | shells                 loc and posdef are similar to release 1.5. \n"
                 "                                 seg and diag are similar to cube, but \n"
                 "                                 consume less memory and less time to factor.\n"
                 "                                 shells uses the current shell idea\n"
                 "   -o n                        = where n = order of multipole expansions \n"
                 "   -l {n | auto}               = where n = number of partitioning levels \n"
                 "                                   or  auto = choose automatically \n"
                 "   -f {off | simple | refined | both | hierarchy}\n"
                 "                               = type of vistrel file to make. Will exit \n"
                 "                                 after completion. simple and refined refer to \n"
                 "                                 the 3D geometry. hierarchy refers to the \n"
                 "                                 nonuniform ground planes (only one allowed).\n"
                 "   -g {off | on | thin | thick}= How to draw ground planes for -f option. \n"
                 "                                 off = draw outline only, on or thin = draw \n"
                 "                                 segments of plane as if infinitely thin, \n"
                 "                                 thick = draw completely (slower than thin).\n"
                 "   -a {on | off}               = automatically refine the structure as if \n"
                 "                                  doing multipole \n"
                 " ");
    std::fprintf(stream,
                 "  -i n                        = initially refine mesh to level n \n"
                 "   -d {on | off | MRL | MZMt   = dump certain matrices and vectors to files.\n"
                 "       | GRIDS | MESHES | pre    GRIDS and MESHES only dump in matlab format\n"
                 "       | a | m | rl | ls}    \n"
                 "   -k {matlab | text | both}   = kind of file to dump with -d\n"
                 "   -t tol                      = where tol = tolerance for iteration error\n"
                 "                                 with respect to each vector element.\n"
                 "   -b tol                      = where tol = tolerance with respect to max\n"
                 "                                 over all vector elements.\n"
                 "   -c n                        = where n = maximum number of iterations\n"
                 "   -e {n | auto}               = n = maximum # of filaments in a cube to be \n"
                 "                                   considered exact. auto = (order+1)^2.\n"
                 "   -D {on | off}               = debug information on or off. \n"
                 "   -x portname                 = compute only the column in the admittance \n"
                 "                                 due to this port. Multiple -x are allowed\n"
                 "   -S suffix                   = add this string to all output filenames\n"
                 "   -r order                    - desired order for reduced order model\n"
                 "   -M                          = compute reduced-order model and exit\n"
                 "   -R radius                   = radius factor for shell preconditioner.\n"
                 "                                 Actual radius = radius*multipole_cube_length\n"
                 "   -v                          = Regurgitate internal representation to stdout.\n"
                 "                                 Good for seeing what Korvane thinks it read.\n"
                 " ");
}

// The usage text on standard error, then exit status 1.
[[noreturn]] void usage(const char* prog)
{
    print_usage(stderr, prog);
    finish(1);
}

// An option error: the message on standard error, then the usage text.
[[noreturn]] void option_error(const char* prog, const char* fmt, ...) KORVANE_PRINTF(2, 3);
void option_error(const char* prog, const char* fmt, ...)
{
    std::va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stderr, fmt, ap);
    va_end(ap);
    usage(prog);
}

// True when `value` begins with the first `n` letters of `word` (the option words may be abbreviated down to
// that many letters, and anything may follow them).
bool begins(const std::string& value, const char* word, std::size_t n)
{
    return std::strncmp(value.c_str(), word, n) == 0;
}

// A whole decimal integer (surrounding blanks allowed, nothing else), within int range.
std::optional<int> parse_int(const std::string& text)
{
    const char* s = text.c_str();
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(s, &end, 10);
    if (end == s || errno == ERANGE || v < INT_MIN || v > INT_MAX) return std::nullopt;
    while (*end != '\0' && std::isspace(static_cast<unsigned char>(*end))) ++end;
    if (*end != '\0') return std::nullopt;
    return static_cast<int>(v);
}

// A whole finite floating-point number (surrounding blanks allowed, nothing else).
std::optional<double> parse_double(const std::string& text)
{
    const char* s = text.c_str();
    char* end = nullptr;
    errno = 0;
    double v = std::strtod(s, &end);
    if (end == s || !std::isfinite(v)) return std::nullopt;
    while (*end != '\0' && std::isspace(static_cast<unsigned char>(*end))) ++end;
    if (*end != '\0') return std::nullopt;
    return v;
}

void to_lower(std::string& s)
{
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

// ---- Long options -----------------------------------------------------------------------------------------
// The GNU-style options, taken out of the command line before the single-letter options are split, so that the
// single letters keep their meaning (`-h` still prints the usage on standard error with status 1). Any other
// argument that begins with "--" stays in the command line and is reported as the unknown option letter '-'.

void print_help(const char* prog)
{
    print_usage(stdout, prog);
    std::printf("\n"
                " Long options:\n"
                "   --help                      = print this text on standard output and exit\n"
                "   --version                   = print the version and exit\n"
                "   --touchstone                = also write Zc<suffix>.z<N>p: Touchstone 1.1, Z in ohms,\n"
                "                                 real and imaginary parts, ports in the order of Zc.mat rows\n"
                "   --touchstone-z0 R           = also write Zc<suffix>.s<N>p, S parameters referred to R ohms\n"
                "                                 (implies --touchstone)\n"
                "   --csv                       = also write Zc<suffix>.csv: one line per matrix entry,\n"
                "                                 f_Hz,row,col,row_port,col_port,re,im,R_ohm,L_H\n"
                " Every option and every file written: man korvane\n");
}

// A reference impedance: a finite number of ohms greater than 0.
double parse_z0(const char* prog, const char* text)
{
    auto z0 = parse_double(text);
    if (!z0 || *z0 <= 0) option_error(prog, "Bad reference impedance for --touchstone-z0: %s\n", text);
    return *z0;
}

// Handles --help and --version (print, exit 0) and records the result-file options in `o`; returns the other
// arguments, program name first, for the single-letter parser.
std::vector<char*> take_long_options(int argc, char** argv, const char* prog, Options& o)
{
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--help") == 0) {
            print_help(prog);
            finish(0);
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("korvane %s (%s)\n", KORVANE_VERSION, KORVANE_DISTRIBUTION);
            finish(0);
        }
    }
    std::vector<char*> rest;
    if (argc > 0) rest.push_back(argv[0]);
    constexpr const char* z0_key = "--touchstone-z0";
    const std::size_t z0_len = std::strlen(z0_key);
    for (int i = 1; i < argc; i++) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--touchstone") == 0) {
            o.touchstone = true;
        } else if (std::strcmp(arg, "--csv") == 0) {
            o.csv = true;
        } else if (std::strcmp(arg, z0_key) == 0) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "No more arguments ");
                option_error(prog, "for option %s\n", z0_key);
            }
            o.touchstone = true;
            o.touchstone_z0 = parse_z0(prog, argv[++i]);
        } else if (std::strncmp(arg, z0_key, z0_len) == 0 && arg[z0_len] == '=') {
            o.touchstone = true;
            o.touchstone_z0 = parse_z0(prog, arg + z0_len + 1);
        } else {
            rest.push_back(argv[i]);
        }
    }
    rest.push_back(nullptr);
    return rest;
}

// Splits the arguments after the program name into pieces, each pushed at the front of the list (returned here
// already in processing order, i.e. last argument first).
std::vector<Piece> split_command_line(int argc, char** argv, const char* prog)
{
    std::vector<Piece> pieces;  // in command-line order; reversed at the end
    for (int i = 1; i < argc; i++) {
        const char* arg = argv[i];
        Piece piece;
        if (arg[0] != '-' || arg[1] == '\0') {
            piece.is_file = true;
            piece.value = copy_arg(arg);
        } else {
            char letter = arg[1];
            if (std::strchr(kValueLetters, letter) != nullptr) {
                if (arg[2] != '\0') {
                    piece.value = copy_arg(arg + 2);
                } else if (i + 1 >= argc) {
                    std::fprintf(stderr, "No more arguments ");
                    option_error(prog, "for option %c\n", letter);
                } else if (argv[i + 1][0] == '-') {
                    std::fprintf(stderr, "Need an argument ");
                    option_error(prog, "for option %c\n", letter);
                } else {
                    piece.value = copy_arg(argv[++i]);
                }
            } else if (std::strchr(kFlagLetters, letter) != nullptr) {
                if (arg[2] != '\0') option_error(prog, "%s: option %c does not take an argument\n", prog, letter);
            } else {
                option_error(prog, "%s: Unknown option: %c\n", prog, letter);
            }
            piece.letter = letter;
        }
        pieces.push_back(std::move(piece));
    }
    return std::vector<Piece>(pieces.rbegin(), pieces.rend());
}

// Interprets one option piece (its value already folded to lower case) into `o`.
void apply_option(Options& o, char letter, std::string& value, const char* prog)
{
    const char* v = value.c_str();
    switch (letter) {
    case 's':
        if (begins(value, "ludecomp", 6)) o.soln_technique = LUDECOMP;
        else if (begins(value, "iterative", 4)) o.soln_technique = ITERATIVE;
        else option_error(prog, "Unknown soln technique: %s\n", v);
        break;
    case 'm':
        if (begins(value, "direct", 6)) o.mat_vect_prod = DIRECT;
        else if (begins(value, "multi", 5)) o.mat_vect_prod = MULTIPOLE;
        else option_error(prog, "Unknown matrix vector product technique: %s\n", v);
        break;
    case 'p':
        if (value == "on") o.precond = PRECOND_ON;
        else if (value == "off") o.precond = PRECOND_OFF;
        else if (begins(value, "loc", 3)) o.precond = PRECOND_LOC;
        else if (begins(value, "spa", 3) || begins(value, "cub", 3)) o.precond = PRECOND_SPARSE;
        else if (begins(value, "seg", 3)) o.precond = PRECOND_SEGMENT;
        else if (begins(value, "dia", 3)) o.precond = PRECOND_DIA;
        else if (begins(value, "pos", 3)) o.precond = PRECOND_POSDEF;
        else if (begins(value, "she", 3)) o.precond = PRECOND_SHELL;
        else option_error(prog, "Unknown preconditioner setting: %s\n", v);
        break;
    case 'o': {
        // A negative expansion order has no meaning for the multipole code.
        auto n = parse_int(value);
        if (!n || *n < 0) option_error(prog, "Unknown order: %s\n", v);
        o.order = *n;
        break;
    }
    case 'l': {
        if (begins(value, "auto", 4)) {
            o.level = -1;
        } else {
            auto n = parse_int(value);
            if (!n || *n < 0) option_error(prog, "Unknown level: %s\n", v);
            o.level = *n;
        }
        break;
    }
    case 'f':
        if (value == "off") o.makeQuorrelFile = 0;
        else if (value == "simple") o.makeQuorrelFile |= QUORREL_SIMPLE;
        else if (value == "refined") o.makeQuorrelFile |= QUORREL_REFINED;
        else if (value == "both") o.makeQuorrelFile |= QUORREL_SIMPLE | QUORREL_REFINED;
        else if (value == "hierarchy") o.makeQuorrelFile |= QUORREL_HIERARCHY;
        else option_error(prog, "Unknown makeQuorrelFile option: %s\n", v);
        break;
    case 'g':
        if (value == "off") o.plane_draw = 0;
        else if (value == "on" || value == "thin") o.plane_draw = 1;
        else if (value == "thick") o.plane_draw = 2;
        else option_error(prog, "Unknown ground plane draw setting: %s\n", v);
        break;
    case 'a':
        if (value == "on") o.auto_refine = 1;
        else if (value == "off") o.auto_refine = 0;
        else option_error(prog, "Unknown auto_refine setting: %s\n", v);
        break;
    case 'i': {
        auto n = parse_int(value);
        if (!n || *n < 0) option_error(prog, "Unknown initial refinement level: %s\n", v);
        o.initial_refine = *n;
        break;
    }
    case 'd':
        if (value == "on") o.dumpMats |= DUMP_M | DUMP_RL | DUMP_MZMT | DUMP_PRE;
        else if (value == "off") o.dumpMats = 0;
        else if (value == "mrl") o.dumpMats |= DUMP_M | DUMP_RL;
        else if (value == "m") o.dumpMats |= DUMP_M;
        else if (value == "rl") o.dumpMats |= DUMP_RL;
        else if (value == "mzmt") o.dumpMats |= DUMP_MZMT;
        else if (value == "grids") o.dumpMats |= DUMP_GRIDS;
        else if (value == "pre") o.dumpMats |= DUMP_PRE;
        else if (value == "meshes") o.dumpMats |= DUMP_MESHES;
        else if (value == "a") o.dumpMats |= DUMP_A;
        else if (value == "ls") o.dumpMats |= DUMP_LS;
        else option_error(prog, "Unknown dumpMats option: %s\n", v);
        break;
    case 'k':
        if (value == "matlab") o.kind = KIND_MATLAB;
        else if (value == "text") o.kind = KIND_TEXT;
        else if (value == "both") o.kind |= KIND_MATLAB | KIND_TEXT;
        else option_error(prog, "Unknown kind of dump option: %s\n", v);
        break;
    case 't': {
        auto x = parse_double(value);
        if (!x) option_error(prog, "Can't interpret tolerance: %s\n", v);
        o.tol = *x;
        break;
    }
    case 'b': {
        auto x = parse_double(value);
        if (!x) option_error(prog, "Can't interpret absolute tolerance: %s\n", v);
        o.abs_tolerance = *x;
        break;
    }
    case 'c': {
        // At least one iteration: the iteration histories are sized by this count.
        auto n = parse_int(value);
        if (!n || *n < 1) option_error(prog, "Can't interpret maximum number of iteration: %s\n", v);
        o.max_iterations = *n;
        break;
    }
    case 'e': {
        if (begins(value, "auto", 4)) {
            o.limit = -1;
        } else {
            auto n = parse_int(value);
            if (!n) option_error(prog, "Unknown limit: %s\n", v);
            if (*n < 1) option_error(prog, "Limit must be greater than 0\n");
            o.limit = *n;
        }
        break;
    }
    case 'D':
        if (value == "on") o.debug = 1;
        else if (value == "off") o.debug = 0;
        else option_error(prog, "Unknown debug setting: %s\n", v);
        break;
    case 'x':
        try {
            o.port_list.insert(o.port_list.begin(), value);
        } catch (const std::bad_alloc&) {
            pmalloc_failed(static_cast<long>(value.size() + 1));
        }
        break;
    case 'S':
        o.suffix = value;
        break;
    case 'r': {
        auto n = parse_int(value);
        if (!n) option_error(prog, "Unspecified order for reduced order model: %s\n", v);
        o.rom_order = *n;
        break;
    }
    case 'M':
        o.rom_only = 1;
        break;
    case 'R': {
        auto x = parse_double(value);
        if (!x) option_error(prog, "Can't interpret precond shell radius: %s\n", v);
        o.shell_radius = *x;
        break;
    }
    case 'v':
        o.regurgitate = 1;
        break;
    case 'h':
        usage(prog);
    default:
        option_error(prog, "Unknown option %c which has slipped past gather_opts\n", letter);
    }
}

// The start-up banner on standard output; picture mode and LU solution adjust the settings they imply.
void print_banner(Options& o)
{
    std::printf("Running Korvane %s (%s)\n", KORVANE_VERSION, KORVANE_DISTRIBUTION);
    std::printf("  Sparse LU factorizations use the SuiteSparse KLU package (T. A. Davis et al.)\n");
    std::time_t now = std::time(nullptr);
    std::printf("  Date: %s", std::ctime(&now));  // 24 characters and a line end

    if (o.makeQuorrelFile != 0) {
        std::printf("\nKorvane visualization mode only.\n");
        std::printf("  Will produce files for vistrel program:\n");
        const char* sfx = o.suffix.c_str();
        if (o.makeQuorrelFile & QUORREL_SIMPLE) std::printf("    vistrelfile%s and vistrelfile%s_shadings\n", sfx, sfx);
        if (o.makeQuorrelFile & QUORREL_REFINED)
            std::printf("    vistrelfile2%s and vistrelfile2%s_shadings\n", sfx, sfx);
        std::printf("\n");
        o.mat_vect_prod = DIRECT;
    } else if (o.soln_technique == ITERATIVE) {
        std::printf("Solution technique: ITERATIVE\n");
        if (o.mat_vect_prod == MULTIPOLE) {
            std::printf("Matrix vector product method: MULTIPOLE\n");
            std::printf("  Order of expansion: %d\n", o.order);
        } else {
            std::printf("Matrix vector product method: DIRECT\n");
        }
        std::printf(o.precond != 0 ? "Preconditioner: ON\n" : "Preconditioner: OFF\n");
        std::printf("Error tolerance: %lg\n", o.tol);
    } else {
        o.mat_vect_prod = DIRECT;
        o.precond = PRECOND_OFF;
        std::printf("Solution technique: LUDECOMP\n");
    }
}

}  // namespace

Options gather_opts(int argc, char** argv)
{
    const char* prog = argc > 0 && argv[0] != nullptr ? argv[0] : "korvane";

    Options o;
    std::vector<char*> args = take_long_options(argc, argv, prog, o);
    std::vector<Piece> pieces = split_command_line(static_cast<int>(args.size()) - 1, args.data(), prog);
    for (Piece& piece : pieces) {
        if (piece.is_file) {
            if (o.has_input_path)
                option_error(prog, "Two files specified: %s and %s. Specify only one.\n", o.input_path.c_str(),
                             piece.value.c_str());
            o.has_input_path = true;
            o.input_path = piece.value;  // file names keep their case
        } else {
            to_lower(piece.value);
            apply_option(o, piece.letter, piece.value, prog);
        }
    }
    print_banner(o);
    return o;
}
