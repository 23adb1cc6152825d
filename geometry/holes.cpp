// Holes of ground planes: the hole piece of the plane statement ("hole <type> (v1, v2, ...)") and its effect on
// a uniform plane, which marks the grid nodes inside the hole as type 4 (the plane builder then leaves out every
// plane segment touching such a node).
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "fatal.h"
#include "plane_internal.h"
#include "reader_internal.h"

namespace {

constexpr std::size_t max_word = 19;  // hole words are read with at most 19 characters

// The four-line report of a bad hole; ends the process with status 1.
[[noreturn]] void hole_error(const std::string& type, const char* message, const char* text)
{
    std::fprintf(stderr, "While reading in a %s hole:\n", type.c_str());
    std::fprintf(stderr, "%s\n%s", message, text);
    std::fprintf(stderr, "The hole format is 'hole <type> (val1,val2,...)'\n");
    std::fprintf(stderr, "Where type is a string, and valn is a floating point value\n");
    finish(1);
}

const char* skip_space(const char* s)
{
    while (*s != '\0' && std::isspace(static_cast<unsigned char>(*s)))
        ++s;
    return s;
}

// Reads a word of at most `max_word` characters (like "%19s"): leading white space skipped, the word ends at
// white space or after 19 characters. Returns the position after it.
const char* read_word(const char* s, std::string& out)
{
    s = skip_space(s);
    const char* e = s;
    while (*e != '\0' && !std::isspace(static_cast<unsigned char>(*e)) && static_cast<std::size_t>(e - s) < max_word)
        ++e;
    out.assign(s, e);
    return e;
}

bool is_number_char(char c) { return c != '\0' && std::strchr("1234567890.e+-", c) != nullptr; }

// The grid node of `gp` nearest the hole point (v[0], v[1], v[2]) in the hole's input units.
Node* hole_node(const GroundPlane& gp, const Hole& h, const double* v)
{
    return find_nearest_gpnode(h.units * v[0] + h.relx, h.units * v[1] + h.rely, h.units * v[2] + h.relz, &gp);
}

void mark(GroundPlane& gp, int i, int j)
{
    if (i < 0 || j < 0 || i > gp.seg1 || j > gp.seg2)
        return;
    gp.grid_nodes[i][j]->type = NODE_HOLE;
}

void rect_hole(GroundPlane& gp, const Hole& h)
{
    if (h.numvals != 6)
        hole_error(h.name, "Exactly 6 values required for a square hole.", "");
    const Node* a = hole_node(gp, h, &h.vals[0]);
    const Node* b = hole_node(gp, h, &h.vals[3]);
    int ilo = std::min(a->i, b->i), ihi = std::max(a->i, b->i);
    int jlo = std::min(a->j, b->j), jhi = std::max(a->j, b->j);
    for (int i = ilo; i <= ihi; ++i)
        for (int j = jlo; j <= jhi; ++j)
            mark(gp, i, j);
}

void point_hole(GroundPlane& gp, const Hole& h)
{
    if (h.numvals != 3)
        hole_error(h.name, "Exactly 3 values required for a point hole.", "");
    const Node* n = hole_node(gp, h, &h.vals[0]);
    mark(gp, n->i, n->j);
}

// A circle of radius R about c: every grid node within R of c. Rows k are taken relative to the node N0 nearest
// the centre, with (g, l) the offset of N0 from c along the two unit vectors; a node (i0 + k, j0 + n) lies at
// (g + k m, l + n t) from the centre, so row k holds the columns |l + n t| <= sqrt(R^2 - (g + k m)^2).
void circle_hole(GroundPlane& gp, const Hole& h)
{
    if (h.numvals != 4)
        hole_error(h.name, "Exactly 4 values required for a circular hole.", "(x,y,z,radius)");
    if (!(h.vals[3] >= 0))
        hole_error(h.name, "The radius of a circular hole must not be negative.", "(x,y,z,radius)\n");
    const Node* n0 = hole_node(gp, h, &h.vals[0]);
    V3 c = {h.units * h.vals[0] + h.relx, h.units * h.vals[1] + h.rely, h.units * h.vals[2] + h.relz};
    double R = h.units * h.vals[3];
    V3 d = position(*n0) - c;
    double g = dot(d, V3{gp.ux1, gp.uy1, gp.uz1});
    double l = dot(d, V3{gp.ux2, gp.uy2, gp.uz2});
    if (g * g + l * l > R * R) {
        std::fprintf(stderr, "Warning: Discretization too coarse for circle of radius %lf.\n No circlular hole made.\n",
                     h.vals[3]);
        return;
    }
    double m = gp.spacing_a, t = gp.spacing_b;
    // Rows and columns are clipped to the grid (node i0 + k with 0 <= i0 + k <= seg1, likewise n): a circle much
    // larger than its plane would otherwise be searched over far more offsets than the plane has nodes.
    const double k_lo = std::max((-R - g) / m, static_cast<double>(-n0->i));
    const double k_hi = std::min((R - g) / m, static_cast<double>(gp.seg1 - n0->i));
    const int k_down = static_cast<int>(k_lo), k_up = static_cast<int>(k_hi);
    for (int k = k_down; k <= k_up; ++k) {
        double o = R * R - (k * m + g) * (k * m + g);
        if (o < 0)
            continue;
        double r = std::sqrt(o);
        if (!(-r < l && l < r))
            continue;
        const int v = static_cast<int>(std::max((-r - l) / t, static_cast<double>(-n0->j)));
        const int u = static_cast<int>(std::min((r - l) / t, static_cast<double>(gp.seg2 - n0->j)));
        for (int n = v; n <= u; ++n)
            mark(gp, n0->i + k, n0->j + n);
    }
}

}  // namespace

Hole* parse_hole(Problem& p, const char* text, double units, double relx, double rely, double relz,
                 std::size_t& used)
{
    std::string word, type;
    const char* s = read_word(text, word);
    if (word != "hole")
        fatal_err("Internal Error:  %s is not the word 'hole'\n", word.c_str());
    s = read_word(s, type);

    s = skip_space(s);
    if (*s != '(')
        hole_error(type, "Values for hole must start with '('", s);
    const char* list = s + 1;

    // Count the values up to the closing parenthesis: a run of white space and number characters is one value,
    // ended by any other character (normally a comma).
    int count = 0;
    for (const char* q = list;; ++q) {
        while (std::isspace(static_cast<unsigned char>(*q)) || is_number_char(*q))
            ++q;
        if (*q == '\0')
            hole_error(type, "Hole values did not end with ')'", list);
        ++count;
        if (*q == ')')
            break;
    }

    // Read them: each value is followed by optional white space and then "," (more follow unless ")" comes
    // next) or ")".
    std::vector<double> vals;
    vals.reserve(static_cast<std::size_t>(count));
    const char* q = list;
    for (;;) {
        double v;
        const char* e = parse_double(q, v);
        if (e == nullptr)
            hole_error(type, "Couldn't read value starting at:", skip_space(q));
        vals.push_back(v);
        q = skip_space(e);
        if (*q == ',') {
            q = skip_space(q + 1);
            if (*q == ')') {
                ++q;
                break;
            }
            continue;
        }
        if (*q == ')') {
            ++q;
            break;
        }
        // Two numbers without a comma between them.
        hole_error(type, "Couldn't read value starting at:", q);
    }
    used = static_cast<std::size_t>(q - text);

    Hole* h = new_record(p.hole_pool, KSITE("induct"));
    h->name = type;
    h->numvals = static_cast<int>(vals.size());
    h->vals = std::move(vals);
    h->units = units;
    h->relx = relx;
    h->rely = rely;
    h->relz = relz;
    return h;
}

void apply_holes(GroundPlane& gp)
{
    for (Hole* h = gp.holes; h != nullptr; h = h->next) {
        const std::string& t = h->name;
        auto begins = [&t](const char* w) { return t.compare(0, std::strlen(w), w) == 0; };
        if (begins("rect"))
            rect_hole(gp, *h);
        else if (begins("circle"))
            circle_hole(gp, *h);
        else if (begins("point"))
            point_hole(gp, *h);
        else if (begins("user1") || begins("user2") || begins("user3") || begins("user4") || begins("user5") ||
                 begins("user6") || begins("user7"))
            continue;  // user hole types are accepted and change nothing
        else
            hole_error(t, "Unknown type of hole", "");
    }
}
