// List files: one line per surface file (C conductor, D dielectric interface, B thin conductor on a dielectric
// interface), G lines naming the group of the following surfaces, and comments.
#include <cstdio>

#include "renderer.h"
#include "renderer_internal.h"

namespace vistrel {

namespace {

// Turns each surface line into a Surface appended to the caller's vector, reading the word after
// the numbers as flags for grouping and for the reference point side. A running group name is
// stamped on every surface, and a surface that closes its group replaces that name with the next
// numbered label. A malformed line ends the run through fatal.
std::string group_label(int number) { return "GROUP" + std::to_string(number); }

}  // namespace

void read_list_file(std::vector<Surface>& surfaces, const std::string& list_file, int groups_used) {
  const FileHandle file(std::fopen(list_file.c_str(), "r"));
  std::FILE* fp = file.get();
  if (fp == nullptr) fatal(stderr, "read_list_file: can't open list file\n  `%s'\nto read\n", list_file.c_str());

  // With groups_used 2, the first default label here is GROUP3.
  int group_number = groups_used + 1;
  std::string group_name = group_label(group_number);
  std::string line;
  int line_number = 0;
  while (read_text_line(fp, line)) {
    ++line_number;
    // An empty line yields '\0', which matches no branch below and so ends in the bad line format
    // message.
    const char kind = line.empty() ? '\0' : line[0];
    if (kind == '#' || kind == '%' || kind == '*') continue;
    FieldScanner scan(line.c_str() + (line.empty() ? 0 : 1));
    Surface s;
    std::string flag;
    if (kind == 'C' || kind == 'c') {
      s.type = kConductor;
      if (!(scan.word(s.name) && scan.real(s.perm_outer) && scan.real(s.translation[0]) &&
            scan.real(s.translation[1]) && scan.real(s.translation[2])))
        fatal(stderr, "read_list_file: bad conductor surface format, tline %d:\n%s\n", line_number, line.c_str());
      // Only a lone "+" keeps the group open; a missing flag or another word closes it.
      s.end_of_group = !(scan.word(flag) && flag == "+");
    } else if (kind == 'D' || kind == 'd' || kind == 'B' || kind == 'b') {
      const bool thin = kind == 'B' || kind == 'b';
      s.type = thin ? kThinConductor : kDielectric;
      if (!(scan.word(s.name) && scan.real(s.perm_outer) && scan.real(s.perm_inner) && scan.real(s.translation[0]) &&
            scan.real(s.translation[1]) && scan.real(s.translation[2]) && scan.real(s.ref_point[0]) &&
            scan.real(s.ref_point[1]) && scan.real(s.ref_point[2]))) {
        if (thin)
          fatal(stderr, "read_list_file: bad thin conductor on dielectric interface surface format, line %d:\n%s\n",
                line_number, line.c_str());
        fatal(stderr, "read_list_file: bad dielectric interface surface format, line %d:\n%s\n", line_number,
              line.c_str());
      }
      const bool has_flag = scan.word(flag);
      if (thin) {
        // The two flags are independent: "-+" gives end_of_group false and inside_flag true, while
        // "-" alone closes the group and sets inside_flag.
        s.end_of_group = !(has_flag && (flag == "+" || flag == "+-" || flag == "-+"));
        s.inside_flag = has_flag && (flag == "-" || flag == "+-" || flag == "-+");
      } else {
        // A dielectric interface cannot hold a group open, so after a conductor marked "+" it
        // joins that group and ends it.
        s.end_of_group = true;
        s.inside_flag = has_flag && flag == "-";
      }
    } else if (kind == 'G' || kind == 'g') {
      std::string name;
      if (!scan.word(name))
        fatal(stderr, "read_list_file: bad group name format, line %d:\n%s\n", line_number, line.c_str());
      // Lasts until the next surface that closes a group.
      group_name = name;
      continue;
    } else {
      fatal(stderr, "read_list_file: bad line format, line %d:\n%s\n", line_number, line.c_str());
    }
    s.group_name = group_name;
    surfaces.push_back(s);
    // The number advances even when a G line named the group: with groups_used 0 and a first group
    // called foo, the next one is GROUP2.
    if (s.end_of_group) group_name = group_label(++group_number);
  }
}

}  // namespace vistrel
