// Options: the parsed command line of korvane (one per run), filled once by `gather_opts` and read by every later
// stage through the Problem.
#pragma once

#include <optional>
#include <string>
#include <vector>

// Values of `soln_technique`.
enum SolnTechnique : int { LUDECOMP = 0, ITERATIVE = 1 };
// Values of `mat_vect_prod`.
enum MatVectProd : int { DIRECT = 0, MULTIPOLE = 1 };
// Values of `precond` (-p).
enum PrecondSetting : int {
    PRECOND_OFF = 0, PRECOND_ON = 1, PRECOND_LOC = 2, PRECOND_SPARSE = 3, PRECOND_DIA = 4, PRECOND_SEGMENT = 6,
    PRECOND_POSDEF = 7, PRECOND_SHELL = 9
};
// Bits of `makeQuorrelFile`.
enum QuorrelBits : int { QUORREL_SIMPLE = 1, QUORREL_REFINED = 2, QUORREL_HIERARCHY = 4 };
// Bits of `dumpMats`.
enum DumpBits : int {
    DUMP_M = 1, DUMP_RL = 2, DUMP_MZMT = 4, DUMP_GRIDS = 8, DUMP_PRE = 16, DUMP_MESHES = 32, DUMP_A = 64, DUMP_LS = 128
};
// Bits of `kind`.
enum DumpKindBits : int { KIND_MATLAB = 1, KIND_TEXT = 2 };

struct Options {
    int soln_technique = ITERATIVE;  // -s
    int mat_vect_prod = MULTIPOLE;   // -m
    int precond = PRECOND_ON;        // -p (PrecondSetting)
    int order = 2;                   // -o multipole expansion order
    int level = -1;                  // -l partitioning levels, -1 = auto
    int makeQuorrelFile = 0;         // -f bit set
    int plane_draw = 0;              // -g: 0 outline, 1 thin, 2 thick
    int auto_refine = 1;             // -a
    int initial_refine = 0;          // -i
    int dumpMats = 0;                // -d bit set
    int rom_order = -1;              // -r
    int rom_only = 0;                // -M
    int kind = KIND_MATLAB;          // -k bit set
    double tol = 0.001;              // -t relative iteration tolerance
    double abs_tolerance = 0.01;     // -b absolute iteration tolerance
    int max_iterations = 200;        // -c
    int limit = -1;                  // -e maximum filaments per cube treated exactly, -1 = auto
    int debug = 0;                   // -D
    std::vector<std::string> port_list;  // -x, in command-line order (lower case)
    std::string suffix;              // -S (lower case)
    double shell_radius = 0.87;      // -R
    int regurgitate = 0;             // -v
    bool has_input_path = false;     // an input file name (or "-") was given
    std::string input_path;          // "-" for standard input
    // Long options: result files written beside Zc.mat from the same numbers.
    bool touchstone = false;             // --touchstone: Zc<suffix>.z<N>p
    std::optional<double> touchstone_z0; // --touchstone-z0 R: also Zc<suffix>.s<N>p, reference R ohms (> 0)
    bool csv = false;                    // --csv: Zc<suffix>.csv
};

// Parses the command line into Options and prints the banner; every error prints its message and the usage
// text on standard error and exits with status 1. The long options --help and --version print on standard
// output and exit with status 0 before anything else is read; --touchstone, --touchstone-z0 R (or
// --touchstone-z0=R) and --csv may stand anywhere among the single-letter options.
Options gather_opts(int argc, char** argv);
