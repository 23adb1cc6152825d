// Units, node, segment and defaults statements.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "fatal.h"
#include "graph.h"
#include "reader_internal.h"

int read_units(Problem& p, const std::string& line)
{
    Scanner s(line);
    std::string keyword, unit;
    s.word(keyword);
    if (!s.word(unit)) {
        std::printf("couldn't read units line\n.%s\n", line.c_str() + 1);
        return 1;
    }
    const char* u = unit.c_str();
    double factor;
    if (strncasecmp(u, "mil", 3) == 0)
        factor = 2.54e-5;
    else if (strncasecmp(u, "in", 2) == 0)
        factor = 0.0254;
    else if (strncasecmp(u, "um", 2) == 0)
        factor = 1e-6;
    else if (strncasecmp(u, "mm", 2) == 0)
        factor = 0.001;
    else if (strncasecmp(u, "cm", 2) == 0)
        factor = 0.01;
    else if (strncasecmp(u, "m", 1) == 0)
        factor = 1;
    else if (strncasecmp(u, "k", 1) == 0)
        factor = 1000;
    else {
        std::printf("unrecognizable unit name \n");
        return 1;
    }
    p.units = factor;
    std::printf("all lengths multiplied by %lg to convert to meters\n", factor);
    return 0;
}

int read_node(Problem& p, ReaderState& r, const std::string& line)
{
    Scanner s(line);
    std::string name;
    s.word(name);
    std::optional<double> x, y, z;
    double v;
    while (!s.at_end()) {
        if (s.key_double("x", v))
            x = v * p.units;
        else if (s.key_double("y", v))
            y = v * p.units;
        else if (s.key_double("z", v))
            z = v * p.units;
        else {
            std::printf("don't know what piece this is in node %s: %s\n", name.c_str(), s.rest());
            return 1;
        }
    }
    const Defaults& d = r.defaults;
    if (!z && d.z.given)
        z = d.z.value;
    if (!y && d.y.given)
        y = d.y.value;
    if (!x && d.x.given)
        x = d.x.value;
    if (!z) {
        std::printf("Z not given for node %s\n", name.c_str());
        return 1;
    }
    if (!y) {
        std::printf("Y not given for node %s\n", name.c_str());
        return 1;
    }
    if (!x) {
        std::printf("X not given for node %s\n", name.c_str());
        return 1;
    }
    if (find_node(p, name) != nullptr)
        fatal_err("Node %s already defined. Cannot redefine it\n", name.c_str());
    Node* node = create_node(p, name, p.num_nodes, *x, *y, *z, NODE_NORMAL);
    enter_node_name(p, node);
    return 0;
}

int read_segment(Problem& p, ReaderState& r, const std::string& line)
{
    Scanner s(line);
    std::string name, name0, name1;
    s.word(name);
    if (!s.word(name0) || !s.word(name1)) {
        std::printf("Segment %s needs the names of its two end nodes\n", name.c_str());
        return 1;
    }
    Node* n0 = find_node(p, name0);
    if (n0 == nullptr) {
        std::printf("No node read in yet named %s\n", name0.c_str());
        return 1;
    }
    Node* n1 = find_node(p, name1);
    if (n1 == nullptr) {
        std::printf("No node read in yet named %s\n", name1.c_str());
        return 1;
    }

    std::optional<double> h, w, sigma, tau, lambda, wx, wy, wz, rw, rh;
    std::optional<int> nhinc, nwinc;
    double v;
    int n;
    while (!s.at_end()) {
        if (s.key_double("h", v))
            h = v * p.units;
        else if (s.key_double("w", v))
            w = v * p.units;
        else if (s.key_double("sigma", v))
            sigma = v / p.units;
        else if (s.key_double("rho", v))
            sigma = 1.0 / v / p.units;
        else if (s.key_double("tau", v))
            tau = v;
        else if (s.key_double("lambda", v))
            lambda = v * p.units;
        else if (s.key_int("nhinc", n))
            nhinc = n;
        else if (s.key_int("nwinc", n))
            nwinc = n;
        else if (s.key_double("wx", v))
            wx = v * p.units;
        else if (s.key_double("wy", v))
            wy = v * p.units;
        else if (s.key_double("wz", v))
            wz = v * p.units;
        else if (s.key_double("rw", v))
            rw = v;
        else if (s.key_double("rh", v))
            rh = v;
        else {
            std::printf("don't know what piece this is in seg %s: %s\n", name.c_str(), s.rest());
            return 1;
        }
    }

    const Defaults& d = r.defaults;
    if (!h) {
        if (!d.h.given) {
            std::printf("H not given for seg %s\n", name.c_str());
            return 1;
        }
        h = d.h.value;
    }
    if (!w) {
        if (!d.w.given) {
            std::printf("W not given for seg %s\n", name.c_str());
            return 1;
        }
        w = d.w.value;
    }
    if (!tau)
        tau = d.tau.given ? d.tau.value : 0.0;
    if (!lambda)
        lambda = d.lambda.given ? d.lambda.value : 0.0;
    if (!sigma)
        sigma = (d.sigma.given || *lambda == 0.0) ? d.sigma.value : 0.0;
    if (!nhinc)
        nhinc = d.nhinc.value;
    if (!nwinc)
        nwinc = d.nwinc.value;
    if (!rw) {
        if (d.rw.given)
            rw = d.rw.value;
        else if (*nwinc != 1) {
            std::printf("ratio of adjacent filaments along width not given for seg: %s\n", name.c_str());
            return 1;
        } else
            rw = 1.0;
    }
    if (!rh) {
        if (d.rh.given)
            rh = d.rh.value;
        else if (*nhinc != 1) {
            std::printf("ratio of adjacent filaments along height not given for seg: %s\n", name.c_str());
            return 1;
        } else
            rh = 1.0;
    }
    if (*rw < 1 || *rh < 1) {
        std::printf("Error: ratio of adjacent fils less than 1.0 for seg: %s\n", name.c_str());
        return 1;
    }
    // A bar needs a cross-section and at least one filament each way; the formulas divide by all of them.
    if (*nhinc < 1 || *nwinc < 1) {
        std::printf("Error: nhinc and nwinc must be at least 1 for seg: %s\n", name.c_str());
        return 1;
    }
    if (!std::isfinite(*sigma)) {
        std::printf("Error: conductivity of seg %s is not finite (rho = 0?)\n", name.c_str());
        return 1;
    }
    if (!(*h > 0) || !(*w > 0)) {
        std::printf("Error: width and height must be greater than 0 for seg: %s\n", name.c_str());
        return 1;
    }
    std::optional<std::array<double, 3>> width_dir;
    if (wx || wy || wz) {
        if (!(wx && wy && wz)) {
            std::printf("not all of wx wy and wz specified for seg %s\n", name.c_str());
            return 1;
        }
        double mag = std::sqrt(*wx * *wx + *wy * *wy + *wz * *wz);
        if (!(mag > 0)) {
            std::printf("Error: width direction of seg %s has zero length\n", name.c_str());
            return 1;
        }
        width_dir = std::array<double, 3>{*wx / mag, *wy / mag, *wz / mag};
    }
    if (!is_normal(n0) || !is_normal(n1)) {
        std::printf("Error: Segment %s has a ground plane node as one of its ends.\n", name.c_str());
        std::printf("   Define a new normal node as its end and then '.equiv' it to the ground plane\n");
        return 1;
    }
    double dx = n1->x - n0->x, dy = n1->y - n0->y, dz = n1->z - n0->z;
    if (dx == 0 && dy == 0 && dz == 0) {
        std::printf("Error: Segment %s has zero length (both ends at the same point)\n", name.c_str());
        return 1;
    }
    create_segment(p, name, n0, n1, *h, *w, *sigma, *tau, *lambda, *nhinc, *nwinc, *rh, *rw, width_dir, p.num_segs,
                   0);
    return 0;
}

int read_defaults(Problem& p, ReaderState& r, const std::string& line)
{
    Scanner s(line);
    std::string keyword;
    s.word(keyword);
    Defaults& d = r.defaults;
    auto set = [](auto& entry, auto value) {
        entry.value = value;
        entry.given = true;
    };
    double v;
    int n;
    while (!s.at_end()) {
        if (s.key_double("x", v))
            set(d.x, v * p.units);
        else if (s.key_double("y", v))
            set(d.y, v * p.units);
        else if (s.key_double("z", v))
            set(d.z, v * p.units);
        else if (s.key_double("h", v))
            set(d.h, v * p.units);
        else if (s.key_double("w", v))
            set(d.w, v * p.units);
        else if (s.key_double("rho", v))
            set(d.sigma, 1.0 / (v * p.units));
        else if (s.key_double("sigma", v))
            set(d.sigma, v / p.units);
        else if (s.key_double("tau", v))
            set(d.tau, v);
        else if (s.key_double("lambda", v))
            set(d.lambda, v * p.units);
        else if (s.key_int("nhinc", n))
            set(d.nhinc, n);
        else if (s.key_int("nwinc", n))
            set(d.nwinc, n);
        else if (s.key_double("rw", v))
            set(d.rw, v);
        else if (s.key_double("rh", v))
            set(d.rh, v);
        else {
            std::printf("don't know what piece this is in default:%s\n", s.rest());
            return 1;
        }
    }
    return 0;
}
