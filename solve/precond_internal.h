// Internal to solve/: the local collection shared by the cube-based preconditioners (local inversion, cube and
// shells sparse fills) — the local cubes and filaments of one preconditioner cube, their partial inductances, the
// local meshes — and the row storage of P. Not part of the public interface.
#pragma once

#include <vector>

#include "multipole.h"
#include "solve.h"

// Internal consistency failure of the preconditioner code (a cube whose charge count disagrees with its direct
// block, a neighbour pair missing from an interaction list): "Quorrel: panic in file `Precond' at line %d.\n" on
// standard error, then abort. Never reachable from an input file.
[[noreturn]] void precond_panic(int line);

// True when cubes a and b (same level) are adjacent: grid indices within 1 in every direction (a == b included).
inline bool cubes_adjacent(const Cube& a, const Cube& b)
{
    return std::abs(a.ix - b.ix) <= 1 && std::abs(a.iy - b.iy) <= 1 && std::abs(a.iz - b.iz) <= 1;
}

// The near entry of cube a that holds the partial inductances of a's Charges with cube b's Charges (for
// `near_entry`): 0 when a == b, j + 1 when b is neighbour j of a; −1 when b is not in a's list or a has no
// blocks.
int near_slot(const Cube& a, const Cube& b);

// The local region of one preconditioner cube Q.
struct LocalSet {
    std::vector<const Cube*> cubes;  // Q, then its adjacent neighbours in `neighbors` order
    std::vector<int> start;          // offset of each cube's Charges in `fils` (cubes.size() + 1 entries)
    std::vector<int> fils;           // filament numbers of the local Charges, Q's first
    std::vector<const Filament*> filp;  // the same filaments
    int own = 0;                     // number of Q's filaments (the first `own` of `fils`)
    std::vector<double> L;           // fils.size()² partial inductances (H), row-major; 0 where not filled
    int n() const { return static_cast<int>(fils.size()); }
    double at(int a, int b) const { return L[static_cast<std::size_t>(a) * fils.size() + static_cast<std::size_t>(b)]; }
};

// Collects Q and (with `neighbours`) its adjacent neighbours with their filaments and marks each filament's
// local position in `fil_local` (which must be −1 everywhere on entry; `release_local` restores it).
void collect_local(const Cube& Q, bool neighbours, LocalSet& set, std::vector<int>& fil_local);
void release_local(const LocalSet& set, std::vector<int>& fil_local);

// Fills set.L: the pairs of Q's filaments with every local filament (both orders), and with `all_pairs` also the
// pairs among the neighbours. From the dense L when the Problem has it, else from the direct blocks (a missing
// block or a block of the wrong size panics). Returns false when neither exists.
bool fill_local_inductance(const Problem& p, LocalSet& set, bool all_pairs);

// The cube holding filament f's Charge (found from its centre as placement finds it) and the Charge's position
// in that cube. Returns PRECOND_BUILD_OK, PRECOND_NO_CUBE or PRECOND_CHARGE_NOT_IN_CUBE.
int locate_filament(const MultipoleSystem& sys, const Filament& f, const Cube*& cube, int& pos);

// The self inductance of filament f: the dense L's diagonal, or the diagonal of its cube's Q2PD block.
int self_inductance(const Problem& p, const MultipoleSystem* sys, const Filament& f, double& l);

// Inverts the n × n row-major matrix `a` in place by Gauss–Jordan elimination with partial pivoting (row
// exchanges undone as column exchanges at the end). Returns false, leaving `a` unusable, when a pivot column is
// entirely zero (the matrix is singular).
bool gauss_jordan_invert(std::vector<cx>& a, int n);

// Makes row `mesh` of P hold exactly the `count` elements (cols[k], values[k]): elements are overwritten in
// place, a longer row takes elements from the spare list or the pool, a shorter one returns its tail to the
// spare list.
void set_precond_row(Problem& p, PrecondWork& w, int mesh, const int* cols, const cx* values, int count);

// Sizes the per-mesh and per-filament arrays of `w` for the Problem (once; later calls keep them).
void prepare_work(const Problem& p, PrecondWork& w);

// The deepest-level cubes in `leaf_list` order.
std::vector<const Cube*> leaf_cubes(const MultipoleSystem& sys);
