// Internal to geometry/: the pieces of the ground plane statement shared by the plane reader (planes.cpp), the
// uniform grid builder (plane_grid.cpp) and the hole code (holes.cpp). Not part of the geometry interface.
#pragma once

#include <array>
#include <cmath>
#include <string>

#include "geometry.h"

// --- Small 3-vector arithmetic (metres) ----------------------------------------------------------------------

using V3 = std::array<double, 3>;

inline V3 operator+(const V3& a, const V3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
inline V3 operator-(const V3& a, const V3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
inline V3 operator*(double s, const V3& a) { return {s * a[0], s * a[1], s * a[2]}; }
inline double dot(const V3& a, const V3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline V3 cross(const V3& a, const V3& b)
{
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
inline double norm(const V3& a) { return std::sqrt(dot(a, a)); }

// Corner k (0-based: 0 = corner 1, ..., 3 = corner 4) of a plane.
inline V3 corner(const GroundPlane& gp, int k) { return {gp.x[k], gp.y[k], gp.z[k]}; }
inline V3 position(const Node& n) { return {n.x, n.y, n.z}; }

// --- Uniform grid ---------------------------------------------------------------------------------------------

// Creates the grid nodes of a uniform plane whose corners, divisions, spacings, unit vectors and segment widths
// are set: (seg1 + 1) x (seg2 + 1) nodes of type 1, j outer and i inner, named "n<plane>i_j", each checked to lie
// in the plane of the three corners. Fills `grid_nodes` and the node counts.
void make_plane_nodes(Problem& p, GroundPlane& gp);

// Creates the plane segments of a uniform plane after its holes are applied: first-direction segments
// "e1<plane>i_j" (j outer, i inner), then second-direction segments "e2<plane>i_j"; a segment touching a node in
// a hole is not made and its grid entry stays null. Sets `num_mesh` = seg1 x seg2.
void make_plane_segments(Problem& p, GroundPlane& gp);

// --- Holes ----------------------------------------------------------------------------------------------------

// Parses one hole piece at `text` ("hole <type> (v1, v2, ...)"); `units` and the offsets are those in force when
// the piece is read. Returns the new Hole (not yet linked) and sets `used` to the number of characters consumed.
// Every format error ends the process with the four-line hole report (status 1).
Hole* parse_hole(Problem& p, const char* text, double units, double relx, double rely, double relz,
                 std::size_t& used);

// Marks the grid nodes inside every hole of a uniform plane as type 4, in list order (last hole first).
void apply_holes(GroundPlane& gp);
