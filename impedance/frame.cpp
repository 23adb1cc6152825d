// Local frames of filaments and the orientation class of parallel pairs.
#include <cmath>

#include "impedance_internal.h"

// Derives a filament's width and height axes from its length vector, then classes parallel pairs
// by the cosine between their width axes.
Vec3 default_width_dir(Vec3 d, double len)
{
    // Along z the horizontal part vanishes and n below would be near zero, so x is taken instead.
    if (std::fabs(d.x / len) < 1e-13 && std::fabs(d.y / len) < 1e-13)
        return {1.0, 0.0, 0.0};
    const double n = std::sqrt(d.x * d.x + d.y * d.y);
    return {-d.y / n, d.x / n, 0.0};
}

Vec3 fil_width_dir(const Filament& f)
{
    if (f.segment != nullptr && f.segment->width_dir) {
        const auto& wd = *f.segment->width_dir;
        return {wd[0], wd[1], wd[2]};
    }
    const double len = f.segment != nullptr ? f.segment->length : f.length;
    return default_width_dir(fil_vec(f), len);
}

void fil_frame(const Filament& f, Vec3& u_w, Vec3& u_h)
{
    u_w = fil_width_dir(f);
    Vec3 h = cross(fil_vec(f), u_w);
    // Dividing by the norm removes the filament's length and any scale of u_w, which itself is
    // returned unnormalised.
    u_h = (1.0 / norm(h)) * h;
}

OrientClass orientation_class(const Filament& f1, const Filament& f2, Vec3 u_w1)
{
    const bool given1 = f1.segment != nullptr && f1.segment->width_dir.has_value();
    const bool given2 = f2.segment != nullptr && f2.segment->width_dir.has_value();
    if (!given1 && !given2)
        return ORIENT_ALIGNED;
    const Vec3 q = fil_width_dir(f2);
    // The absolute value lets opposite width directions count as aligned; at 45 degrees c is about
    // 0.707, giving skew.
    const double c = std::fabs(dot(u_w1, q)) / (norm(u_w1) * norm(q));
    if (c < 1e-13)
        return ORIENT_ROTATED;
    if (std::fabs(c - 1.0) < 1e-13)
        return ORIENT_ALIGNED;
    return ORIENT_SKEW;
}
