// The hierarchy file of a nonuniform plane: the cell count N on line 1, then N lines
// "<cell> B NS|EW <first kid> <second kid>" or "<cell> NONE" (a five-field line with NONE is a leaf as well).
// Cell 1 is the root; an NS split's first kid is the north half, an EW split's first kid the east half.
//
// Every message goes to standard error and is followed by a line naming the file, so that a user with several
// planes knows which file is meant. A cell given a second parent (or a cell that is its own kid) would make the
// tree a graph whose cells are reached twice or never end; such a file is refused instead of warned about.
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "nonuniform.h"

namespace {

constexpr int max_cells = 10000000;  // far more than any plane can be solved with; bounds the allocation

int bad_file(const std::string& file_name, const GroundPlane* gp)
{
    std::fprintf(stderr, "  in hierarchy file %s of plane %s\n", file_name.c_str(),
                 gp != nullptr ? gp->name.c_str() : "?");
    return 1;
}

// An integer that fills the whole word.
bool whole_int(const char* word, int& out)
{
    char* end = nullptr;
    long v = std::strtol(word, &end, 10);
    if (end == word || *end != '\0' || v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
        return false;
    out = static_cast<int>(v);
    return true;
}

}  // namespace

int read_hierarchy_file(NonuniPlane& np, std::FILE* f, const std::string& file_name)
{
    char line[1000];
    if (std::fgets(line, sizeof line, f) == nullptr) {
        std::fprintf(stderr, "Couldn't read first line\n");
        return bad_file(file_name, np.gp);
    }
    char first[1000];
    int n = 0;
    if (std::sscanf(line, "%999s", first) != 1 || !whole_int(first, n)) {
        std::fprintf(stderr, "First line should be an integer with total number of cells\n");
        return bad_file(file_name, np.gp);
    }
    if (n < 1 || n > max_cells) {
        std::fprintf(stderr, "Error: the number of cells must be between 1 and %d, not %d\n", max_cells, n);
        return bad_file(file_name, np.gp);
    }

    std::vector<Cell*> cells(static_cast<std::size_t>(n));
    for (int k = 0; k < n; ++k) {
        account(static_cast<long>(sizeof(Cell)), IND, KSITE("nonuni"));
        Cell* c = &np.cell_pool.emplace_back();
        c->number = k + 1;
        cells[static_cast<std::size_t>(k)] = c;
    }
    np.num_cells = n;
    std::vector<char> defined(static_cast<std::size_t>(n), 0);

    for (int k = 0; k < n; ++k) {
        const int line_no = k + 2;
        if (std::fgets(line, sizeof line, f) == nullptr) {
            std::fprintf(stderr, "Unexpected end of file after %d lines\n", k + 1);
            return bad_file(file_name, np.gp);
        }
        char w[5][1000];
        int fields = std::sscanf(line, "%999s %999s %999s %999s %999s", w[0], w[1], w[2], w[3], w[4]);
        int index = 0, kid1 = 0, kid2 = 0;
        bool leaf_form = fields >= 2 && std::strcmp(w[1], "NONE") == 0 && (fields == 2 || fields == 5);
        bool ok = (fields == 5 || leaf_form) && whole_int(w[0], index);
        if (ok && fields == 5)
            ok = whole_int(w[3], kid1) && whole_int(w[4], kid2);
        if (!ok) {
            std::fprintf(stderr, "At line %d: Couldn't read binary tree data\n", line_no);
            return bad_file(file_name, np.gp);
        }
        auto in_range = [n](int i) { return i >= 1 && i <= n; };
        if (!in_range(index) || (fields == 5 && (!in_range(kid1) || !in_range(kid2)))) {
            std::fprintf(stderr, "Err at line %d: index out of range\n", line_no);
            return bad_file(file_name, np.gp);
        }
        Cell* cell = cells[static_cast<std::size_t>(index - 1)];
        if (defined[static_cast<std::size_t>(index - 1)]) {
            std::fprintf(stderr, "uh oh, this cell has been defined before: %d\n", index);
            std::fprintf(stderr, "Err at line %d: a cell can be defined only once\n", line_no);
            return bad_file(file_name, np.gp);
        }
        defined[static_cast<std::size_t>(index - 1)] = 1;
        if (leaf_form)
            continue;
        if (std::strcmp(w[1], "B") != 0) {
            std::fprintf(stderr, "Err at line %d: only binary trees allowed\n", line_no);
            return bad_file(file_name, np.gp);
        }
        unsigned char kind;
        if (std::strcmp(w[2], "NS") == 0)
            kind = SPLIT_NS;
        else if (std::strcmp(w[2], "EW") == 0)
            kind = SPLIT_EW;
        else {
            std::fprintf(stderr, "Unknown bintype at line %d\n", line_no);
            return bad_file(file_name, np.gp);
        }
        for (int kid : {kid1, kid2}) {
            Cell* c = cells[static_cast<std::size_t>(kid - 1)];
            if (c->parent != nullptr || kid == index || kid1 == kid2) {
                std::fprintf(stderr, "uh oh, child %d for cell %d already has a parent\n", kid, index);
                std::fprintf(stderr, "Err at line %d: a cell can be the kid of only one cell\n", line_no);
                return bad_file(file_name, np.gp);
            }
            c->parent = cell;
        }
        cell->kids_type = KIDS_HALVES;
        cell->split = kind;
        cell->kids = {cells[static_cast<std::size_t>(kid1 - 1)], cells[static_cast<std::size_t>(kid2 - 1)]};
    }
    if (cells[0]->parent != nullptr) {
        std::fprintf(stderr, "uh oh, cells[0] has a parent but should be root cell!\n");
        return bad_file(file_name, np.gp);
    }
    np.root = cells[0];
    return 0;
}
