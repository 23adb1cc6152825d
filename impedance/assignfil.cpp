// Division of a segment into parallel filaments of uniform current.
//
// The cross-section is divided along the height into nhinc layers and along the width into nwinc layers. Layers
// are graded from the outside in: with k = ⌊n/2⌋ and ratio r, layer i (i = 0 outermost) has thickness
// size·rⁱ/e, e = 2(1 − rᵏ)/(1 − r) (+ rᵏ for odd n; e = n for r = 1), so the outermost layers are the thinnest
// and the thicknesses add up to the size. Each layer except the middle one of an odd count is used twice, at
// ±(its centre offset) from the axis.
#include <cmath>
#include <cstdio>
#include <vector>

#include "fatal.h"
#include "impedance.h"
#include "impedance_internal.h"

namespace {

struct Layer {
    double offset;  // centre offset from the axis (metres), used at +offset and −offset
    double thick;   // thickness (metres)
    bool middle;    // the single middle layer of an odd count
};

// The graded layers of `size` divided into n with ratio r, outermost first. `what` names the direction in the
// negative-offset warning ("h" or "w").
std::vector<Layer> graded_layers(int n, double r, double size, char what)
{
    int k = n / 2;
    if (std::fabs(1.0 - r) < 1e-13)
        r = 1.0;
    double e;
    if (r == 1.0) {
        e = n;
    } else {
        e = 2.0 * (1.0 - std::pow(r, k)) / (1.0 - r);
        if (n % 2 == 1)
            e += std::pow(r, k);
    }
    std::vector<Layer> layers;
    int count = k + (n % 2);
    double s = 1.0 / (2.0 * e);
    double rpow = 1.0;  // r^i
    for (int i = 0; i < count; ++i) {
        if (i > 0) {
            s += (rpow / r) * (1.0 + r) / (2.0 * e);  // s_i = s_{i-1} + r^(i-1)(1 + r)/(2e)
        }
        double offset = (0.5 - s) * size;
        if (offset < 0 && std::fabs(offset / size) > 1e-13) {
            if (what == 'h')
                std::printf("uh oh, delh < 0. delh/height = %lg\n", offset / size);
            else
                std::printf("uh oh, delw < 0. delw/width = %lg\n", offset / size);
        }
        layers.push_back({offset, size * rpow / e, i == k});
        rpow *= r;
    }
    return layers;
}

}  // namespace

Charge* assignfil(Problem& p, Segment* seg, int& fil_count, Charge* last)
{
    const Vec3 n0{seg->node[0]->x, seg->node[0]->y, seg->node[0]->z};
    const Vec3 n1{seg->node[1]->x, seg->node[1]->y, seg->node[1]->z};
    const Vec3 d = n1 - n0;

    // Local frame: width direction w and height direction h = d × w / |d × w|.
    Vec3 w;
    if (seg->width_dir)
        w = {(*seg->width_dir)[0], (*seg->width_dir)[1], (*seg->width_dir)[2]};
    else
        w = default_width_dir(d, seg->length);
    Vec3 h = cross(d, w);
    h = (1.0 / norm(h)) * h;

    const int nh = seg->nhinc, nw = seg->nwinc;
    const std::vector<Layer> hl = graded_layers(nh, seg->rh, seg->height, 'h');
    const std::vector<Layer> wl = graded_layers(nw, seg->rw, seg->width, 'w');

    seg->num_fils = nh * nw;
    seg->filaments = alloc_vector<Filament>(seg->num_fils, IND, KSITE("induct"));

    // Creates the filament for array slot (row, col) at the given offsets along h and w.
    auto create = [&](int row, int col, double hoff, double woff, double height, double width) {
        Filament& f = seg->filaments[static_cast<std::size_t>(row) * nw + col];
        const Vec3 shift = hoff * h + woff * w;
        f.x = {n0.x + shift.x, n1.x + shift.x};
        f.y = {n0.y + shift.y, n1.y + shift.y};
        f.z = {n0.z + shift.z, n1.z + shift.z};
        f.length = seg->length;
        f.width = width;
        f.height = height;
        f.area = width * height;
        f.dir_vec = {d.x, d.y, d.z};
        f.fil_index = fil_count++;
        f.segment = seg;
        Charge* c = new_record(p.charge_pool, KSITE("induct"));
        c->x = 0.5 * (f.x[0] + f.x[1]);
        c->y = 0.5 * (f.y[0] + f.y[1]);
        c->z = 0.5 * (f.z[0] + f.z[1]);
        c->length = f.length;
        c->fil = &f;
        f.charge = c;
        last->next = c;
        last = c;
    };

    // Column of the +w (plus = true) or −w filament of width layer j in a row: even rows run from the +w edge,
    // odd rows from the −w edge, so that consecutive array entries are physical neighbours.
    auto column = [&](int row, int j, bool plus) {
        bool from_plus_edge = (row % 2 == 0) == plus;
        return from_plus_edge ? j : nw - 1 - j;
    };

    for (int i = 0; i < static_cast<int>(hl.size()); ++i) {
        const Layer& hi = hl[static_cast<std::size_t>(i)];
        const int row_plus = i, row_minus = nh - 1 - i;
        for (int j = 0; j < static_cast<int>(wl.size()); ++j) {
            const Layer& wj = wl[static_cast<std::size_t>(j)];
            create(row_plus, column(row_plus, j, true), hi.offset, wj.offset, hi.thick, wj.thick);
            if (!wj.middle)
                create(row_plus, column(row_plus, j, false), hi.offset, -wj.offset, hi.thick, wj.thick);
            if (!hi.middle)
                create(row_minus, column(row_minus, j, true), -hi.offset, wj.offset, hi.thick, wj.thick);
            if (!hi.middle && !wj.middle)
                create(row_minus, column(row_minus, j, false), -hi.offset, -wj.offset, hi.thick, wj.thick);
        }
    }

    for (const Filament& f : seg->filaments) {
        if (f.charge == nullptr)
            fatal_err("Hey, not all filaments created in assignfil()! \n");
    }
    return last;
}

void assign_filaments(Problem& p)
{
    Charge head;
    Charge* last = &head;
    int count = 0;
    for (Segment* s = p.segments; s != nullptr; s = s->next)
        last = assignfil(p, s, count, last);
    last->next = nullptr;
    p.num_fils = count;
    p.charges = head.next;
}
