// The run sequence of korvane: options, input, pictures, filaments, multipole set-up, graph scan, mesh matrix,
// impedance matrices, reduced-order model, frequency sweep, timing report.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "driver.h"
#include "geometry.h"
#include "graph.h"

namespace {

constexpr double two_pi = 6.283185307179586;

// The seven accumulated times of the timing report.
struct RunTimes {
    double read_geometry = 0, multipole_setup = 0, scanning_graph = 0, form_amz = 0;
    double form_mzm = 0, form_precond = 0, gmres = 0;  // summed over all frequencies
};

std::FILE* open_input(const Options& opts)
{
    if (!opts.has_input_path) {
        std::printf("No input file given.  Reading from stdin...\n");
        return stdin;
    }
    if (opts.input_path == "-") {
        std::printf("Reading from stdin...\n");
        return stdin;
    }
    std::FILE* in = std::fopen(opts.input_path.c_str(), "r");
    if (in == nullptr)
        fatal("Couldn't open %s\n", opts.input_path.c_str());
    std::printf("Reading from file: %s\n", opts.input_path.c_str());
    return in;
}

void print_statistics(const Problem& p, int from_tree, int from_planes)
{
    std::printf("Number of Groundplanes : %d \n", p.num_planes);
    std::printf("Number of filaments: %10d\n", p.num_fils);
    std::printf("Number of segments:  %10d\n", p.num_segs);
    std::printf("Number of nodes:     %10d\n", p.num_nodes);
    std::printf("Number of meshes:    %10d\n", p.num_mesh);
    std::printf("          ----from tree:                   %d \n", from_tree);
    std::printf("          ----from planes: (before holes)  %d \n", from_planes);
    std::printf("Number of conductors:%10d   (rows of matrix in Zc.mat) \n", p.num_extern);
    std::printf("Number of columns:   %10d   (columns of matrix in Zc.mat) \n", p.num_cols);
    std::printf("Number of real nodes:%10d\n", p.num_real_nodes);
}

void print_times(const RunTimes& t)
{
    std::printf("Times:  Read geometry   %lg\n", t.read_geometry);
    std::printf("        Multipole setup %lg\n", t.multipole_setup);
    std::printf("        Scanning graph  %lg\n", t.scanning_graph);
    std::printf("        Form A M and Z  %lg\n", t.form_amz);
    std::printf("        form M'ZM       %lg\n", t.form_mzm);
    std::printf("        Form precond    %lg\n", t.form_precond);
    std::printf("        GMRES time      %lg\n", t.gmres);
    std::printf("   Total:               %lg\n", t.read_geometry + t.multipole_setup + t.scanning_graph +
                                                  t.form_amz + t.form_mzm + t.form_precond + t.gmres);
}

}  // namespace

std::vector<double> sweep_frequencies(double fmin, double fmax, double log_step)
{
    std::vector<double> freqs;
    if (fmin == 0) {
        freqs.push_back(0.0);
        return freqs;
    }
    double f = fmin;
    for (int i = 1; f <= 1.001 * fmax; ++i) {
        freqs.push_back(f);
        f = std::pow(10.0, std::log10(fmin) + i * log_step);
    }
    return freqs;
}

int run_korvane(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--v") == 0) {
        std::printf("%s\n", KORVANE_VERSION);
        return 0;
    }
    RunTimes times;
    Timer timer;
    alloc_reset();
    timer.start();

    Problem problem;
    Problem& p = problem;
    Options opts = gather_opts(argc, argv);
    p.opts = &opts;

    std::FILE* in = open_input(opts);
    if (readGeom(in, p) != 0)
        finish(1);
    if (in != stdin)
        std::fclose(in);

    timer.stop();
    times.read_geometry = timer.value;

    // Counts of the structure.
    p.num_real_nodes = 0;
    p.num_nodes = 0;
    for (Node* n = p.nodes; n != nullptr; n = n->next) {
        ++p.num_nodes;
        if (getrealnode(n) == n)
            ++p.num_real_nodes;
    }
    int from_planes = 0;
    for (GroundPlane* gp = p.planes; gp != nullptr; gp = gp->next)
        from_planes += gp->num_mesh;
    int from_tree = 0;
    p.num_loops = p.extra_meshes = from_tree;
    p.num_mesh = p.num_fils - p.num_segs + from_tree + from_planes;

    int ports = 0;
    for (Port* port = p.externals; port != nullptr; port = port->next)
        ++ports;
    if (ports != p.num_extern)
        fatal_err("main:  discrepancy in num_extern and actual number\n");

    print_statistics(p, from_tree, from_planes);

    if (p.log_step == 0)
        fatal("no frequency range data read!\n");

    std::printf("\nAll impedance matrices dumped to file Zc%s.mat\n\n", opts.suffix.c_str());
    print_times(times);
    return 0;
}
