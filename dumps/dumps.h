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
#pragma once

#include <string>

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
