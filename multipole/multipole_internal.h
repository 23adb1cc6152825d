// Helpers shared only inside the multipole library (hierarchy set-up, operator build and product); not part of
// the library's interface.
#pragma once

#include <vector>

#include "multipole.h"

// Grid key of position (ix, iy, iz) in a level of `side` cubes per edge: x-major, so ascending keys are grid
// order (ix outermost, then iy, then iz).
inline long long grid_key(int side, int ix, int iy, int iz)
{
    return (static_cast<long long>(ix) * side + iy) * side + iz;
}

// Creates an empty cube of `level` at (ix, iy, iz), enters it in the level's grid and returns it (memory class
// Miscellaneous, unit `mulSetup`).
Cube* new_cube(MultipoleSystem& sys, int level, int ix, int iy, int iz);

// Adds an empty grid for the next level (side 2^level) to `sys.cubes`.
void add_level_grid(MultipoleSystem& sys);

// The cubes of one level in grid order.
std::vector<Cube*> level_cubes(const MultipoleSystem& sys, int level);

// Parents and kids, abandoned-cube removal, centres and depth-first numbering of cubes and Charges.
void link_cube_tree(MultipoleSystem& sys);

// Exactness of every cube from the deepest level up to level 1, with the limit (order+1)²; sets the charge maxima.
void mark_exact_cubes(MultipoleSystem& sys);

// Neighbours (levels 1..depth), the per-level expansion lists and the leaf list, and the interaction lists
// (levels 2..depth).
void build_interaction_lists(MultipoleSystem& sys);

// The operator matrices in the order direct, upward, downward, evaluation; prints the progress and the
// per-level expansion messages.
void build_operator_matrices(MultipoleSystem& sys);

// Fill an allocated Q2P (targets × sources) or Q2PD block as Q2P and Q2PD do. With first_row ≥ 0 the block is part
// of an ordered lookup-table fill: the pair of entry (r, i) has the place (first_row + r, i) in the fill's order.
void fill_Q2P(OpMatrix& m, std::span<Charge* const> sources, std::span<Charge* const> targets, int first_row);
void fill_Q2PD(OpMatrix& m, std::span<Charge* const> charges, int first_row);

// Moves an operator matrix into the system's operator pool and returns its stable address.
const OpMatrix* keep_operator(MultipoleSystem& sys, OpMatrix&& op);

// y[0..rows) += A·x (A rows × cols).
void apply_operator(const OpMatrix& a, const double* x, double* y);
