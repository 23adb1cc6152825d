// The cell tree of a nonuniform plane: containing leaf, halving split, initial grid, and the grid nodes at the
// leaf corners with their quadrant and adjacency links.
//
// Cell rectangles are always computed from their parent's by halving (or, for a grid, from one table of column and
// row boundaries), so a point shared by several leaves has bit-identical coordinates in every one of them; grid
// nodes are therefore found by exact coordinates. The refinement passes change only the tree; the grid nodes are
// made once, after the last refining contact (resolve_grid_nodes).
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <utility>

#include "nonuniform.h"

void nonuni_internal_error(const char* what)
{
    std::fflush(stdout);
    std::fprintf(stderr, "Internal error in nonuniform plane code: %s\n", what);
    std::fflush(stderr);
    std::exit(1);
}

namespace {

Cell* new_cell(NonuniPlane& np, Cell* parent)
{
    account(static_cast<long>(sizeof(Cell)), IND, KSITE("nonuni"));
    Cell* c = &np.cell_pool.emplace_back();
    c->number = ++np.num_cells;
    c->parent = parent;
    return c;
}

// Which kid of a halving split holds coordinate t, the split line being at `mid` (the first kid's lower edge):
// the first (upper) half when strictly above the line, or on it when heading upwards (s > 0). Compared with the
// stored line rather than as the fraction (t - lo)/(hi - lo) > 0.5, which rounding can put on either side.
int halving_kid(double t, double mid, int s)
{
    return t > mid || (t == mid && s > 0) ? 0 : 1;
}

// The part of a grid holding coordinate t, given the low edges lo[0] < lo[1] < ... of its n parts: the last part
// whose low edge is below t, or at t unless heading down (s < 0). A grid keeps the rule trunc(n f) of its
// parts for s = 0, so a point on a boundary goes to the part above it (east, north).
template <class LowEdge>
int grid_part(double t, int n, int s, LowEdge lo)
{
    int a = 0, b = n - 1;  // the answer lies in [a, b]
    while (a < b) {
        int m = (a + b + 1) / 2;
        if (lo(m) < t || (s >= 0 && lo(m) == t))
            a = m;
        else
            b = m - 1;
    }
    return a;
}

Cell* descend(double x, double y, int sx, int sy, Cell* cell)
{
    while (cell->kids_type != KIDS_LEAF) {
        if (cell->kids_type == KIDS_HALVES) {
            if (cell->split == SPLIT_NS)
                cell = cell->kids[halving_kid(y, cell->kids[0]->y0, sy)];
            else
                cell = cell->kids[halving_kid(x, cell->kids[0]->x0, sx)];
        } else if (cell->kids_type == KIDS_GRID) {
            const int nx = cell->x_cells, ny = cell->y_cells;
            const auto& k = cell->kids;
            int col = grid_part(x, nx, sx, [&](int c) { return k[static_cast<std::size_t>(c)]->x0; });
            int from_south = grid_part(y, ny, sy, [&](int j) {
                return k[static_cast<std::size_t>((ny - 1 - j) * nx)]->y0;
            });
            int row = ny - 1 - from_south;
            cell = cell->kids[static_cast<std::size_t>(row * cell->x_cells + col)];
        } else {
            nonuni_internal_error("Unknown child type in resolve_nodes");
        }
    }
    return cell;
}

using Point = std::pair<double, double>;

}  // namespace

Cell* containing_cell(double x, double y, Cell* cell)
{
    if (!(x >= cell->x0 && x <= cell->x1 && y >= cell->y0 && y <= cell->y1))
        return nullptr;
    return descend(x, y, 0, 0, cell);
}

Cell* containing_cell_towards(double x, double y, int sx, int sy, Cell* cell)
{
    if (!(x >= cell->x0 && x <= cell->x1 && y >= cell->y0 && y <= cell->y1))
        return nullptr;
    // On the border heading out: no cell there.
    if ((sx > 0 && x == cell->x1) || (sx < 0 && x == cell->x0) || (sy > 0 && y == cell->y1) ||
        (sy < 0 && y == cell->y0))
        return nullptr;
    return descend(x, y, sx, sy, cell);
}

void split_cell(NonuniPlane& np, Cell* leaf, SplitKind kind)
{
    if (leaf->kids_type != KIDS_LEAF)
        nonuni_internal_error("Not a leaf!");
    Cell* first = new_cell(np, leaf);
    Cell* second = new_cell(np, leaf);
    leaf->kids_type = KIDS_HALVES;
    leaf->split = kind;
    leaf->kids = {first, second};
    set_half_rects(leaf);
    ++np.num_leaves;
}

void set_half_rects(Cell* c)
{
    Cell* first = c->kids[0];
    Cell* second = c->kids[1];
    first->x0 = second->x0 = c->x0;
    first->x1 = second->x1 = c->x1;
    first->y0 = second->y0 = c->y0;
    first->y1 = second->y1 = c->y1;
    if (c->split == SPLIT_NS)
        first->y0 = second->y1 = (c->y0 + c->y1) / 2;
    else
        first->x0 = second->x1 = (c->x0 + c->x1) / 2;
}

void cut_initial_grid(NonuniPlane& np, int nx, int ny)
{
    Cell* root = np.root;
    std::vector<double> xs(static_cast<std::size_t>(nx) + 1), ys(static_cast<std::size_t>(ny) + 1);
    for (int i = 0; i <= nx; ++i)
        xs[static_cast<std::size_t>(i)] = i == nx ? root->x1 : root->x0 + (root->x1 - root->x0) * i / nx;
    for (int j = 0; j <= ny; ++j)
        ys[static_cast<std::size_t>(j)] = j == ny ? root->y1 : root->y0 + (root->y1 - root->y0) * j / ny;
    root->kids_type = KIDS_GRID;
    root->x_cells = nx;
    root->y_cells = ny;
    root->kids.clear();
    for (int row = 0; row < ny; ++row) {
        int j = ny - 1 - row;  // row 0 is the northmost
        for (int col = 0; col < nx; ++col) {
            Cell* c = new_cell(np, root);
            c->x0 = xs[static_cast<std::size_t>(col)];
            c->x1 = xs[static_cast<std::size_t>(col) + 1];
            c->y0 = ys[static_cast<std::size_t>(j)];
            c->y1 = ys[static_cast<std::size_t>(j) + 1];
            root->kids.push_back(c);
        }
    }
    np.num_leaves += nx * ny - 1;
}

void resolve_grid_nodes(NonuniPlane& np)
{
    std::map<Point, GridNode*> at;
    np.gnodes = nullptr;
    np.num_leaves = 0;
    auto node_at = [&](double x, double y) -> GridNode* {
        int number = ++np.num_gnodes;  // merged corners keep their number unused, as the file numbering does
        auto [it, inserted] = at.try_emplace(Point{x, y}, nullptr);
        if (!inserted)
            return it->second;
        account(static_cast<long>(sizeof(GridNode)), IND, KSITE("nonuni"));
        GridNode* g = &np.node_pool.emplace_back();
        g->number = number;
        g->x = x;
        g->y = y;
        g->next = np.gnodes;
        if (np.gnodes != nullptr)
            np.gnodes->prev = g;
        np.gnodes = g;
        it->second = g;
        return g;
    };
    for_each_leaf(np.root, [&](Cell* c) {
        ++np.num_leaves;
        c->ne = node_at(c->x1, c->y1);
        c->se = node_at(c->x1, c->y0);
        c->sw = node_at(c->x0, c->y0);
        c->nw = node_at(c->x0, c->y1);
    });

    // Quadrants: the leaf just north-east, south-east, ... of each node (none outside the plane).
    for (GridNode* g = np.gnodes; g != nullptr; g = g->next) {
        g->cell_ne = containing_cell_towards(g->x, g->y, 1, 1, np.root);
        g->cell_se = containing_cell_towards(g->x, g->y, 1, -1, np.root);
        g->cell_sw = containing_cell_towards(g->x, g->y, -1, -1, np.root);
        g->cell_nw = containing_cell_towards(g->x, g->y, -1, 1, np.root);
    }

    // Adjacency: along the edge leaving the node in each direction, the nearer of the far corners of the leaves on
    // both sides; no neighbour when one leaf fills both quadrants on that side (the node is inside its side).
    auto find = [&](double x, double y) {
        auto it = at.find(Point{x, y});
        if (it == at.end())
            nonuni_internal_error("Impossible! can't determine node adjacency!");
        return it->second;
    };
    for (GridNode* g = np.gnodes; g != nullptr; g = g->next) {
        Cell *ne = g->cell_ne, *se = g->cell_se, *sw = g->cell_sw, *nw = g->cell_nw;
        if ((ne != nullptr || nw != nullptr) && ne != nw) {
            double top = ne != nullptr && nw != nullptr ? std::min(ne->y1, nw->y1) : (ne != nullptr ? ne : nw)->y1;
            g->adj_n = find(g->x, top);
        }
        if ((se != nullptr || sw != nullptr) && se != sw) {
            double bottom =
                se != nullptr && sw != nullptr ? std::max(se->y0, sw->y0) : (se != nullptr ? se : sw)->y0;
            g->adj_s = find(g->x, bottom);
        }
        if ((ne != nullptr || se != nullptr) && ne != se) {
            double right = ne != nullptr && se != nullptr ? std::min(ne->x1, se->x1) : (ne != nullptr ? ne : se)->x1;
            g->adj_e = find(right, g->y);
        }
        if ((nw != nullptr || sw != nullptr) && nw != sw) {
            double left = nw != nullptr && sw != nullptr ? std::max(nw->x0, sw->x0) : (nw != nullptr ? nw : sw)->x0;
            g->adj_w = find(left, g->y);
        }
    }
}

std::array<double, 3> plane_to_local(const NonuniPlane& np, double x, double y, double z)
{
    double d[3] = {x - np.origin[0], y - np.origin[1], z - np.origin[2]};
    auto dotv = [&](const std::array<double, 3>& u) { return d[0] * u[0] + d[1] * u[1] + d[2] * u[2]; };
    return {dotv(np.u1), dotv(np.u2), dotv(np.normal)};
}

std::array<double, 3> local_to_plane(const NonuniPlane& np, double u, double v, double w)
{
    std::array<double, 3> r{};
    for (std::size_t k = 0; k < 3; ++k)
        r[k] = np.origin[k] + u * np.u1[k] + v * np.u2[k] + w * np.normal[k];
    return r;
}
