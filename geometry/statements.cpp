// Units, node, segment and defaults statements.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "fatal.h"
#include "graph.h"
#include "reader_internal.h"

namespace {

// Limits on what a statement may ask for. Coordinates and cross-sections (upper bound): the formulas square and
// cube length differences, and a structure larger than 1e9 m (beyond the Moon's orbit) is no circuit. Filaments
// per bar: a million filaments in one bar is already an 8 TB dense inductance matrix. Width direction: within
// 1e-3 rad of the bar's axis the cross-section's height direction (axis x width) is lost in rounding.
constexpr double max_coordinate = 1e9;
// Below a picometre (smaller than an atom) the resistance ℓ/(σA) and the inductance formulas' logarithms leave
// the range where the mesh system can be solved.
constexpr double min_cross_section = 1e-12;
constexpr long max_filaments_per_segment = 1000000;
constexpr double min_width_angle_sine = 1e-3;

// A graded division of n filaments with ratio r makes adjacent filaments differ by r, so the thinnest is r^(n/2)
// times thinner than the outermost. Filament positions are sums of these fractions of the cross-section; below
// about 1e-13 of it they are lost in double rounding and filaments coincide (r^(n/2) overflows long before
// r = 1e300 with a few filaments).
bool graded_ratio_ok(double r, int n)
{
    return (n / 2) * std::log10(r) <= 13.0;
}

// Metres per unit for the unit words of a units statement (already lower case): the abbreviations and the words
// users write, in both spellings, singular and plural. Anything else is not a unit: a prefix rule would read
// "millimeters" as mils and "micron" as metres.
std::optional<double> unit_factor(const std::string& word)
{
    struct Unit {
        const char* name;
        double metres;
    };
    static const Unit units[] = {
        {"mil", 2.54e-5},      {"mils", 2.54e-5},
        {"in", 0.0254},        {"inch", 0.0254},         {"inches", 0.0254},
        {"um", 1e-6},          {"micron", 1e-6},         {"microns", 1e-6},
        {"micrometre", 1e-6},  {"micrometres", 1e-6},    {"micrometer", 1e-6},   {"micrometers", 1e-6},
        {"mm", 1e-3},          {"millimetre", 1e-3},     {"millimetres", 1e-3},
        {"millimeter", 1e-3},  {"millimeters", 1e-3},
        {"cm", 1e-2},          {"centimetre", 1e-2},     {"centimetres", 1e-2},
        {"centimeter", 1e-2},  {"centimeters", 1e-2},
        {"m", 1.0},            {"metre", 1.0},           {"metres", 1.0},        {"meter", 1.0},  {"meters", 1.0},
        {"k", 1e3},            {"km", 1e3},              {"kilometre", 1e3},     {"kilometres", 1e3},
        {"kilometer", 1e3},    {"kilometers", 1e3},
    };
    for (const Unit& u : units)
        if (word == u.name)
            return u.metres;
    return std::nullopt;
}

}  // namespace

int read_units(Problem& p, const std::string& line)
{
    Scanner s(line);
    std::string keyword, unit;
    s.word(keyword);
    if (!s.word(unit)) {
        std::printf("couldn't read units line\n.%s\n", line.c_str() + 1);
        return 1;
    }
    const std::optional<double> factor = unit_factor(unit);
    if (!factor) {
        std::printf("unrecognizable unit name %s\n", unit.c_str());
        return 1;
    }
    p.units = *factor;
    std::printf("all lengths multiplied by %lg to convert to meters\n", *factor);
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
    // The distance formulas square and cube coordinate differences; far beyond any structure they overflow.
    if (!(std::fabs(*x) <= max_coordinate && std::fabs(*y) <= max_coordinate && std::fabs(*z) <= max_coordinate)) {
        std::printf("Error: node %s lies farther than %lg m from the origin\n", name.c_str(), max_coordinate);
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
    if (*sigma < 0 || *lambda < 0) {
        std::printf("Error: sigma, rho and lambda must not be negative for seg: %s\n", name.c_str());
        return 1;
    }
    // Without conductivity only a superconductor (lambda > 0) carries current; a normal bar would have an
    // infinite resistance.
    if (*sigma == 0 && *lambda == 0) {
        std::printf("Error: sigma = 0 for seg %s, which is not a superconductor (lambda = 0)\n", name.c_str());
        return 1;
    }
    if (static_cast<long>(*nhinc) * *nwinc > max_filaments_per_segment) {
        std::printf("Error: nhinc x nwinc = %ld filaments is more than %ld for seg: %s\n",
                    static_cast<long>(*nhinc) * *nwinc, max_filaments_per_segment, name.c_str());
        return 1;
    }
    if (!graded_ratio_ok(*rw, *nwinc) || !graded_ratio_ok(*rh, *nhinc)) {
        std::printf("Error: ratio of adjacent fils too large for the number of filaments of seg: %s\n",
                    name.c_str());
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
    if (!(*h <= max_coordinate && *w <= max_coordinate && *h >= min_cross_section && *w >= min_cross_section)) {
        std::printf("Error: width and height of seg %s must be between %lg m and %lg m\n", name.c_str(),
                    min_cross_section, max_coordinate);
        return 1;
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
    // The height direction is length x width: a width along the bar leaves the cross-section undefined.
    if (width_dir) {
        const auto& u = *width_dir;
        const double len = std::sqrt(dx * dx + dy * dy + dz * dz);
        const double ax = (dy * u[2] - dz * u[1]) / len, ay = (dz * u[0] - dx * u[2]) / len,
                     az = (dx * u[1] - dy * u[0]) / len;
        if (!(std::sqrt(ax * ax + ay * ay + az * az) >= min_width_angle_sine)) {
            std::printf("Error: width direction of seg %s is along the segment\n", name.c_str());
            return 1;
        }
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
