// Segment division (`DivideSegs`): a segment longer than the deepest cube edge is cut into equal pieces so that
// every filament fits the cube it is placed in. The pieces are real segments of the network (new nodes between
// them), so the division changes the filament, segment and node counts of every solution method.
#include <cmath>
#include <cstdio>
#include <string>

#include "fatal.h"
#include "graph.h"
#include "impedance.h"
#include "multipole.h"
#include "options.h"

namespace {

// Moves `item`, just appended at the tail of a list (whose tail before was `old_tail`), to right after `prev`.
template <class T>
void move_after(T*& tail, T* old_tail, T* prev, T* item)
{
    old_tail->next = nullptr;
    tail = old_tail;
    item->next = prev->next;
    prev->next = item;
    if (tail == prev)
        tail = item;
}

// Creates a normal node at (x, y, z) and links it into `nodes` right after `prev`.
Node* node_after(Problem& p, Node* prev, const std::string& name, double x, double y, double z)
{
    Node* old_tail = p.last_node;
    Node* n = create_node(p, name, p.num_nodes, x, y, z, NODE_NORMAL);
    move_after(p.last_node, old_tail, prev, n);
    return n;
}

// Creates a piece with every property of `seg` between n0 and n1 and links it into `segments` right after `prev`.
Segment* piece_after(Problem& p, Segment* prev, const Segment& seg, const std::string& name, Node* n0, Node* n1)
{
    Segment* old_tail = p.last_segment;
    Segment* s = create_segment(p, name, n0, n1, seg.height, seg.width, seg.sigma, seg.tau, seg.lambda, seg.nhinc,
                                seg.nwinc, seg.rh, seg.rw, seg.width_dir, p.num_segs, seg.type);
    move_after(p.last_segment, old_tail, prev, s);
    s->r_coeff = seg.r_coeff;
    s->l_coeff = seg.l_coeff;
    return s;
}

// The segment's Charge that comes last in the charge list (filaments' Charges are listed in filament order).
Charge* last_charge(const Segment& seg)
{
    const Filament* last = &seg.filaments.front();
    for (const Filament& f : seg.filaments)
        if (f.fil_index > last->fil_index)
            last = &f;
    return last->charge;
}

// Cuts `seg` into k equal pieces.
void divide(Problem& p, Segment* seg, int k)
{
    Node* n0 = seg->node[0];
    Node* n1 = seg->node[1];
    if (n0->type != NODE_NORMAL)
        fatal("Internal bug.  nodelast->type != NORMAL\n");
    const double dx = (n1->x - n0->x) / k, dy = (n1->y - n0->y) / k, dz = (n1->z - n0->z) / k;
    const double piece = seg->length / k;

    // The first piece is the segment itself, now ending at the first new node.
    Node* prev_node = node_after(p, n0, n0->name + "_0", n0->x + dx, n0->y + dy, n0->z + dz);
    remove_from_connected_segs(n1, seg, nullptr);
    seg->node[1] = prev_node;
    add_to_connected_seg(p, prev_node, seg, nullptr);
    seg->length = piece;
    for (Filament& f : seg->filaments) {
        f.x[1] = f.x[0] + dx;
        f.y[1] = f.y[0] + dy;
        f.z[1] = f.z[0] + dz;
        f.length = piece;
        f.dir_vec = {dx, dy, dz};
        Charge* c = f.charge;
        c->length = piece;
        c->x = 0.5 * (f.x[0] + f.x[1]);
        c->y = 0.5 * (f.y[0] + f.y[1]);
        c->z = 0.5 * (f.z[0] + f.z[1]);
    }

    Segment* prev_seg = seg;
    Charge* tail = last_charge(*seg);
    for (int i = 1; i < k; ++i) {
        Node* far = i == k - 1 ? n1
                               : node_after(p, prev_node, n0->name + "_" + std::to_string(i), prev_node->x + dx,
                                            prev_node->y + dy, prev_node->z + dz);
        Segment* s = piece_after(p, prev_seg, *seg, seg->name + "_" + std::to_string(i), prev_node, far);
        Charge* after = tail->next;
        tail = assignfil(p, s, p.num_fils, tail);
        tail->next = after;
        prev_seg = s;
        prev_node = far;
    }
}

}  // namespace

void DivideSegs(double maxlen, Charge* /*charges*/, Problem& p, int force)
{
    const Options& opts = *p.opts;
    bool warned_off = false, warned_plane = false;
    for (Segment* seg = p.segments; seg != nullptr; seg = seg->next) {
        if (!(seg->length > maxlen))
            continue;
        if (!opts.auto_refine && force != 1) {
            if (!warned_off && opts.mat_vect_prod == MULTIPOLE)
                std::printf("Warning: couldn't refine segments as needed because auto_refine == OFF.\n"
                            " This will decrease multipole accuracy.\n");
            warned_off = true;
            continue;
        }
        if (seg->type != 0) {
            if (!warned_plane) {
                std::printf("DivideSegs: Warning: tried to divide an indivisable segment.\n");
                std::printf("  Segment length: %lf,  maximum allowed length: %lf", seg->length, maxlen);
                std::printf("  The segment is probably part of a ground plane.\n");
                std::printf("  If so, decrease the partitioning level by 1 or refine the ground plane\n");
            }
            warned_plane = true;
            continue;
        }
        const int k = static_cast<int>(seg->length / maxlen + 1);
        divide(p, seg, k);
    }
}
