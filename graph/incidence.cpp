// The node-filament incidence matrix A (written by the -d a dump): one row per node class, (filament, +1) at the
// class of the filament's node 0 and (filament, -1) at that of its node 1. The ground node of every tree that
// has a loop shares row 0, which the dump leaves out, so that the remaining rows are independent.
#include <cstdio>

#include "graph.h"
#include "graph_internal.h"

namespace {

// Inserts (fil, sign) into a row kept in ascending filament order; `tail` is the row's last cell.
void insert_entry(Problem& p, IncidenceEntry*& head, IncidenceEntry*& tail, int fil, int sign)
{
    IncidenceEntry* cell = new_record(p.incidence_pool, KSITE("induct"));
    cell->fil_index = fil;
    cell->sign = sign;
    if (tail == nullptr) {
        head = tail = cell;
    } else if (tail->fil_index <= fil) {
        tail->next = cell;
        tail = cell;
    } else {
        IncidenceEntry** link = &head;
        while ((*link)->fil_index <= fil)
            link = &(*link)->next;
        cell->next = *link;
        *link = cell;
    }
}

}  // namespace

void pick_ground_node(Problem& p)
{
    // One ground per connected part of the scanned graph: the loops around plane holes form trees of their own
    // inside a part that already has its ground, and grounding them too would drop an independent row of A (or
    // pick the same class twice).
    NodeSets parts;
    for (Segment* s = p.segments; s != nullptr; s = s->next)
        parts.join(s->node[0], s->node[1]);
    for (PseudoSegment& ps : p.pseudo_pool)
        parts.join(ps.node[0], ps.node[1]);
    std::unordered_map<Node*, Node*> grounded;  // part -> its ground
    for (Tree* t = p.trees; t != nullptr; t = t->next) {
        if (t->loops == nullptr || t->loops->edges.empty())
            continue;
        Node* ground = getrealnode(edge_ends(t->loops->edges[0], "pick_ground_node")[0]);
        if (!grounded.emplace(parts.find(ground), ground).second)
            continue;
        if (ground->index != -1)
            fatal_err("huh? index == %d in pick_ground_node\n", ground->index);
        ground->index = 0;
    }
}

void form_incidence_matrix(Problem& p)
{
    const long rows = p.num_real_nodes > 0 ? p.num_real_nodes : 1;
    p.incidence_rows = alloc_vector<IncidenceEntry*>(rows, IND, KSITE("induct"));
    std::vector<IncidenceEntry*> tails(p.incidence_rows.size(), nullptr);
    pick_ground_node(p);
    int counter = 1;
    auto row_of = [&](Node* end) {
        Node* rep = getrealnode(end);
        if (rep->index == -1)
            rep->index = counter++;
        // A forest with trees that have no loop has no ground row for them: grow rather than overrun.
        auto r = static_cast<std::size_t>(rep->index);
        if (r >= p.incidence_rows.size()) {
            p.incidence_rows.resize(r + 1, nullptr);
            tails.resize(r + 1, nullptr);
        }
        return r;
    };
    for (Segment* s = p.segments; s != nullptr; s = s->next) {
        std::size_t r0 = row_of(s->node[0]);
        std::size_t r1 = row_of(s->node[1]);
        for (const Filament& f : s->filaments) {
            insert_entry(p, p.incidence_rows[r0], tails[r0], f.fil_index, 1);
            insert_entry(p, p.incidence_rows[r1], tails[r1], f.fil_index, -1);
        }
    }
    // One row per class that a segment reaches, less one ground per scanned tree. Classes no segment reaches (the
    // nodes inside plane holes) have no row, and the trees of the hole loops have no ground of their own.
    int expected = 1 - p.num_trees;
    for (Node* n = p.nodes; n != nullptr; n = n->next) {
        if (getrealnode(n) != n)
            continue;
        bool has_segment = false;
        for (const ConnectedEdge* c = n->connected; c != nullptr && !has_segment; c = c->next)
            has_segment = c->edge.kind == EDGE_SEGMENT;
        if (has_segment)
            ++expected;
    }
    if (counter != expected)
        std::fprintf(stderr, "Internal error when forming A: counter %d != num_real_nodes %d\n", counter,
                     p.num_real_nodes);
}
