// Picture and field dumps of korvane.
//
// Owns no data of its own: everything here reads the Problem (geometry, port meshes, mesh rows) and writes files
// in the working directory.
//
// Panel picture files (written with -f): the conductor geometry as a generic panel file for vistrel, one
// quadrilateral per drawn face ("Q <n> x1 y1 z1 ... x4 y4 z4", metres, n = the segment's position in `segments`
// from 0), with a shading file that holds one integer per face in the same order:
//   0            segments on no port mesh (and plane outline faces),
//   k = 1..P     segments on a mesh of the k-th port of `externals` (newest first; a later port wins),
//   P + 11 + m   segments of the m-th plane in `planes` (from 0), which win over port numbers.
// Before mesh filling the port mesh lists are empty, so the simple picture shades only the planes. Ground planes
// are drawn as the Options field `plane_draw` says (-g): 0 the four edge faces of the plane slab, 1 the top face
// of every plane segment, 2 all four long faces of every plane segment.
//
// Current-density and grid dumps (written with -d grids, after every solve of the sweep): the complex current
// density of every filament and the currents of every uniform-plane segment, for plotting the current flow.
#pragma once

#include <string>
#include <vector>

#include "geometry.h"

// Writes the picture file and its shading file for the Problem. Reads `segments`, `planes`, `externals`,
// `meshes` and `opts->plane_draw` (0 when the Problem has no Options). Every Segment's `loops` and every
// pseudo_seg's `is_marked` are used as scratch and are 0 on return. A file that cannot be opened ends the process
// with status 1 ("can't open vistrelfile to write \n" on standard output for the picture file).
void write_picture_file(Problem& p, const std::string& picture_name, const std::string& shading_name);

// The simple picture of the run (right after the input is read): prints "Making simple vistrel file...", writes
// "vistrelfile" + suffix and "vistrelfile" + suffix + "_shadings", prints "Done\n". The suffix is `opts->suffix`.
void make_simple_picture(Problem& p);

// The refined picture (after the mesh matrix is filled): as above with "Making refined vistrel file..." and
// "vistrelfile2" + suffix.
void make_refined_picture(Problem& p);

// Writes the current distribution of one solve. `x` holds the mesh currents of the solve (num_mesh entries, the
// solution for a unit voltage on the port); `port_index` is the port's declaration number (its `index`, from 0)
// and `freq_index` the frequency counter of the sweep (from 0). Reads `num_fils`, `fil_meshes`, the filaments of
// `segments` (start point, `dir_vec`, `length`, `area`, `fil_index`), `num_planes`, `planes` and `opts->suffix`
// (empty when the Problem has no Options).
//   "Jreal<sfx><port_index+1>_<freq_index>.mat", "Jimag..." and "Jmag..." (text): one line
//   "x y z  Jx Jy Jz" per filament in `segments` order, x y z the filament's end point 0 (m) and J the real part,
//   imaginary part or magnitude |I| of its current I times its unit direction over its area (A/m^2), with
//   I = sum of sign * x[m] over the filament's column of M (zero for a filament on no mesh).
//   "Grid<sfx><port_index+1>_<freq_index>.mat" (binary, only when there are planes): per uniform plane two complex
//   Matlab records "grid1<plane name>" and "grid2<plane name>" of (seg2 + 1) rows by (seg1 + 1) columns, entry
//   (r, c) the current of the first filament of grid_segs_a[c][r] (grid1) or grid_segs_b[c][r] (grid2); zero in
//   the last column of grid1, the last row of grid2 and wherever a hole removed the segment. Nonuniform planes
//   write nothing (they are not built in this version).
// Prints the "saving ..." progress lines on standard output, and "You goofed 1\n" / "You goofed 2\n" (warnings)
// when a grid segment does not start at its grid node. A file that cannot be opened ends the process with
// "couldn't open file %s\n" on standard output and status 1; a failed write ends it with "Error writing file %s\n".
// The filament currents and the grid matrices are work storage kept for the whole run (counted as inductance-code
// memory when first allocated and whenever a larger plane makes them grow).
void dump_currents(Problem& p, const std::vector<cx>& x, int port_index, int freq_index);
