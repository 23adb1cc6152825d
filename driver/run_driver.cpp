// The run sequence of korvane: options, input, pictures, filaments, multipole set-up, graph scan, mesh matrix,
// impedance matrices, reduced-order model, frequency sweep, timing report.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <algorithm>
#include <memory>

#include "driver.h"
#include "dumps.h"
#include "geometry.h"
#include "graph.h"
#include "impedance.h"
#include "input_advice.h"
#include "multipole.h"
#include "network_files.h"
#include "nonuniform.h"
#include "parallel.h"
#include "product_gather.h"
#include "rom.h"
#include "solve.h"
#include "sweep_part.h"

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

namespace {

// The vectors and workspaces of one port solve. Several exist when the ports of a frequency are solved at once;
// each is used by one solve at a time and kept for the whole sweep.
struct PortSolver {
    std::vector<cx> b, x;         // right-hand side and solution (num_mesh each)
    std::vector<cx> work;         // the local-inversion preconditioner's work vector (num_mesh)
    GmresWorkspace gmres_ws;      // kept for every port and frequency
    SparseSolveWork sparse;       // KLU's solve workspace (sparse LU and the sparse-matrix preconditioner)
};

// Everything the sweep needs besides the Problem.
struct SweepState {
    bool sparse = false;          // zero-frequency sparse LU path
    std::vector<PortSolver> solvers;  // [0] for every serial solve; one per port solved at once (port_slots)
    Dense<double> resids, resid_real, resid_imag;  // per-column iteration histories (num_cols x max_iterations)
    std::vector<double> niters;   // per column, index of the last completed iteration
    OutFile result, ycond, rhs;
    NetworkFiles network;         // Touchstone and CSV files beside the result file (--touchstone, --csv)
    int port_slots = 1;           // ports solved at once (1: one after the other), fixed before the sweep
    bool keep_mlmt = false;       // M L Mt formed once for all frequencies of the run
    bool part = false;            // --freq-index: a part of the sweep, with its part record
    std::vector<PartFrequency> part_freqs;  // Y of every frequency run, for the part record
    PrecondChoice precond;        // kind and variant, fixed after the inductance fill
    PrecondWork precond_work;     // rows of P and the build's work arrays, kept for the run
    std::unique_ptr<MultipoleSystem> multi;  // the cube hierarchy, built for every method (SetupMulti)
    bool multipole_products = false;  // GMRES products through compute_psi (-s iterative -m multi)
    double omega = 0;                 // angular frequency of the current sweep point
};

// Every -s/-m/-p combination runs; only an unknown solution kind stops here.
void check_solution_technique(const Options& opts)
{
    if (opts.soln_technique != LUDECOMP && opts.soln_technique != ITERATIVE)
        fatal_err("Internal error: Unknown type of soln_technique: %d\n", opts.soln_technique);
}

// Chooses the preconditioner once, after R and L are filled (kind 0 none, 2 local inversion, 3 sparse matrix,
// whose matrix is created here).
void select_preconditioner(Problem& p, SweepState& st)
{
    int err = 0;
    if (!precond_select(p, st.precond, err))
        fatal_err("Couldn't create sparse matrix, err %d\n", err);
    if (st.precond.posdef_ignored)
        std::fprintf(stderr, "Warning: -pposdef not supported with direct matrix\n"
                             " vector products.  POSDEF option ignored.\n");
}

// The report lines of a build: the block times of the cube-based builds (`rep`, when given), the build time
// with the sparse matrix's figures (zeros for the local inversion), and with -D the local matrix cost.
void report_build(const Problem& p, const PrecondReport* rep, double seconds, const SparseMatrix* s)
{
    if (rep != nullptr)
        std::printf("Block A runtime=%g, block B runtime=%g\n", rep->block_a, rep->block_b);
    std::printf("\nPrecond build time %g, matsize %u, nonzero %u recalls %u\n", seconds,
                static_cast<unsigned>(s ? sparse_order(*s) : 0), static_cast<unsigned>(s ? sparse_entry_count(*s) : 0),
                static_cast<unsigned>(s ? sparse_recalls(*s) : 0));
    if (rep != nullptr && p.opts->debug)
        std::printf("Actual PrecCost: %lg, aver_mat:%lg\n", rep->cost, rep->average_matrix());
}

// The messages of the build statuses that end the run.
[[noreturn]] void precond_failure(int status, const PrecondReport& rep)
{
    switch (status) {
    case PRECOND_MESH_WITHOUT_ROW:
        fatal_err("Hey, mesh %d is never included in any cube??\n", rep.mesh);
    case PRECOND_MESHES_UNCOVERED:
        for (int m : rep.uncovered)
            std::fprintf(stderr, "Internal Err: mesh %d not used in Preconditioner\n", m);
        finish(1);
    case PRECOND_NO_CUBE:
        fatal_err("Hey, why isn't there a cube for this charge?\n");
    case PRECOND_CHARGE_NOT_IN_CUBE:
        fatal_err("Hey, why isn't the charge in the cube?\n");
    case PRECOND_BAD_VARIANT:
        fatal_err("What kind of precondtioner?\n");
    case PRECOND_LS_WRITE:
        fatal("Couldn't write the Ls file\n");
    default:
        fatal_err("Internal error: the preconditioner could not be built (status %d)\n", status);
    }
}

// Forms the local-inversion preconditioner P of one frequency.
void form_local_preconditioner(Problem& p, SweepState& st, double omega)
{
    const Options& opts = *p.opts;
    std::printf("Forming local inversion preconditioner.\n");
    if (opts.mat_vect_prod != MULTIPOLE && opts.mat_vect_prod != DIRECT)
        fatal("Internal error: mat_vect_prod == %d\n", opts.mat_vect_prod);
    Timer build;
    build.start();
    PrecondReport rep;
    const bool multipole = opts.mat_vect_prod == MULTIPOLE;
    const int status = multipole ? build_local_precond(p, *st.multi, st.precond.variant, omega, st.precond_work, rep)
                                 : build_local_precond_direct(p, *st.multi, st.precond_work, rep);
    build.stop();
    if (status != PRECOND_BUILD_OK)
        precond_failure(status, rep);
    if (rep.singular > 0)
        warn_err("Warning: %d local preconditioner matrices were singular; their meshes took rows elsewhere.\n",
                 rep.singular);
    if (multipole)
        report_build(p, &rep, build.value, nullptr);
    if (opts.dumpMats & DUMP_PRE) {
        std::printf("Dumping Preconditioner...\n");
        const std::string name = "Pre" + opts.suffix + ".mat";
        std::FILE* fp = std::fopen(name.c_str(), "wb");
        if (fp == nullptr)
            fatal("Couldn't open Pre\n");
        OutFile file(fp);
        if (!write_precond_matrix(fp, p))
            fatal("Couldn't write %s\n", name.c_str());
        close_checked(file, name);
        std::printf("Done\n");
    }
}

// Forms and factors the sparse-matrix preconditioner of one frequency.
void form_sparse_preconditioner(Problem& p, SweepState& st, double omega, bool first_frequency)
{
    const Options& opts = *p.opts;
    SparseMatrix& s = *p.sparse_matrix;
    const int variant = st.precond.variant;
    std::printf("Forming sparse matrix preconditioner.\n");
    Timer build;
    build.start();
    PrecondReport rep;
    if (variant == PRECOND_CUBE || variant == PRECOND_SHELLS) {
        OutFile ls;
        const std::string ls_name = "Ls" + opts.suffix + ".mat";
        if (opts.dumpMats & DUMP_LS) {
            ls.reset(std::fopen(ls_name.c_str(), "w"));
            if (!ls)
                fatal("Couldn't open file\n");
        }
        const int status = fill_cube_precond(p, *st.multi, s, variant, omega, opts.shell_radius, ls.get(), rep);
        if (status != PRECOND_BUILD_OK)
            precond_failure(status, rep);
        if (ls)
            close_checked(ls, ls_name);
    } else if (variant == PRECOND_DIAG || variant == PRECOND_SEG) {
        const int filled = st.multipole_products ? fill_sparse_precond_blocks(p, *st.multi, s, variant, omega)
                                                 : fill_sparse_precond(p, s, variant, omega);
        if (filled == SPARSE_CHARGE_NOT_IN_CUBE)
            fatal_err("fill_bySegment: Hey, charge isn't in cube!\n");
        if (filled != SPARSE_OK)
            fatal_err("Internal error: the sparse preconditioner could not be filled\n");
    } else {
        fatal("Unknown Sparse Preconditioner\n");
    }
    build.stop();
    report_build(p, variant == PRECOND_CUBE || variant == PRECOND_SHELLS ? &rep : nullptr, build.value, &s);
    if (opts.dumpMats & DUMP_PRE) {
        if (!sparse_save(s, "Pre" + opts.suffix + ".mat", "Precond"))
            std::fprintf(stderr, "saving sparse matrix failed\n");
    }
    if (first_frequency && opts.debug)
        std::printf("Number of nonzeros before factoring: %d\n", sparse_entry_count(s));
    Timer factor;
    factor.start();
    int status = sparse_factor_tol(s, 0.001);
    factor.stop();
    if (status != 0)
        fatal_err("Error on factor: %d\n", status);
    if (first_frequency) {
        std::printf("Reorder and factor time %g\n", factor.value);
        std::fflush(stdout);
        if (opts.debug)
            std::printf("Number of fill-ins after factoring: %d\n", sparse_fill_ins(s));
    }
}

// Factors the mesh system of one frequency (dense or sparse LU).
void prepare_solver(Problem& p, SweepState& st, double omega, bool first_frequency)
{
    const Options& opts = *p.opts;
    if (opts.soln_technique == ITERATIVE) {
        if (p.precond_kind == 2)
            form_local_preconditioner(p, st, omega);
        else if (p.precond_kind == 3)
            form_sparse_preconditioner(p, st, omega, first_frequency);
        return;
    }
    if (st.sparse) {
        int err = 0;
        SparseMatrix* s = p.sparse_matrix;
        if (s == nullptr) {
            s = sparse_create_for(p, p.num_mesh, false, err);
            if (s == nullptr)
                fatal_err("Couldn't create sparse matrix, err %d\n", err);
        } else {
            sparse_clear(*s);
        }
        std::printf("Filling sparse version M R Mt...");
        if (sparse_fill_MRMt(p, *s) != SPARSE_OK)
            fatal_err("Indexing into matrix MRMt out of bounds\n");
        if (opts.dumpMats & DUMP_MZMT) {
            std::printf("saving sparse MZMt to MZMt.mat...\n");
            if (!sparse_save(*s, "MZMt" + opts.suffix + ".mat", "MZMt"))
                std::fprintf(stderr, "saving sparse matrix failed\n");
        }
        if (opts.debug)
            std::printf("Number of nonzeros before factoring: %d\n", sparse_entry_count(*s));
        std::printf("Factoring the sparse matrix...\n");
        int status = sparse_factor_tol(*s, 0.001);
        if (status != 0)
            fatal_err("Error on factor: %d\n", status);
        std::printf("Done factoring.\n");
        if (opts.debug)
            std::printf("Number of fill-ins after factoring: %d\n", sparse_fill_ins(*s));
    } else {
        std::printf("Performing LU Decomposition...\n");
        ludecomp(p.MZMt, p.num_mesh);
        std::printf("Done.\n");
    }
}

// A sparse solve that failed inside a port's solve: thrown out of GMRES's product so that the port's text up to
// that point is kept and the failure is reported in port order ("Error on sparse solve\n").
struct SparseSolveFailed {};

// v ← P·v (local inversion, kind 2) or v ← S⁻¹·v (sparse-matrix preconditioner, kind 3); other kinds leave v.
// The solver's own work vector and KLU workspace, so that solves of several ports may run at once.
void precondition_in_place(const Problem& p, PortSolver& solver, std::vector<cx>& v)
{
    if (p.precond_kind == 2) {
        precond_apply(p, v, solver.work);
        std::copy(solver.work.begin(), solver.work.end(), v.begin());
    }
    if (p.precond_kind == 3 && sparse_solve(*p.sparse_matrix, solver.sparse, v, v) != SPARSE_OK)
        throw SparseSolveFailed{};
}

// Solves the mesh system for the right-hand side solver.b into solver.x (zeros on entry), printing the solve's
// text on `out`. Reads the shared factors, MZMt and preconditioner only; writes the solver and row `column` of
// the iteration histories. With `gather`, the direct products are made together with those of the other ports
// solved at once. Returns false when a sparse solve failed (the caller reports it).
bool solve_port(Problem& p, SweepState& st, PortSolver& solver, int column, std::FILE* out,
                ProductGather* gather = nullptr)
{
    const Options& opts = *p.opts;
    try {
        if (opts.soln_technique == ITERATIVE) {
            std::fprintf(out, "Calling gmres...\n");
            const int n = p.num_mesh;
            // out = Z_m·P·in, with `in` replaced by P·in (local inversion) or S⁻¹·in (sparse-matrix
            // preconditioner); compute_psi applies the preconditioner itself (its work vectors are the hierarchy's,
            // so the multipole product is never run by two solves at once).
            MatVec multipole = [&p, &st, n](std::vector<cx>& y, std::vector<cx>& in) {
                compute_psi(y, *st.multi, in, n, p.charges, st.omega, p.R, p);
            };
            MatVec direct = [&p, &solver, gather, n](std::vector<cx>& y, std::vector<cx>& in) {
                precondition_in_place(p, solver, in);
                if (gather != nullptr)
                    gather->multiply(in.data(), y.data());
                else
                    dense_product(p.MZMt, in.data(), y.data(), n);
            };
            GmresHistory hist{&st.resids, &st.resid_real, &st.resid_imag, &st.niters};
            gmres(solver.b, solver.x, gmres_inner, st.multipole_products ? multipole : direct, n,
                  std::min(opts.max_iterations, n + 2), opts.tol, opts.abs_tolerance, opts.debug != 0,
                  solver.gmres_ws, &hist, column, out);
            // GMRES solved for the preconditioned variable y; the mesh currents are x = P·y or x = S⁻¹·y.
            precondition_in_place(p, solver, solver.x);
        } else if (st.sparse) {
            if (sparse_solve(*p.sparse_matrix, solver.sparse, solver.b, solver.x) != SPARSE_OK)
                return false;
        } else {
            lu_solve(p.MZMt, solver.x, solver.b, p.num_mesh);
        }
    } catch (const SparseSolveFailed&) {
        return false;
    }
    return true;
}

// The right-hand side of one port: zeros with the port's mesh signs, and a zero initial guess.
void set_up_port(const Port& port, PortSolver& solver)
{
    std::fill(solver.b.begin(), solver.b.end(), cx(0, 0));
    std::fill(solver.x.begin(), solver.x.end(), cx(0, 0));
    set_port_rhs(port, solver.b);
}

// What precedes a port's solve in the output: its line and, with -d, its right-hand side record (solve k).
void begin_port(Problem& p, SweepState& st, const Port& port, const PortSolver& solver, int i, int k)
{
    std::printf("conductor %d from node %s\n", k, port.source->node[0]->name.c_str());
    if (p.opts->dumpMats != 0 && st.rhs)
        write_rhs_record(st.rhs.get(), i, k, solver.b, p.num_mesh);
}

// What follows a port's solve: the failure report, or the current dump, the admittance column and under -D the
// Ytemp file.
void end_port(Problem& p, const Port& port, const PortSolver& solver, bool solved, int i)
{
    const Options& opts = *p.opts;
    if (!solved)
        fatal_err("Error on sparse solve\n");
    if (opts.dumpMats & DUMP_GRIDS)
        dump_currents(p, solver.x, port.index, i);
    store_y_column(p, port, solver.x);
    if (opts.debug)
        write_ytemp_file(p, i);
}

// A port solve's text, kept in memory while other ports are solved at the same time.
struct PortText {
    char* text = nullptr;
    std::size_t size = 0;
    PortText() = default;
    PortText(const PortText&) = delete;
    PortText& operator=(const PortText&) = delete;
    ~PortText() { std::free(text); }
};

// Solves ports[first, first + count) at the same time, one solver each (count > 1), then writes each one's
// output and records in port order exactly as the one-at-a-time loop does. With the direct product the solves
// gather their products (ProductGather), each made on all threads in one pass over MZMt, and the rest of each
// solve (preconditioner, orthogonalisation) runs on its own thread. Otherwise each solve gets an equal share of
// the threads for its kernels. Both use nested parallel regions: the dense product and the BLAS calls read the
// count of the thread that calls them.
void solve_ports_at_once(Problem& p, SweepState& st, const std::vector<Port*>& ports, int first, int count, int i)
{
    const int threads = omp_get_max_threads();
    const bool gathered = p.opts->soln_technique == ITERATIVE && !st.multipole_products;
    const int inner = gathered ? 1 : std::max(1, threads / count);
    std::unique_ptr<ProductGather> gather;
    if (gathered)
        gather = std::make_unique<ProductGather>(count, [&p, threads](std::span<const cx* const> in,
                                                                       std::span<cx* const> out) {
            omp_set_num_threads(threads);
            dense_product_many(p.MZMt, in, out, p.num_mesh);
            omp_set_num_threads(1);
        });
    std::vector<PortText> texts(static_cast<std::size_t>(count));
    std::vector<char> solved(static_cast<std::size_t>(count), 0), buffered(static_cast<std::size_t>(count), 0);
    const int saved_levels = omp_get_max_active_levels();
    if (threads > 1)
        omp_set_max_active_levels(std::max(saved_levels, 2));
#pragma omp parallel for schedule(static, 1) num_threads(count)
    for (int j = 0; j < count; ++j) {
        // The members wait for each other at every product, so they gather only when each has a thread of its own
        // (the runtime may give a smaller team: OMP_THREAD_LIMIT, OMP_DYNAMIC); otherwise each makes its own.
        ProductGather* together = omp_get_num_threads() == count ? gather.get() : nullptr;
        GatherMember member(together);  // every member leaves, whatever ends its solve
        omp_set_num_threads(inner);
        PortSolver& solver = st.solvers[static_cast<std::size_t>(j)];
        PortText& t = texts[static_cast<std::size_t>(j)];
        set_up_port(*ports[static_cast<std::size_t>(first + j)], solver);
        std::FILE* out = open_memstream(&t.text, &t.size);
        if (out == nullptr)
            continue;
        buffered[static_cast<std::size_t>(j)] = 1;
        solved[static_cast<std::size_t>(j)] = solve_port(p, st, solver, first + j, out, together) ? 1 : 0;
        if (std::fclose(out) != 0)
            buffered[static_cast<std::size_t>(j)] = 0;
    }
    omp_set_max_active_levels(saved_levels);
    for (int j = 0; j < count; ++j) {
        const Port& port = *ports[static_cast<std::size_t>(first + j)];
        const PortSolver& solver = st.solvers[static_cast<std::size_t>(j)];
        begin_port(p, st, port, solver, i, first + j);
        if (!buffered[static_cast<std::size_t>(j)])
            fatal("no space \n");  // the solve's text could not be kept
        const PortText& t = texts[static_cast<std::size_t>(j)];
        std::fwrite(t.text, 1, t.size, stdout);
        end_port(p, port, solver, solved[static_cast<std::size_t>(j)] != 0, i);
    }
}

// The vectors of one port solver (num_mesh each, counted); its workspaces grow in the first solve.
void allocate_solver(const Problem& p, PortSolver& solver)
{
    solver.b = alloc_vector<cx>(p.num_mesh, IND, KSITE("induct"));
    solver.x = alloc_vector<cx>(p.num_mesh, IND, KSITE("induct"));
    solver.work = alloc_vector<cx>(p.num_mesh, IND, KSITE("induct"));
}

// How many ports of a frequency are solved at once: one with one thread or one column, and with the multipole
// product (its work vectors belong to the hierarchy and the product is threaded over cubes instead); otherwise up
// to one per thread, as many as fit beside what the run holds and `reserved` bytes it will take (M L Mt kept),
// when each holds the most a solve can take (GMRES at its iteration limit). One solve fits wherever the
// one-at-a-time run fits.
int choose_port_slots(const Problem& p, const SweepState& st, double reserved)
{
    const int threads = omp_get_max_threads();
    if (threads <= 1 || p.num_cols <= 1 || st.multipole_products)
        return 1;
    const double per_solve = port_solver_bytes(p, *p.opts, st.sparse || p.precond_kind == 3);
    const double room =
        0.8 * static_cast<double>(physical_memory_bytes()) - static_cast<double>(memcount) - reserved;
    const double fit = per_solve > 0 ? std::floor(room / per_solve) : static_cast<double>(threads);
    return static_cast<int>(std::clamp(fit, 1.0, static_cast<double>(std::min(threads, p.num_cols))));
}

// One frequency of the sweep: form and factor the mesh system, solve every selected port, write the block.
void run_frequency(Problem& p, SweepState& st, RunTimes& times, double f, int i)
{
    const Options& opts = *p.opts;
    const double omega = two_pi * f;
    Timer timer, whole;
    whole.start();
    std::printf("Frequency = %lg\n", f);
    timer.start();
    st.omega = omega;
    if (f != p.fmin) {
        update_superconductors(p, omega);
        update_multipole_self_terms(*st.multi);
    }
    if (!st.sparse && !st.multipole_products) {
        std::printf("multiplying M*(R + jL)*transpose(M)\n");
        if (st.keep_mlmt && p.MLMt.empty())
            keep_MLMt(p);
        form_MZMt(p);
        if (i == 0 && (opts.dumpMats & DUMP_MZMT))
            write_mzmt_dumps(p);
        std::printf("putting in frequency \n");
        put_in_frequency(p, omega);
    }
    timer.stop();
    times.form_mzm += timer.value;

    timer.start();
    prepare_solver(p, st, omega, i == 0);
    timer.stop();
    times.form_precond += timer.value;
    if (opts.debug)
        std::printf("Time spent on forming Precond: %lg\n", timer.value);

    timer.start();
    std::vector<Port*> ports;  // the selected ports in solve order
    for (Port* port = p.externals; port != nullptr; port = port->next)
        if (port->y_column != -1)
            ports.push_back(port);
    const int k = static_cast<int>(ports.size());
    for (int first = 0; first < k;) {
        const int count = std::min(st.port_slots, k - first);
        if (count > 1) {
            solve_ports_at_once(p, st, ports, first, count, i);
        } else {
            // One at a time: the text goes straight to standard output, so progress shows while the solve runs.
            const Port& port = *ports[static_cast<std::size_t>(first)];
            PortSolver& solver = st.solvers.front();
            set_up_port(port, solver);
            begin_port(p, st, port, solver, i, first);
            const bool solved = solve_port(p, st, solver, first, stdout);
            end_port(p, port, solver, solved, i);
        }
        first += count;
    }
    timer.stop();
    times.gmres += timer.value;
    if (k != p.num_cols)
        fatal_err("Huh?  columns calculated = %d  and num extern = %d\n", k, p.num_cols);

    if (opts.debug && st.ycond)
        write_ycond_records(st.ycond.get(), p, i,
                            IterationHistory{st.resids, st.resid_real, st.resid_imag, st.niters,
                                             static_cast<int>(st.resids.front().size())});
    if (st.part)
        st.part_freqs.push_back({i, f, p.Y});
    if (p.num_extern == p.num_cols)
        cx_invert(p.Y, p.num_extern);
    require_finite_block(p, f);
    write_frequency_matrix(st.result.get(), p, f);
    write_network_frequency(st.network, p, f);
    whole.stop();
    if (opts.regurgitate)
        std::printf("Time for frequency %lg: %lg s\n", f, whole.value);
}

// The reduced-order model of -r: port matrices B and C, block Arnoldi with the dense M L M^t (the zero-frequency
// sparse path forms no dense matrix and gives a model of order 0), the Matlab script under -D, the SPICE
// subcircuit always; with -M the run ends here.
// Returns false when the file could not be opened (it is then skipped).
bool write_model_file(const std::string& name, const std::function<void(std::FILE*)>& write)
{
    std::FILE* fp = std::fopen(name.c_str(), "w");
    if (fp == nullptr) {
        std::fprintf(stderr, "No open fROM\n");
        return false;
    }
    write(fp);
    OutFile file(fp);
    close_checked(file, name);
    return true;
}

void make_reduced_model(Problem& p, SweepState& st)
{
    const Options& opts = *p.opts;
    Dense<double> B, C;
    RomStatus status = build_port_matrices(p, B, C);
    if (!status.ok())
        rom_fatal(status);
    RomModel rom;  // order 0 unless reduced below
    rom.m = rom.p = p.num_extern;
    if (st.multipole_products) {
        status = ArnoldiROM(B, C, p, opts.rom_order, multipole_rom_multiply(*st.multi, p), rom);
        if (!status.ok())
            rom_fatal(status);
    } else if (!p.skip_dense_z) {
        std::printf("multiplying M*(L)*transpose(M)for model order reduction\n");
        form_MLMt(p);
        status = ArnoldiROM(B, C, p, opts.rom_order, rom_dense_multiply(p), rom);
        if (!status.ok())
            rom_fatal(status);
    }
    if (!rom_is_finite(rom))
        fatal_err("Error: the reduced-order model is not finite (a loop without impedance?); no model written\n");
    bool written =
        !opts.debug || write_model_file("rom" + opts.suffix + ".m", [&rom](std::FILE* fp) { write_rom_matlab(fp, rom); });
    written &= write_model_file("equiv_circuitROM" + opts.suffix + ".spice",
                                [&](std::FILE* fp) { write_rom_spice(fp, rom, p.title, opts.suffix, p); });
    // A model-only run that could not write its model has produced nothing.
    if (opts.rom_only)
        finish(written ? 0 : 1);
}

}  // namespace

int run_korvane(int argc, char** argv)
{
    // Line-buffered even into a pipe or a log file, so that progress shows while the run goes.
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    if (argc == 2 && std::strcmp(argv[1], "--v") == 0) {
        std::printf("%s\n", KORVANE_VERSION);
        return 0;
    }
    const FreqRange range = take_freq_index(argc, argv);
    RunTimes times;
    Timer timer;
    alloc_reset();
    timer.start();

    Problem problem;
    Problem& p = problem;
    install_nonuni_ops(p);
    Options opts = gather_opts(argc, argv);
    p.opts = &opts;
    reset_mutual_stats();

    // Input.
    std::FILE* in = open_input(opts);
    // Closed on every way out of the reader, a fatal end included (the fuzz build throws from there).
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> input(in != stdin ? in : nullptr, &std::fclose);
    if (readGeom(in, p) != 0)
        finish(1);
    input.reset();
    const std::vector<double> freqs =
        p.log_step != 0 ? sweep_frequencies(p.fmin, p.fmax, p.log_step) : std::vector<double>{};
    if (p.log_step != 0)
        check_freq_range(range, static_cast<int>(freqs.size()));
    if (opts.regurgitate)
        regurgitate(p);
    warn_implausible_conductivity(p);
    // Said before the long set-up, which still runs (the result file gets its header, the report its times).
    if (p.log_step != 0 && freqs.empty())
        warn_err("Warning: fmin = %lg Hz is above fmax = %lg Hz, so no frequency of the sweep runs\n", p.fmin,
                 p.fmax);

    // Picture mode.
    const int pictures = opts.makeQuorrelFile;
    if (pictures == QUORREL_HIERARCHY)
        finish(0);
    if (pictures & QUORREL_SIMPLE) {
        make_simple_picture(p);
        if (!(pictures & QUORREL_REFINED))
            finish(0);
    }
    if (pictures == 0) {
        check_solution_technique(opts);
        check_ports(p, opts.port_list);
        if (p.fmin == 0 && p.log_step != 0)
            check_dc_loops(p);
        check_dense_memory(p, opts);
    }

    // Filaments.
    gauss_setup(3);
    lookup_init();
    assign_filaments(p);
    if (pictures == 0)
        warn_coarse_filaments(p);
    timer.stop();
    times.read_geometry = timer.value;

    // Material terms at the lowest frequency, then the multipole hierarchy (every method: its segment division
    // changes the filaments, and its cubes are the preconditioner's).
    SweepState st;
    timer.start();
    set_conductor_coeffs(p, two_pi * p.fmin);
    st.multi = SetupMulti(p.charges, p);
    timer.stop();
    times.multipole_setup = timer.value;
    if (opts.debug)
        std::printf("Time for Multipole Setup: %lg\n", timer.value);

    // Graph scan.
    timer.start();
    std::printf("Scanning graph to find fundamental circuits...\n");
    find_loops(p);
    clear_scan_marks(p);
    make_hole_loops(p);
    choose_port_columns(p, opts.port_list);
    timer.stop();
    times.scanning_graph = timer.value;

    const bool rom_stop = opts.rom_order > 0 && opts.rom_only;
    if (!(pictures & (QUORREL_SIMPLE | QUORREL_REFINED)) && !rom_stop) {
        st.result = open_result_file(opts);
        write_result_header(st.result.get(), p);
        st.network = open_network_files(p);
    }

    // Counts and the mesh estimate.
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
    const int from_tree = count_loops(p);
    p.num_loops = p.extra_meshes = from_tree;
    p.num_mesh = p.num_fils - p.num_segs + from_tree + from_planes;

    int ports = 0;
    for (Port* port = p.externals; port != nullptr; port = port->next)
        ++ports;
    if (ports != p.num_extern)
        fatal_err("main:  discrepancy in num_extern and actual number\n");

    // Solution path.
    st.sparse = p.fmin == 0 && opts.soln_technique == LUDECOMP;
    p.skip_dense_z = st.sparse ? 1 : 0;
    st.multipole_products = opts.soln_technique == ITERATIVE && opts.mat_vect_prod == MULTIPOLE;

    print_statistics(p, from_tree, from_planes);

    // Work arrays of the run.
    p.Y = PellAlloc<cx>(p.num_extern, p.num_cols, KSITE("induct"));
    st.solvers.resize(1);
    allocate_solver(p, st.solvers.front());
    p.R = alloc_vector<double>(p.num_fils, IND, KSITE("induct"));
    p.meshes = alloc_vector<MeshElement*>(p.num_mesh, IND, KSITE("induct"));
    p.fil_meshes = alloc_vector<MeshSign*>(p.num_fils, IND, KSITE("induct"));
    p.mesh_precond = alloc_vector<PrecondElement*>(p.num_mesh, IND, KSITE("induct"));
    const int history = history_length(p, opts);
    st.resids = PellAlloc<double>(p.num_cols, history, KSITE("induct"));
    st.resid_real = PellAlloc<double>(p.num_cols, history, KSITE("induct"));
    st.resid_imag = PellAlloc<double>(p.num_cols, history, KSITE("induct"));
    st.niters = alloc_vector<double>(p.num_cols, IND, KSITE("induct"));

    // Mesh matrix.
    timer.start();
    std::printf("filling M...\n");
    const int estimate = p.num_mesh;
    fill_M(p);
    if (pictures & QUORREL_REFINED) {
        make_refined_picture(p);  // needs no L: allocated only after this
        finish(0);
    }
    if (!st.sparse && !st.multipole_products)
        p.L = PellAlloc<double>(p.num_fils, p.num_fils, KSITE("induct"));
    if (p.num_mesh < estimate)
        std::printf("Exact number of meshes after ground plane holes removed: %d\n", p.num_mesh);
    if (!st.sparse && (opts.mat_vect_prod == DIRECT || opts.soln_technique == LUDECOMP))
        p.MZMt = PellAlloc<cx>(p.num_mesh, p.num_mesh, KSITE("induct"));
    if (opts.dumpMats & DUMP_MESHES)
        dump_meshes(p, opts.suffix, (opts.kind & KIND_MATLAB) != 0);

    // Resistances and partial inductances.
    build_fil_meshes(p);
    std::printf("filling R and L...\n");
    fill_R_and_L(p);
    timer.stop();
    times.form_amz = timer.value;
    if (opts.debug)
        std::printf("Time to Form M and Z: %lg\n", timer.value);

    std::printf("Total Memory allocated: %ld kilobytes\n", memcount / 1024);
    if (opts.debug)
        std::printf("Memory used and freed by lookup table: %d kilobytes\n", static_cast<int>(lookup_memory() / 1024));
    lookup_release();

    select_preconditioner(p, st);

    if (opts.dumpMats != 0) {
        std::printf("saving some files disk...\n");
        if (opts.dumpMats & DUMP_A)
            form_incidence_matrix(p);
        write_matrix_dumps(p);
    }

    if (p.log_step == 0)
        fatal("no frequency range data read!\n");
    if (p.fmin == 0) {
        std::printf("***First frequency is zero. Only the DC case will be run.***\n");
        if (!st.sparse)
            std::printf("Warning: First frequency is zero, but -sludecomp was not specified.\n"
                        "      Use this setting to save time and memory.\n");
    }
    if (opts.debug)
        st.ycond = open_ycond_file(opts);
    if (opts.dumpMats != 0)
        st.rhs = open_rhs_file(opts);

    if (opts.rom_order > 0)
        make_reduced_model(p, st);

    // Frequency sweep (or the part of it that --freq-index names).
    const int first = range.given ? range.first : 0;
    const int last = range.given ? range.last : static_cast<int>(freqs.size()) - 1;
    st.part = range.given && st.result;
    // Keeping M L Mt saves its product at every later frequency; it costs num_mesh² doubles more, taken only when
    // they fit beside what the run holds already.
    const double mlmt_bytes = static_cast<double>(p.num_mesh) * p.num_mesh * sizeof(double);
    st.keep_mlmt = !p.MZMt.empty() && last > first && !superconductors_vary(p) &&
                   static_cast<double>(memcount) + mlmt_bytes < 0.8 * static_cast<double>(physical_memory_bytes());
    st.port_slots = choose_port_slots(p, st, st.keep_mlmt ? mlmt_bytes : 0.0);
    st.solvers.resize(static_cast<std::size_t>(st.port_slots));
    for (std::size_t j = 1; j < st.solvers.size(); ++j)
        allocate_solver(p, st.solvers[j]);
    for (int i = first; i <= last; ++i)
        run_frequency(p, st, times, freqs[static_cast<std::size_t>(i)], i);
    if (st.part)
        write_sweep_part(st.result.get(), p, range, static_cast<int>(freqs.size()), st.part_freqs);

    if (st.ycond)
        close_checked(st.ycond, "Ycond" + opts.suffix + ".mat");
    close_checked(st.result, result_file_name(opts));
    close_network_files(st.network);
    if (st.rhs)
        close_checked(st.rhs, "b" + opts.suffix + ".mat");

    std::printf("\nAll impedance matrices dumped to file Zc%s.mat\n\n", opts.suffix.c_str());
    if (opts.debug)
        print_mutual_stats();
    print_times(times);
    return 0;
}
