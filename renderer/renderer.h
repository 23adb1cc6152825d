// vistrel: the panel-file-to-PostScript renderer.
//
// This is the one public header of the renderer library. It declares the records the renderer owns and the
// operations over them, in run order:
//
//   gather_options      command line          -> RenderOptions, surface list      (options.cpp)
//   read_list_file      list file             -> more surfaces                    (read_list_file.cpp)
//   read_panels         surfaces              -> common panel list, conductors    (read_panels.cpp, patran_reader.cpp,
//                                                                                 setup_panels.cpp)
//   dumpSurfDat         surfaces              -> surface summary on stdout        (dump_surf_dat.cpp)
//   read_shading_file   shading file          -> one value per panel              (read_shading.cpp)
//   dump_matlab_structure  panels             -> Matlab level-4 file              (matlab_dump.cpp)
//   make_picture        panels                -> EPS picture or depth-graph report (picture.cpp), through
//     build_faces / getLines / setup_view / build_depth_graph / depthSortFaces / project_picture /
//     write_postscript_document   (projection.cpp, line_file.cpp, depth_sort.cpp, postscript_writer.cpp)
//
// Conventions: model coordinates are in the units of the panel files (korvane writes metres); page coordinates
// are PostScript points (1/72 inch) with the origin at the lower left corner of the page; angles on the command
// line are degrees. Every function that meets bad input prints the program's message and ends the process with
// status 1 (status 0 is kept for a finished run and for the usage text asked for with -h); the numerical helpers
// (is1stFaceDeeper, segment crossing, point-in-polygon) never exit.
//
// Everything lives in namespace vistrel: the renderer shares no code with korvane, but both are linked into the
// one unit-test program.
#pragma once

#include <array>
#include <cstdio>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace vistrel {

// ---------------------------------------------------------------------------------------------------------------
// Options (filled once by gather_options, read by every later step).
// ---------------------------------------------------------------------------------------------------------------

enum UpAxis { kUpX = 0, kUpY = 1, kUpZ = 2 };

struct RenderOptions {
  double azimuth = 50.0;     // degrees (-a)
  double elevation = 50.0;   // degrees (-e)
  double rotation = 0.0;     // degrees, image rotation (-r)
  double distance = 2.0;     // view point distance in object radii beyond the bounding sphere (-h), > 0
  double scale = 1.0;        // image scale factor (-s), > 0
  double linewidth = 1.0;    // face outline width in points (-w); -1 means dashed
  double axeslength = 1.0;   // model units (-x<len>)
  int upaxis = kUpZ;         // -u
  std::optional<std::string> fig_file;    // -b
  std::optional<std::string> input_file;  // last non-option argument
  std::optional<std::string> list_file;   // -l (last one given)
  bool read_stdin = false;                // "-"
  bool shading = false;                   // -q
  bool matlab = false;                    // -m
  bool remove_key = false;                // -rk
  bool remove_dielectric = false;         // -rd
  bool draw_axes = false;                 // -x
  bool command_line = false;              // -c
  bool depth_graph = false;               // -g
  bool number_faces = false;              // -n
  bool no_showpage = false;               // -v
  bool no_fill = false;                   // -f
  bool show_charges = false;              // -dc (recorded only)
  // Conductor lists of -rs, -ri, -rc and -q: stored, not used.
  std::string rs_list, ri_list, rc_list, q_list;

  std::string program_name;                 // argv[0] as invoked
  std::vector<std::string> command_words;   // argv[0..argc-1], for the picture's comment and -c text
  std::string input_description;            // "stdin", input file, list file, joined by ", " (banner)
  std::string picture_name;                 // picture base name, no directory: "<name>.ps", "<name>.mat"
  std::optional<std::string> shading_stem;  // input file path without extension; shading file = stem + "_shadings"
};

// ---------------------------------------------------------------------------------------------------------------
// Surfaces, panels and conductor names (filled by the readers).
// ---------------------------------------------------------------------------------------------------------------

enum SurfaceType { kConductor = 0, kDielectric = 1, kThinConductor = 3 };

// One per input file, in reading order (the vector order is the list order).
struct Surface {
  int type = kConductor;
  std::array<double, 3> translation{};   // added to every corner read from the file
  std::array<double, 3> ref_point{};     // reference point of dielectric and thin-conductor surfaces
  bool inside_flag = false;              // the list line ended with "-" (or "+-", "-+")
  bool end_of_group = true;              // the next surface starts a new group
  std::string title;                     // the file's title (generic title line or Patran title card)
  std::string name;                      // file name as given ("stdin" for standard input)
  std::string group_name;                // "GROUP%d" or a G line's name
  double perm_outer = 1.0, perm_inner = 1.0;  // relative permittivities (printed only)
  int panels = -1;                       // index of the surface's first panel in the common list (-1: none)
  int num_panels = 0;                    // panels including extra evaluation points
  int num_extras = 0;                    // extra evaluation points
};

// One per panel of the common list, in reading order.
struct Panel {
  // Corners c1..c4 (rows), x y z. Read in global model coordinates; after set-up, relative to the centroid in the
  // local frame (x_axis, y_axis, normal), the normal component being exactly 0.
  std::array<std::array<double, 3>, 4> corners{};
  int shape = 0;                          // 3 triangle, 4 quadrilateral, 0 extra evaluation point
  int index = 0;                          // position in the whole panel list from 0
  std::array<double, 3> x_axis{}, y_axis{}, normal{};  // unit vectors of the local frame
  std::array<double, 3> centroid{};       // global
  double area = 0.0;
  double max_length = 0.0, min_length = 0.0;  // larger/smaller diagonal (quad) or side (triangle)
  int cond = 0;                           // conductor number from 1; 0 on dielectric-interface surfaces
  bool is_extra = false;                  // extra evaluation point, never drawn
  int surface = 0;                        // owning surface (index into the surface list)
  int extra_pos = -1, extra_neg = -1;     // the panel's two evaluation points (list indices), when it has them
};

// One entry per conductor; an entry's conductor number is its position from 1.
struct ConductorName {
  std::string name;
  std::vector<std::string> aliases;
};

// The run's conductor table, shared by all surfaces. A name matches an entry if it equals the primary name or one
// of the aliases; the first matching entry in table order wins.
class ConductorTable {
 public:
  // Conductor number (from 1) of the first entry matching name, 0 when none does.
  int find(const std::string& name) const;
  // Number of the matching entry, appending a new entry when none matches.
  int find_or_add(const std::string& name);
  // Adds alias to entry number cond unless it is already one of its aliases.
  void add_alias(int cond, const std::string& alias);
  int count() const { return static_cast<int>(entries_.size()); }
  const ConductorName& entry(int cond) const { return entries_[static_cast<size_t>(cond - 1)]; }

 private:
  void note(const std::string& name, int cond);
  std::vector<ConductorName> entries_;
  std::unordered_map<std::string, int> lookup_;  // name or alias -> smallest matching conductor number
};

// ---------------------------------------------------------------------------------------------------------------
// Faces, lines and the view (filled by projection.cpp, line_file.cpp and depth_sort.cpp).
// ---------------------------------------------------------------------------------------------------------------

struct Face {
  int sides = 0;                                     // 3 or 4
  std::array<std::array<double, 3>, 4> corners{};    // model space; after projection page space (z = 0)
  std::array<double, 3> normal{};                    // face plane: normal . X = rhs, normal a unit vector
  double rhs = 0.0;
  int index = 0;                                     // input order number among the drawn faces, from 0
  int depth = 0;                                     // depth number, 0 = deepest
  int mark = 0;                                      // visit mark of the depth sort
  double greylev = 0.0;                              // shading level in [0, 1], 0 without shading
  double width = 1.0;                                // outline width in points; -1 means dashed
  int panel = 0;                                     // the panel this face was made from (list index)
  std::vector<int> behind;                           // faces (by index) drawn after this one, nearest last
};

struct Line {
  std::array<double, 3> from{}, to{};  // model space, later page space
  int index = 0;                       // number of lines completed before this one
  int width = 1;                       // points; -1 means dashed
  double arrow = 0.0;                  // arrow head size, 0 for none
  double dot = 0.0;                    // dot size, 0 for none
};

// Seven axis lines, each two points (x axis, y axis, z axis, two strokes of the letter X, two arms of Y).
using AxisLines = std::array<std::array<std::array<double, 3>, 2>, 7>;

struct ViewRecord {
  std::array<double, 3> direction{};  // unit vector from the object centre toward the eye
  double rhs = 0.0;                   // view plane: direction . X = rhs
  std::array<double, 3> point{};      // view point V (the eye)
  std::array<double, 3> centre{};     // centre G of the object's bounding box
  double radius = 0.0;                // largest distance from G to a counted point
};

// Everything one picture needs between its steps.
struct Scene {
  std::vector<Face> faces;        // panel-list order; Face::index is the position here
  std::vector<Line> lines;        // reading order
  AxisLines axes{};
  bool shaded = false;
  double shade_min = 0.0, shade_max = 0.0;  // m and M of the drawn faces' values (key labels)
};

// ---------------------------------------------------------------------------------------------------------------
// Operations.
// ---------------------------------------------------------------------------------------------------------------

// Prints the usage text on stderr (program name as invoked).
void print_usage(const char* program);
// The same text on `stream` (standard output for --help).
void print_usage(std::FILE* stream, const char* program);

// Parses argv into opts (see the usage text), derives the picture base name and the shading stem, and assembles
// the surface list (stdin, input file, list file surfaces). Bad options: message + usage on stderr, exit 1;
// "-h" alone (no distance) or "--help": the usage text on stderr, exit 0.
void gather_options(int argc, char** argv, RenderOptions& opts, std::vector<Surface>& surfaces);

// Appends the surfaces named in a list file; groups_used is the number of groups before the list file.
void read_list_file(std::vector<Surface>& surfaces, const std::string& list_file, int groups_used);

// Reads every surface in order into one panel list, sets the panels up (frames, centroids, flattened or split
// quadrilaterals, extra evaluation points) and fills the conductor table. Fills Surface::panels, num_panels,
// num_extras and title.
std::vector<Panel> read_panels(std::vector<Surface>& surfaces, ConductorTable& conductors);

// Surface summary on stdout.
void dumpSurfDat(const std::vector<Surface>& surfaces);

// One value per panel of the list (extra evaluation points included), read with "%lf"; missing values are 0.
// Unopenable file: "Couldn't open %s for -q option" on stdout, exit 1; a NaN or infinite value: message, exit 1.
std::vector<double> read_shading_file(const std::string& file_name, const std::vector<Panel>& panels);

// Global corner k (0-based) of a set-up panel: centroid + x x_axis + y y_axis + z normal.
std::array<double, 3> panel_corner(const Panel& panel, int k);

// Matlab level-4 file "<picture_name>.mat" with xt yt zt qt (triangles) and xq yq zq qq (quadrilaterals).
// shading: one value per panel or nullptr.
void dump_matlab_structure(const std::string& picture_name, const std::vector<Panel>& panels,
                           const std::vector<double>* shading);

// The seven axis lines (x, y, z axes and the strokes of the letters X and Y) for axes of length L, model units.
AxisLines make_axis_lines(double L);

// Faces from the drawable panels (dummies skipped, dielectric-interface panels skipped with -rd), their planes,
// gray levels (with shading values) and the axis lines of length opts.axeslength.
Scene build_faces(const std::vector<Panel>& panels, const std::vector<Surface>& surfaces,
                  const std::vector<double>* shading, const RenderOptions& opts);

// Line file of -b (nullopt: no lines). readLines reads one open file, appending to lines; depth counts nested
// "r" includes.
std::vector<Line> getLines(const std::optional<std::string>& file_name);
void readLines(std::FILE* fp, std::vector<Line>& lines, int depth);

// Centre, radius, view point and view plane; orients every face plane so that the eye is on its positive side.
ViewRecord setup_view(Scene& scene, const RenderOptions& opts);

// Two numbers equal within the renderer's tolerance: |a - b| <= 1e-10 max(|a|, |b|) + 1e-10.
bool nearly_equal(double a, double b);

// Depth order test of two faces along a common ray from the eye: 0 no order (no overlap, coplanar, undecided),
// 1 a is deeper (b is drawn after a), 2 b is deeper. Prints a warning block on stderr when undecided.
int is1stFaceDeeper(const Face& a, const Face& b, const std::vector<Face>& faces, const ViewRecord& view);

// Fills every face's behind list; the result is the one of comparing every pair (i < j) in panel-list order,
// but pairs whose images' bounding boxes are apart are rejected before the exact test. Prints progress numbers.
void build_depth_graph(std::vector<Face>& faces, const ViewRecord& view);

// The straightforward all-pairs graph build (no bounding-box rejection); the reference for build_depth_graph.
void build_depth_graph_all_pairs(std::vector<Face>& faces, const ViewRecord& view);

// Depth-first numbering; returns the faces (pointers into faces) ordered by depth, deepest first.
std::vector<Face*> depthSortFaces(std::vector<Face>& faces);

// The -g report: cycle test, depth listing, inconsistent faces.
void dump_depth_graph(const std::vector<Face*>& ordered, std::vector<Face>& faces, std::FILE* out);

// Projects every point to page coordinates: view plane, image axes with the up axis, rotation, translation to
// the origin and scaling into the 540 x 720 point area at (34, 34).
void project_picture(Scene& scene, const ViewRecord& view, const RenderOptions& opts);

// Largest magnitude of a number written into the picture, in points: far beyond any page, small enough for the
// integer bounding box and face-number positions, and never a NaN or an infinity (which PostScript refuses).
inline constexpr double kMaxPageValue = 1e9;

// Checks every number the document would hold (page coordinates of axes, faces, lines and arrow heads, gray levels,
// widths, dot radii) against kMaxPageValue and the key labels for finiteness; ends the run with a message when one
// is out of range.
void check_picture_numbers(const Scene& scene, const RenderOptions& opts);

// Writes the whole EPS document for the ordered faces (page coordinates; check_picture_numbers has passed).
void write_postscript_document(std::FILE* fp, const Scene& scene, const std::vector<Face*>& ordered,
                               const RenderOptions& opts);

// Line overlay of the document ("dumpLines: null ps file pointer" when fp is null).
void dumpLines(std::FILE* fp, const std::vector<Line>& lines);

// The whole picture run: faces, line file, view, depth order, projection, then the document "<picture>.ps" or,
// with -g, the depth-graph report on stdout.
void make_picture(const std::vector<Panel>& panels, const std::vector<Surface>& surfaces,
                  const std::vector<double>* shading, const RenderOptions& opts);

// The program: options, banner, panels, summary, date, shading, Matlab dump or picture. Returns the exit status.
int vistrel_main(int argc, char** argv);

}  // namespace vistrel
