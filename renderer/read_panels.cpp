// Reading every surface into the common panel list: the generic quadrilateral/triangle panel format (the one
// korvane writes), dispatch to the Patran neutral file reader, the conductor-name table, and the per-surface
// counts.
#include <cstdio>

#include "renderer.h"
#include "renderer_internal.h"

namespace vistrel {

// ---------------------------------------------------------------------------------------------------------------
// Conductor-name table.
// ---------------------------------------------------------------------------------------------------------------

int ConductorTable::find(const std::string& name) const {
  // Zero is free to mean "no match" because conductor numbers start at 1.
  const auto it = lookup_.find(name);
  return it == lookup_.end() ? 0 : it->second;
}

void ConductorTable::note(const std::string& name, int cond) {
  const auto it = lookup_.find(name);
  // Keeping the smallest number gives the first match in table order without a scan: a name noted
  // for 3 and then for 1 resolves to 1, and a later 5 leaves it alone.
  if (it == lookup_.end() || it->second > cond) lookup_[name] = cond;
}

int ConductorTable::find_or_add(const std::string& name) {
  const int found = find(name);
  if (found != 0) return found;
  // The entry must be appended before count() is read, so that the first conductor gets number 1.
  entries_.push_back(ConductorName{name, {}});
  const int cond = count();
  note(name, cond);
  return cond;
}

void ConductorTable::add_alias(int cond, const std::string& alias) {
  // cond must be a number from find or find_or_add; 0 is not a valid entry.
  auto& aliases = entries_[static_cast<size_t>(cond - 1)].aliases;
  for (const auto& a : aliases)
    if (a == alias) return;
  aliases.push_back(alias);
  // If a lower-numbered conductor already answers to this alias, lookups keep returning that one.
  note(alias, cond);
}

// ---------------------------------------------------------------------------------------------------------------
// Generic panel file body (the title line has been read).
// ---------------------------------------------------------------------------------------------------------------

namespace {

std::vector<Panel> read_generic_body(std::FILE* fp, const Surface& surface, ConductorTable& conductors,
                                     const std::string& suffix) {
  std::vector<Panel> triangles, quads;
  // On a dielectric interface the names are still parsed, but they never enter the table.
  const bool named = surface.type == kConductor || surface.type == kThinConductor;
  std::string line, kind_word, name, new_name;
  // Starts at 1 for the title line already consumed, so the first body line is reported as 2.
  int line_number = 1;
  while (read_text_line(fp, line)) {
    ++line_number;
    const char kind = line.empty() ? '\0' : line[0];
    if (kind == '#' || kind == '%' || kind == '*') continue;
    FieldScanner scan(line.c_str());
    if (kind == 'Q' || kind == 'q' || kind == 'T' || kind == 't') {
      const bool quad = kind == 'Q' || kind == 'q';
      const int n = quad ? 4 : 3;
      Panel p;
      p.shape = n;
      // The whole first word is consumed and only its first letter was tested, so "Q" and "quad"
      // are read alike.
      bool ok = scan.word(kind_word) && scan.word(name);
      for (int k = 0; k < n && ok; ++k)
        for (int c = 0; c < 3 && ok; ++c) ok = scan.real(p.corners[k][c]);
      if (!ok) {
        if (quad) fatal(stderr, "quickif: bad quad format, line %d:\n%s\n", line_number, line.c_str());
        fatal(stderr, "quickif: bad tri format, line %d:\n%s\n", line_number, line.c_str());
      }
      // Has to happen while corners are still global, since set-up later makes them relative to
      // the centroid.
      for (int k = 0; k < n; ++k)
        for (int c = 0; c < 3; ++c) p.corners[k][c] += surface.translation[c];
      // The suffix keeps groups apart: "1" becomes "1%GROUP1" in one group and "1%GROUP2" in
      // another, two conductors, while files of one group share the number.
      p.cond = named ? conductors.find_or_add(name + suffix) : 0;
      (quad ? quads : triangles).push_back(p);
    } else if (kind == 'N' || kind == 'n') {
      if (!(scan.word(kind_word) && scan.word(name) && scan.word(new_name)))
        fatal(stderr, "quickif: bad rename format, line %d:\n%s\n", line_number, line.c_str());
      // Names were not registered for this surface, so a lookup could fail on a valid file.
      if (!named) continue;
      const std::string old_full = name + suffix;
      // The old name must already be known from an earlier panel, or an earlier file of the same
      // group; it stays valid beside the new one.
      const int cond = conductors.find(old_full);
      if (cond == 0) fatal(stderr, "renameConductor: unknown conductor `%s'\n", old_full.c_str());
      conductors.add_alias(cond, new_name + suffix);
    } else {
      fatal(stderr, "quickif: bad line format, line %d:\n%s\n", line_number, line.c_str());
    }
  }
  // Triangles come first whatever the file order: lines Q, T, Q give T, Q, Q. Shading values are
  // matched by list position, so changing this order would shift them.
  triangles.insert(triangles.end(), quads.begin(), quads.end());
  return triangles;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------------
// All surfaces.
// ---------------------------------------------------------------------------------------------------------------

std::vector<Panel> read_panels(std::vector<Surface>& surfaces, ConductorTable& conductors) {
  std::vector<Panel> panels;
  bool stdin_read = false;
  bool neutral_in_group = false;
  std::string suffix;
  for (size_t si = 0; si < surfaces.size(); ++si) {
    Surface& surface = surfaces[si];
    std::FILE* fp = nullptr;
    FileHandle owned;
    if (surface.name == "stdin") {
      if (stdin_read) fatal(stderr, "read_panels: attempt to read stdin twice\n");
      stdin_read = true;
      fp = stdin;
    } else {
      // owned is filled only for files opened here, so stdin is never closed by it.
      owned.reset(std::fopen(surface.name.c_str(), "r"));
      fp = owned.get();
      if (fp == nullptr) fatal(stderr, "read_panels: can't open\n  `%s'\nto read\n", surface.name.c_str());
    }
    // The suffix comes from the first surface of a group and holds until the group ends, even if a
    // later member carries another group_name. Testing si first avoids reading before the vector's
    // start.
    if (si == 0 || surfaces[si - 1].end_of_group) {
      suffix = "%" + surface.group_name;
      neutral_in_group = false;
    }

    std::string first_line;
    if (!read_text_line(fp, first_line))
      fatal(stderr, "read_panels: empty surface file\n  `%s'\n", surface.name.c_str());
    std::vector<Panel> mine;
    // A leading '0' marks the generic format; any other first line, even an empty one, goes to the
    // Patran reader.
    if (!first_line.empty() && first_line[0] == '0') {
      if (neutral_in_group)
        fatal(stderr,
              "read_panels: generic format file\n  `%s'\nread after neutral file(s) in same group---reorder list "
              "file entries\n",
              surface.name.c_str());
      surface.title = trim_blanks(first_line.substr(1));
      mine = read_generic_body(fp, surface, conductors, suffix);
    } else {
      surface.title.clear();
      // The first line is handed over because it has already been taken from the stream.
      mine = read_patran_file(fp, first_line, surface, conductors, suffix);
      neutral_in_group = true;
    }
    owned.reset();

    // Enforces conductor number 0 on dielectric interfaces whichever reader produced the panels.
    if (surface.type == kDielectric)
      for (auto& p : mine) p.cond = 0;
    // Taken before the append below, so it is the list position of this surface's first panel.
    const int first_index = static_cast<int>(panels.size());
    setup_surface_panels(mine, surface, static_cast<int>(si), first_index);

    surface.panels = mine.empty() ? -1 : first_index;
    // Counted after set-up, which can split quadrilaterals and add evaluation points.
    surface.num_panels = 0;
    surface.num_extras = 0;
    for (const auto& p : mine) {
      ++surface.num_panels;
      // Extra points have shape 0, so they must be told apart before the shape check.
      if (p.is_extra) ++surface.num_extras;
      else if (p.shape != 3 && p.shape != 4) fatal(stderr, "read_panels: bad panel shape, %d\n", p.shape);
    }
    panels.insert(panels.end(), mine.begin(), mine.end());
  }
  // Final numbering over the whole list, making index equal to the position across all surfaces.
  for (size_t i = 0; i < panels.size(); ++i) panels[i].index = static_cast<int>(i);
  return panels;
}

}  // namespace vistrel
