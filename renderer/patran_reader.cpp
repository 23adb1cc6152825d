// PATRAN neutral files: the packets that give panels (node coordinates, triangular and quadrilateral elements,
// element groups) and conductors (grid points, patches, named components). Patches that share a place (grid
// points within 0.005 of each other in every coordinate) belong to one conductor; each conductor must be named
// by exactly one named component.
//
// Numbers are read as a stream, without regard to columns; "skipping the rest of a line" and "skipping cards"
// consume whole lines.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <optional>
#include <unordered_map>

#include "renderer.h"
#include "renderer_internal.h"

namespace vistrel {

namespace {

constexpr int kMaxIdentifiers = 35000;   // table room: identifiers 0 .. 34999
constexpr double kSamePlace = 0.005;     // absolute tolerance of coincident grid points, per coordinate

// The file after its first line, read as one text.
class PacketStream {
 public:
  explicit PacketStream(std::FILE* fp) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, fp)) > 0) text_.append(buf, n);
  }
  bool at_end() {
    skip_space();
    return pos_ >= text_.size();
  }
  bool integer(int& out) {
    skip_space();
    const char* start = text_.c_str() + pos_;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(start, &end, 10);
    if (end == start || errno == ERANGE || v > INT_MAX || v < INT_MIN) return false;
    out = static_cast<int>(v);
    pos_ += static_cast<size_t>(end - start);
    return true;
  }
  bool real(double& out) {
    skip_space();
    const char* start = text_.c_str() + pos_;
    char* end = nullptr;
    const double v = std::strtod(start, &end);
    if (end == start || !std::isfinite(v)) return false;  // "nan", "inf" and overflowing numbers are refused
    out = v;
    pos_ += static_cast<size_t>(end - start);
    return true;
  }
  // Consumes the rest of the current line including its line end.
  void skip_line() {
    const size_t nl = text_.find('\n', pos_);
    pos_ = nl == std::string::npos ? text_.size() : nl + 1;
  }
  // A card count larger than the rest of the file stops at its end (a count of 2147483647 is not two billion
  // no-op steps).
  void skip_lines(int n) {
    for (int i = 0; i < n && pos_ < text_.size(); ++i) skip_line();
  }
  std::string line() {
    const size_t nl = text_.find('\n', pos_);
    std::string out = text_.substr(pos_, nl == std::string::npos ? std::string::npos : nl - pos_);
    if (!out.empty() && out.back() == '\r') out.pop_back();
    pos_ = nl == std::string::npos ? text_.size() : nl + 1;
    return out;
  }
  // Line number (the file's first line is 1, the stream starts on line 2). The position only moves forward, so
  // the line ends are counted once, from where the last call stopped: a file of many packets stays linear.
  int line_number() {
    lines_before_ += std::count(text_.begin() + static_cast<std::ptrdiff_t>(counted_),
                                text_.begin() + static_cast<std::ptrdiff_t>(pos_), '\n');
    counted_ = pos_;
    return 2 + static_cast<int>(std::min<std::ptrdiff_t>(lines_before_, INT_MAX - 2));
  }

 private:
  void skip_space() {
    while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
  }
  std::string text_;
  size_t pos_ = 0;
  size_t counted_ = 0;              // line ends before this position are in lines_before_
  std::ptrdiff_t lines_before_ = 0;
};

struct PatranElement {
  int shape = 0;
  int node_count = 0;
  std::array<int, 4> nodes{};
};

struct PatranGrid {
  int id = 0;
  Vec3 x{};
  std::vector<int> same_place;  // identifiers of the other grid points at this place
};

struct PatranPatch {
  int id = 0;
  std::array<int, 4> corners{};
  int conductor = 0;  // connected component from 1; 0 = not yet assigned
};

struct PatranName {
  std::string name;
  std::vector<int> patches;
  std::vector<int> conductors;  // conductor number of each named patch, once assigned
};

struct PatranGroup {
  int id = 0;
  int patch = 0;
  std::vector<int> elements;
};

[[noreturn]] void neutral_error(const Surface& s, const char* what, int id, int line) {
  fatal(stderr, "read_patran: %s %d in neutral file\n  `%s'\n  (near line %d)\n", what, id, s.name.c_str(), line);
}

void check_identifier(const Surface& s, const char* what, int id, int line) {
  if (id < 0 || id >= kMaxIdentifiers) neutral_error(s, what, id, line);
}

// Fills every grid point's same_place list: the pairs within kSamePlace in every coordinate. The grid points are
// swept in order of x, so only neighbours in x are compared (a plate of n grid points costs n log n, not n^2).
void find_same_places(std::vector<PatranGrid>& grids) {
  std::vector<size_t> by_x(grids.size());
  for (size_t i = 0; i < by_x.size(); ++i) by_x[i] = i;
  // Coordinates are finite sums of finite numbers: at worst an infinity, never a NaN, so the order is strict.
  std::stable_sort(by_x.begin(), by_x.end(), [&](size_t a, size_t b) { return grids[a].x[0] < grids[b].x[0]; });
  for (size_t a = 0; a < by_x.size(); ++a) {
    PatranGrid& gi = grids[by_x[a]];
    for (size_t b = a + 1; b < by_x.size(); ++b) {
      PatranGrid& gj = grids[by_x[b]];
      if (gj.x[0] - gi.x[0] > kSamePlace) break;
      const Vec3 d = gi.x - gj.x;
      if (std::fabs(d[0]) <= kSamePlace && std::fabs(d[1]) <= kSamePlace && std::fabs(d[2]) <= kSamePlace) {
        gi.same_place.push_back(gj.id);
        gj.same_place.push_back(gi.id);
      }
    }
  }
}

// Connected components of the patch adjacency, numbered from 1 in the order of their first patch. Patches are
// adjacent when a corner of each is one grid point or two grid points at one place; the patches at each grid
// point are found through a table from corner identifier to patches.
void number_conductors(std::vector<PatranPatch>& patches, const std::vector<PatranGrid>& grids) {
  std::unordered_map<int, std::vector<int>> patches_at;
  for (size_t p = 0; p < patches.size(); ++p)
    for (const int c : patches[p].corners) patches_at[c].push_back(static_cast<int>(p));
  std::vector<std::vector<int>> adjacent(patches.size());
  std::vector<int> touching;
  for (const auto& g : grids) {
    touching.clear();
    auto add = [&](int id) {
      const auto it = patches_at.find(id);
      if (it != patches_at.end()) touching.insert(touching.end(), it->second.begin(), it->second.end());
    };
    add(g.id);
    for (const int id : g.same_place) add(id);
    std::sort(touching.begin(), touching.end());
    touching.erase(std::unique(touching.begin(), touching.end()), touching.end());
    for (size_t k = 1; k < touching.size(); ++k) {
      adjacent[static_cast<size_t>(touching[k - 1])].push_back(touching[k]);
      adjacent[static_cast<size_t>(touching[k])].push_back(touching[k - 1]);
    }
  }
  int conductors = 0;
  std::deque<int> queue;
  for (size_t p = 0; p < patches.size(); ++p) {
    if (patches[p].conductor != 0) continue;
    patches[p].conductor = ++conductors;
    queue.push_back(static_cast<int>(p));
    while (!queue.empty()) {
      const int q = queue.front();
      queue.pop_front();
      for (const int r : adjacent[static_cast<size_t>(q)]) {
        if (patches[static_cast<size_t>(r)].conductor == 0) {
          patches[static_cast<size_t>(r)].conductor = conductors;
          queue.push_back(r);
        }
      }
    }
  }
}

// The first patch of each identifier, looked up by identifier.
class PatchTable {
 public:
  explicit PatchTable(const std::vector<PatranPatch>& patches) : patches_(patches) {
    for (size_t p = 0; p < patches.size(); ++p) first_.emplace(patches[p].id, p);  // keeps the first
  }
  const PatranPatch* find(int id) const {
    const auto it = first_.find(id);
    return it == first_.end() ? nullptr : &patches_[it->second];
  }

 private:
  const std::vector<PatranPatch>& patches_;
  std::unordered_map<int, size_t> first_;
};

void assign_names(std::vector<PatranName>& names, const std::vector<PatranPatch>& patches,
                  const PatchTable& table) {
  if (names.empty()) fatal(stderr, "\nassign_names: no conductor names specified\n");
  int conductors = 0;
  for (const auto& p : patches) conductors = std::max(conductors, p.conductor);
  for (auto& n : names) {
    if (n.patches.empty())
      fatal(stderr, "\nname_data: conductor '%s'\n  has no patch - redo naming so that one is included.\n",
            n.name.c_str());
    n.conductors.clear();
    for (const int id : n.patches) {
      const PatranPatch* p = table.find(id);
      if (p == nullptr)
        fatal(stderr, "\nassign_names: in conductor '%s'\n  can't find named patch in master list\n", n.name.c_str());
      n.conductors.push_back(p->conductor);
      if (p->conductor != n.conductors.front())
        fatal(stderr,
              "\nassign_names: alleged conductor '%s'\n  has patches from more than one conductor - rename more "
              "carefully\n",
              n.name.c_str());
    }
  }
  const int n = static_cast<int>(names.size());
  if (n < conductors) fatal(stderr, "\nassign_names: %d conductors have no names\n", conductors - n);
  if (n > conductors) fatal(stderr, "\nassign_names: %d names given for %d conductors\n", n, conductors);
}

std::string getPatranName(const std::vector<PatranName>& names, int conductor) {
  for (const auto& n : names)
    if (!n.conductors.empty() && n.conductors.front() == conductor) return n.name;
  std::printf("getPatranName: conductor %d has no name\n", conductor);
  return std::to_string(conductor);
}

}  // namespace

std::vector<Panel> read_patran_file(std::FILE* fp, const std::string& first_line, Surface& surface,
                                    ConductorTable& conductors, const std::string& suffix) {
  PacketStream in(fp);
  const bool named = surface.type == kConductor || surface.type == kThinConductor;
  const Vec3 shift = surface.translation;

  std::vector<std::optional<Vec3>> nodes;
  std::vector<std::optional<PatranElement>> elements;
  bool have_summary = false;
  std::vector<PatranGrid> grids;
  std::vector<PatranPatch> patches;
  std::vector<PatranName> names;  // this file's named components
  std::vector<PatranGroup> groups;
  bool title_set = false;

  bool first = true;
  for (;;) {
    int h[9];
    bool from_first_line = false;
    if (first && !first_line.empty() && first_line[0] == '2') {
      FieldScanner scan(first_line.c_str());
      for (int k = 0; k < 9; ++k)
        if (!scan.integer(h[k]))
          fatal(stderr, "read_patran: bad packet header card, line 1:\n%s\n", first_line.c_str());
      from_first_line = true;
    } else {
      if (in.at_end()) break;  // no end-of-file packet: the file ends here
      const int line = in.line_number();
      for (int k = 0; k < 9; ++k)
        if (!in.integer(h[k])) fatal(stderr, "read_patran: bad packet header card near line %d of\n  `%s'\n", line,
                                     surface.name.c_str());
    }
    const int type = h[0], id = h[1], iv = h[2], kc = h[3], n1 = h[4], n2 = h[5];
    auto skip_header_rest = [&] {
      if (!from_first_line) in.skip_line();
    };
    const int line = in.line_number();
    first = false;

    if (type == 99) break;
    switch (type) {
      case 25: {
        skip_header_rest();
        const std::string title = in.line();
        if (!title_set) {
          surface.title = trim_blanks(title);
          title_set = true;
        }
        break;
      }
      case 26: {
        if (n1 < 0 || n2 < 0 || n1 > kMaxIdentifiers || n2 > kMaxIdentifiers)
          fatal(stderr, "read_patran: summary packet with %d nodes and %d elements in\n  `%s'\n", n1, n2,
                surface.name.c_str());
        VISTREL_ACCOUNT(static_cast<size_t>(n1) + 1, Vec3);
        VISTREL_ACCOUNT(static_cast<size_t>(n2) + 1, PatranElement);
        nodes.assign(kMaxIdentifiers, std::nullopt);
        elements.assign(kMaxIdentifiers, std::nullopt);
        have_summary = true;
        skip_header_rest();
        in.skip_line();
        break;
      }
      case 1: {
        if (!have_summary) neutral_error(surface, "node packet before the summary packet, node", id, line);
        check_identifier(surface, "node identifier out of range (0 to 34999):", id, line);
        Vec3 x;
        if (!(in.real(x[0]) && in.real(x[1]) && in.real(x[2]))) neutral_error(surface, "bad coordinates of node", id, line);
        nodes[static_cast<size_t>(id)] = x + shift;
        in.skip_line();
        in.skip_line();
        break;
      }
      case 2: {
        if (!have_summary) neutral_error(surface, "element packet before the summary packet, element", id, line);
        check_identifier(surface, "element identifier out of range (0 to 34999):", id, line);
        if (iv != 3 && iv != 4) {
          skip_header_rest();
          in.skip_lines(kc);
          break;
        }
        PatranElement e;
        e.shape = iv;
        int config = 0, pid = 0, ceid = 0;
        double q1 = 0, q2 = 0, q3 = 0;
        if (!(in.integer(e.node_count) && in.integer(config) && in.integer(pid) && in.integer(ceid) && in.real(q1) &&
              in.real(q2) && in.real(q3)))
          neutral_error(surface, "bad first card of element", id, line);
        for (int k = 0; k < iv; ++k)
          if (!in.integer(e.nodes[static_cast<size_t>(k)])) neutral_error(surface, "bad node list of element", id, line);
        if (n1 != 0) {
          in.skip_line();
          in.skip_line();
        }
        elements[static_cast<size_t>(id)] = e;
        break;
      }
      case 31: {
        PatranGrid g;
        g.id = id;
        if (!(in.real(g.x[0]) && in.real(g.x[1]) && in.real(g.x[2])))
          neutral_error(surface, "bad coordinates of grid point", id, line);
        g.x = g.x + shift;
        grids.push_back(g);
        break;
      }
      case 33: {
        skip_header_rest();
        in.skip_lines(9);
        PatranPatch p;
        p.id = id;
        double a = 0, b = 0, c = 0;
        if (!(in.real(a) && in.real(b) && in.real(c) && in.integer(p.corners[0]) && in.integer(p.corners[1]) &&
              in.integer(p.corners[2]) && in.integer(p.corners[3])))
          neutral_error(surface, "bad corner card of patch", id, line);
        patches.push_back(p);
        break;
      }
      case 45: {
        skip_header_rest();
        in.skip_line();
        int w[8];
        for (int k = 0; k < 8; ++k)
          if (!in.integer(w[k])) neutral_error(surface, "bad second card of element group", id, line);
        if (w[4] != 3) {
          in.skip_lines(kc - 1);
          break;
        }
        PatranGroup g;
        g.id = id;
        g.patch = w[5];
        if (w[1] == 3 || w[1] == 4) {
          for (int e = 0; e + 1 < iv; e += 2) {
            int v[10];
            for (int k = 0; k < 10; ++k)
              if (!in.integer(v[k])) neutral_error(surface, "bad entry card of element group", id, line);
            g.elements.push_back(v[4]);
            g.elements.push_back(v[9]);
          }
          if (iv % 2 == 1) {
            int v[5];
            for (int k = 0; k < 5; ++k)
              if (!in.integer(v[k])) neutral_error(surface, "bad entry card of element group", id, line);
            g.elements.push_back(v[4]);
          }
        } else {
          in.skip_lines(kc - 1);
        }
        groups.push_back(g);
        break;
      }
      case 21: {
        skip_header_rest();
        if (!named) {
          in.skip_lines(kc);
          break;
        }
        PatranName n;
        n.name = trim_blanks(in.line());
        for (int k = 0; k < iv / 2; ++k) {
          int entity = 0, ident = 0;
          if (!(in.integer(entity) && in.integer(ident)))
            neutral_error(surface, "bad entity list of named component", id, line);
          if (entity == 3) n.patches.push_back(ident);
        }
        names.push_back(n);
        break;
      }
      default:
        skip_header_rest();
        in.skip_lines(kc);
        break;
    }
  }

  if (groups.empty())
    fatal(stderr, "read_patran: no element groups (no panels) in neutral file\n  `%s'\n", surface.name.c_str());

  find_same_places(grids);
  if (named) number_conductors(patches, grids);
  const PatchTable patch_table(patches);  // after numbering: it points into patches
  if (named) assign_names(names, patches, patch_table);

  std::vector<Panel> panels;
  int cond = 0;
  for (const auto& g : groups) {
    const PatranPatch* patch = patch_table.find(g.patch);
    if (patch != nullptr) cond = named ? conductors.find_or_add(getPatranName(names, patch->conductor) + suffix) : 0;
    if (!named) cond = 0;
    for (const int signed_id : g.elements) {
      // The sign only marks the element's orientation in the group; INT_MIN has no positive counterpart.
      const int eid = signed_id == INT_MIN ? INT_MIN : std::abs(signed_id);
      if (eid < 0 || eid >= kMaxIdentifiers || elements.empty() || !elements[static_cast<size_t>(eid)])
        fatal(stderr, "read_patran: element group %d names undefined element %d in\n  `%s'\n", g.id, eid,
              surface.name.c_str());
      const PatranElement& e = *elements[static_cast<size_t>(eid)];
      Panel p;
      p.shape = e.shape == 4 ? 4 : 3;
      p.cond = cond;
      for (int k = 0; k < p.shape; ++k) {
        const int nid = e.nodes[static_cast<size_t>(k)];
        if (nid < 0 || nid >= kMaxIdentifiers || !nodes[static_cast<size_t>(nid)])
          fatal(stderr, "read_patran: element %d uses undefined node %d in\n  `%s'\n", eid, nid,
                surface.name.c_str());
        p.corners[static_cast<size_t>(k)] = *nodes[static_cast<size_t>(nid)];
      }
      panels.push_back(p);
    }
  }
  return panels;
}

}  // namespace vistrel
