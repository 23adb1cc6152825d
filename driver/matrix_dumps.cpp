// Matrix dumps of korvane: M, A, R and L before the sweep, MZMt at the first frequency, the right-hand sides,
// and the debug files Ycond and Ytemp. Binary files are Matlab level-4 records (mat4_write.cpp); text files hold
// one matrix entry or one matrix row per line.
#include <cassert>
#include <new>
#include <string>
#include <vector>

#include "fatal.h"
#include "result_files.h"

namespace {

const std::string& suffix_of(const Problem& p) { return p.opts->suffix; }

// Opens a dump file; failure ends the run with "Couldn't open file\n".
OutFile open_dump(const std::string& name, const char* mode)
{
    OutFile file(std::fopen(name.c_str(), mode));
    // fatal does not return, so callers always receive an open file.
    if (!file) fatal("Couldn't open file\n");
    return file;
}

void check_written(bool ok, const std::string& name)
{
    if (!ok) fatal("Error writing file %s\n", name.c_str());
}

// Writes a list of (row, column, value) triplets: as "%d\t%d\t%d\n" lines in text form, or as a Matlab record of
// as many rows as triplets and 3 columns. Returns the number of triplets written.
template <class Visit>
int write_triplets_text(std::FILE* fp, Visit visit)
{
    // The visitor calls the function it is given once per triplet, so the counter shows how many
    // lines were really printed, independently of the caller's own count.
    int counter = 0;
    visit([&](int row, int col, int value) {
        std::fprintf(fp, "%d\t%d\t%d\n", row, col, value);
        counter++;
    });
    return counter;
}

template <class Visit>
int write_triplets_mat(std::FILE* fp, const char* name, Visit visit, bool& ok)
{
    // Column after column: every row number, then every column number, then every value.
    std::vector<double> columns[3];
    // The number of triplets is needed in the header, ahead of the values, so all of them are
    // collected before anything is written.
    visit([&](int row, int col, int value) {
        columns[0].push_back(row);
        columns[1].push_back(col);
        columns[2].push_back(value);
    });
    int counter = static_cast<int>(columns[0].size());
    std::vector<double> all;
    all.reserve(3 * columns[0].size());
    // The triplets (1, 4, 1) and (2, 5, -1) end up as 1 2 4 5 1 -1.
    for (const auto& c : columns) all.insert(all.end(), c.begin(), c.end());
    ok = mat4_piece(fp, MAT4_FULL, name, counter, 3, 0, all.data(), all.size(), 0) && ok;
    return counter;
}

// Writes the triplets of one matrix in every requested form: "<letter><suffix>.dat" and/or ".mat".
template <class Visit>
void dump_triplets(const Problem& p, const char* letter, int count, Visit visit)
{
    const int kind = p.opts->kind;
    // The letter is also the record name in the Matlab form, there without the suffix: with suffix
    // "_a", matrix M goes to M_a.mat as record "M".
    std::string base = letter + suffix_of(p);
    if (kind & KIND_TEXT) {
        std::string name = base + ".dat";
        OutFile file = open_dump(name, "w");
        int counter = write_triplets_text(file.get(), visit);
        if (counter != count) warn_err("Internal Warning: nnz %d != counter %d\n", count, counter);
        close_checked(file, name);
    }
    if (kind & KIND_MATLAB) {
        std::string name = base + ".mat";
        OutFile file = open_dump(name, "wb");
        bool ok = true;
        int counter = write_triplets_mat(file.get(), letter, visit, ok);
        check_written(ok, name);
        if (counter != count) warn_err("Internal Warning: nnz %d != counter %d\n", count, counter);
        close_checked(file, name);
    }
}

// Why L cannot be dumped, or nullptr when it can.
const char* l_not_dumped_notice(const Problem& p)
{
    // Tested first, so this notice wins when the multipole product is selected as well.
    if (p.skip_dense_z) return "L matrix not dumped since L = 0 since fmin = 0\n";
    if (p.opts->mat_vect_prod == MULTIPOLE)
        return "L matrix not dumped.  Run with mat_vect_prod = DIRECT if this is desired\n";
    return nullptr;
}

}  // namespace

void dump_mesh_matrix(const Problem& p)
{
    assert(static_cast<int>(p.meshes.size()) >= p.num_mesh);
    int nnz = 0;
    for (int m = 0; m < p.num_mesh; m++)
        for (const MeshElement* e = p.meshes[m]; e != nullptr; e = e->next) nnz++;
    // Mesh and filament indices count from 0 in memory and from 1 in the file, hence both
    // additions. The walk must match the counting loop above.
    dump_triplets(p, "M", nnz, [&](auto&& emit) {
        for (int m = 0; m < p.num_mesh; m++)
            for (const MeshElement* e = p.meshes[m]; e != nullptr; e = e->next) emit(m + 1, e->fil_index + 1, e->sign);
    });
}

void dump_incidence_matrix(const Problem& p)
{
    // Row 0 holds the ground nodes of every tree and is left out.
    const int rows = static_cast<int>(p.incidence_rows.size());
    int nnz = 0;
    for (int r = 1; r < rows; r++)
        for (const IncidenceEntry* e = p.incidence_rows[r]; e != nullptr; e = e->next) nnz++;
    // Only the filament index is raised by 1: with row 0 left out, the remaining rows already
    // count from 1.
    dump_triplets(p, "A", nnz, [&](auto&& emit) {
        for (int r = 1; r < rows; r++)
            for (const IncidenceEntry* e = p.incidence_rows[r]; e != nullptr; e = e->next)
                emit(r, e->fil_index + 1, e->sign);
    });
}

void dump_resist_induct(const Problem& p)
{
    const int n = p.num_fils;
    assert(static_cast<int>(p.R.size()) >= n);
    const int kind = p.opts->kind;
    const char* notice = l_not_dumped_notice(p);
    // L must also have at least n rows; otherwise it is left out instead of being indexed past its
    // end.
    const bool have_l = notice == nullptr && static_cast<int>(p.L.size()) >= n;

    if (kind & KIND_TEXT) {
        std::string name = "R" + suffix_of(p) + ".dat";
        OutFile file = open_dump(name, "w");
        for (int i = 0; i < n; i++) std::fprintf(file.get(), "%13.6lg ", p.R[i]);
        std::fprintf(file.get(), "\n");
        close_checked(file, name);

        if (notice != nullptr) {
            std::printf("%s", notice);
        } else if (have_l) {
            name = "L" + suffix_of(p) + ".dat";
            // The handle and name are reused, which is why the R file is closed and checked before
            // this point.
            file = open_dump(name, "w");
            for (int i = 0; i < n; i++) {
                for (int j = 0; j < n; j++) std::fprintf(file.get(), "%13.6lg ", p.L[i][j]);
                std::fprintf(file.get(), "\n");
            }
            close_checked(file, name);
        }
    }

    if (kind & KIND_MATLAB) {
        std::string name = "RL" + suffix_of(p) + ".mat";
        OutFile file = open_dump(name, "wb");
        std::FILE* fp = file.get();
        bool ok = mat4_write_real(fp, "R", 1, n, p.R.data());
        // With both forms requested the notice is printed twice, once for each.
        if (notice != nullptr) std::printf("%s", notice);
        else if (have_l) ok = mat4_write_real(fp, "L", p.L, n, n) && ok;

        // Cross-section areas (m^2) and first end points (m) by filament number, written column after column.
        std::vector<double> areas, pos;
        try {
            // Zero-filled, so a filament number that no segment supplies shows as zeros in the
            // file.
            areas.assign(static_cast<std::size_t>(n), 0.0);
            pos.assign(3 * static_cast<std::size_t>(n), 0.0);
        } catch (const std::bad_alloc&) {
            fatal("no space for R\n");
        }
        for (const Segment* s = p.segments; s != nullptr; s = s->next) {
            for (const Filament& f : s->filaments) {
                // An index outside 0 to n - 1 would write beyond the arrays.
                if (f.fil_index < 0 || f.fil_index >= n) continue;
                areas[f.fil_index] = f.area;
                // pos is an n x 3 matrix stored by columns, all x, then all y, then all z: with n
                // = 4, filament 1 fills elements 1, 5 and 9.
                pos[f.fil_index] = f.x[0];
                pos[n + f.fil_index] = f.y[0];
                pos[2 * n + f.fil_index] = f.z[0];
            }
        }
        // Calling the writer before testing ok means each record is still attempted after an
        // earlier failure; the one check below covers them all.
        ok = mat4_write_real(fp, "areas", n, 1, areas.data()) && ok;
        ok = mat4_write_real(fp, "pos", n, 3, pos.data()) && ok;
        check_written(ok, name);
        close_checked(file, name);
    }
}

void write_matrix_dumps(const Problem& p)
{
    // The bits are independent, and any combination is written in the order M, A, then R and L.
    const int bits = p.opts->dumpMats;
    if (bits & DUMP_M) dump_mesh_matrix(p);
    if (bits & DUMP_A) dump_incidence_matrix(p);
    if (bits & DUMP_RL) dump_resist_induct(p);
}

void write_mzmt_dumps(const Problem& p)
{
    const int n = p.num_mesh;
    // The matrix must already be filled for all n meshes, as both forms index it directly.
    assert(static_cast<int>(p.MZMt.size()) >= n);
    const int kind = p.opts->kind;
    if (kind & KIND_MATLAB) {
        std::string name = "MZMt" + suffix_of(p) + ".mat";
        OutFile file = open_dump(name, "wb");
        std::printf("Saving MZMt...\n");
        check_written(mat4_write_complex(file.get(), "MZMt", p.MZMt, n, n), name);
        close_checked(file, name);
    }
    if (kind & KIND_TEXT) {
        std::string name = "MZMt" + suffix_of(p) + ".dat";
        OutFile file = open_dump(name, "w");
        for (int i = 0; i < n; i++) {
            // The + flag in the imaginary format always prints a sign, so the two parts read as
            // one complex number such as 1 +2j.
            for (int j = 0; j < n; j++)
                std::fprintf(file.get(), "%13.6lg %+13.6lgj ", p.MZMt[i][j].real(), p.MZMt[i][j].imag());
            std::fprintf(file.get(), "\n");
        }
        close_checked(file, name);
    }
}

OutFile open_rhs_file(const Options& opts)
{
    std::string name = "b" + opts.suffix + ".mat";
    OutFile file(std::fopen(name.c_str(), "wb"));
    // Unlike the other openers this one lets the run go on and returns an empty handle, so the
    // caller must test it before writing records.
    if (!file) std::fprintf(stderr, "No open fb\n");
    return file;
}

void write_rhs_record(std::FILE* fp, int freq_index, int solve, const std::vector<cx>& b, int num_mesh)
{
    // Large enough for any two 32-bit numbers: the letter, the underscore, twice 11 characters and
    // the final zero make 25. Frequency 2 and solve 3 give "b2_3".
    char name[32];
    std::snprintf(name, sizeof name, "b%d_%d", freq_index, solve);
    // The right-hand-side file is optional: a failed write is reported and the run goes on.
    if (!mat4_write_complex_row(fp, name, b.data(), num_mesh))
        warn_err("Error writing right-hand side %s\n", name);
}

OutFile open_ycond_file(const Options& opts)
{
    std::string name = "Ycond" + opts.suffix + ".mat";
    OutFile file(std::fopen(name.c_str(), "wb"));
    if (!file) fatal("couldn't open file %s\n", name.c_str());
    return file;
}

void write_ytemp_file(const Problem& p, int freq_index)
{
    // The name has no suffix or index, and opening with "wb" empties the file, so each call
    // replaces the previous matrix; only the record name tells which frequency it holds.
    const char* name = "Ytemp.mat";
    OutFile file(std::fopen(name, "wb"));
    if (!file) fatal("couldn't open file %s\n", name);
    std::string record = "Ycond" + std::to_string(freq_index);
    check_written(mat4_write_complex(file.get(), record.c_str(), p.Y, p.num_extern, p.num_cols), name);
    close_checked(file, name);
}

void write_ycond_records(std::FILE* fp, const Problem& p, int freq_index, const IterationHistory& hist)
{
    // The index goes into every record name, which keeps the records of several frequencies apart
    // in the one open file: index 2 gives Ycond2, resids2 and so on.
    const std::string i = std::to_string(freq_index);
    const int cols = p.num_cols;
    const int iters = hist.max_iterations;
    bool ok = mat4_write_complex(fp, ("Ycond" + i).c_str(), p.Y, p.num_extern, cols);
    // The history matrices need at least cols rows of iters entries each. As the write comes
    // before the test of ok, a failed record does not stop the later ones from being tried.
    ok = mat4_write_real(fp, ("resids" + i).c_str(), hist.resids, cols, iters) && ok;
    ok = mat4_write_real(fp, ("resid_real" + i).c_str(), hist.resid_real, cols, iters) && ok;
    ok = mat4_write_real(fp, ("resid_imag" + i).c_str(), hist.resid_imag, cols, iters) && ok;
    ok = mat4_write_real(fp, ("niters" + i).c_str(), 1, cols, hist.niters.data()) && ok;
    // fp carries no name, so the name used by open_ycond_file is built again for the message.
    check_written(ok, "Ycond" + p.opts->suffix + ".mat");
}
