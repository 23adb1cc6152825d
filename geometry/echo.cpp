// The geometry echo (-v): the Problem printed back as input statements, lengths in metres and conductivities in
// S/m as stored, so that reading the echo as metres describes the same structure.
#include <cstdio>

#include "geometry.h"
#include "graph.h"

// Walks the Problem's lists and prints to standard output in a fixed order, so nodes come before
// the segments, equivalences and ports that name them. Node positions and plane corners pass
// through map, and sfx is appended to node, segment, plane and port names, so one Problem can be
// echoed under different names.
void regurgitate(const Problem& p, const EchoMap& map, const std::string& suffix)
{
    const char* sfx = suffix.c_str();
    std::printf("* NODES for %s\n", sfx);
    for (const Node* n = p.nodes; n != nullptr; n = n->next) {
        if (n->type != NODE_NORMAL)
            continue;
        std::array<double, 3> q = map(n->x, n->y, n->z);
        std::printf("%s%s x=%lg y=%lg z=%lg\n", n->name.c_str(), sfx, q[0], q[1], q[2]);
    }
    std::printf("* Segments for %s\n", sfx);
    for (const Segment* s = p.segments; s != nullptr; s = s->next) {
        // Only type 0 segments get a statement. Plane grid segments (type 1) are represented by
        // seg1 and seg2 in their plane's statement.
        if (s->type != 0)
            continue;
        std::printf("%s%s %s%s %s%s w=%lg h=%lg nhinc=%d nwinc=%d rw=%lg rh=%lg sigma=%lg tau=%lg lambda=%lg",
                    s->name.c_str(), sfx, s->node[0]->name.c_str(), sfx, s->node[1]->name.c_str(), sfx, s->width,
                    s->height, s->nhinc, s->nwinc, s->rw, s->rh, s->sigma, s->tau, s->lambda);
        // The width direction is optional and is left off when unset, not filled in with a
        // computed one.
        if (s->width_dir)
            std::printf(" wx=%lg wy=%lg wz=%lg \n", (*s->width_dir)[0], (*s->width_dir)[1], (*s->width_dir)[2]);
        else
            std::printf("\n");
    }
    std::printf("* Planes for %s\n", sfx);
    for (const GroundPlane* gp = p.planes; gp != nullptr; gp = gp->next) {
        if (gp->nonuni != nullptr) {
            std::printf("Nonuniform planes not supported for regurgitation at this time!\n");
            continue;
        }
        std::printf("%s%s \n", gp->name.c_str(), sfx);
        // Three of the four stored corners are written, numbered from 1: index 0 prints as x1 y1
        // z1.
        for (int c = 0; c < 3; ++c) {
            std::array<double, 3> q = map(gp->x[c], gp->y[c], gp->z[c]);
            std::printf("+ x%d=%lg y%d=%lg z%d=%lg\n", c + 1, q[0], c + 1, q[1], c + 1, q[2]);
        }
        std::printf("+ seg1=%d seg2=%d\n", gp->seg1, gp->seg2);
        std::printf("+ thick=%lg ", gp->thick);
        std::printf("segwid1=%lg segwid2=%lg ", gp->segwid1, gp->segwid2);
        std::printf("sigma=%lg\n", gp->sigma);
        std::printf("tau=%lg\n", gp->tau);
        std::printf("lambda=%lg\n", gp->lambda);
        for (const RefPoint* r = gp->refpoints; r != nullptr; r = r->next)
            std::printf("+ %s (%lg, %lg, %lg)\n", r->name.c_str(), r->x, r->y, r->z);
        if (gp->holes != nullptr)
            std::printf("Holes cannot be regurgitated at this time!\n");
    }
    std::printf("* .equivs for %s\n", sfx);
    for (Node* n = p.nodes; n != nullptr; n = n->next) {
        if (n->type != NODE_NORMAL)
            continue;
        // A node that is its own representative prints nothing. If B and C both resolve to A, the
        // output is one line pairing B with A and one pairing C with A.
        Node* rep = getrealnode(n);
        if (rep != n)
            std::printf(".equiv %s%s  %s%s\n", n->name.c_str(), sfx, rep->name.c_str(), sfx);
    }
    for (const Port* port = p.externals; port != nullptr; port = port->next) {
        // Ports name the representative nodes, not the ones they were declared on. They come out
        // in list order, newest first.
        std::printf(".external %s%s %s%s ", getrealnode(port->source->node[0])->name.c_str(), sfx,
                    getrealnode(port->source->node[1])->name.c_str(), sfx);
        if (!port->portname.empty())
            std::printf("%s%s\n", port->portname.c_str(), sfx);
        else
            std::printf("\n");
    }
    // ndec is the reciprocal of the stored step: a log_step of 0.1 prints as ndec=10.
    std::printf(".freq fmin=%lg fmax=%lg ndec=%lg\n", p.fmin, p.fmax, 1.0 / p.log_step);
    std::printf(".end\n");
}

// Echoes under the stored names and coordinates, using an identity map and no suffix.
void regurgitate(const Problem& p)
{
    regurgitate(p, [](double x, double y, double z) { return std::array<double, 3>{x, y, z}; }, "");
}
