// One cell of the powder grid in (theta, phi) and what the interpolation
// makes of it: the four corner nodes, the same line followed across them
// (a track), and that line's bicubic Hermite patch of field over the cell.
// Shared by the refinement that checks the patches (cell_refinement.h) and
// the projection that cuts them into triangles (cell_projection.h).
#ifndef PAIRSPEC_CORE_CELL_H
#define PAIRSPEC_CORE_CELL_H

#include <array>
#include <cmath>
#include <cstddef>
#include <vector>

#include "lines/line_source.h"

namespace pairspec {

struct Cell {
    const Node *corner[4];  // (theta0,phi0), (theta1,phi0), (theta0,phi1), (theta1,phi1)
    double theta0, theta1, phi0, phi1;
};

// The same line at the four corners.
using Track = std::array<const Line *, 4>;

// Derivatives of a line's field with respect to theta and phi at a node.
inline void angular_derivatives(const Line &line, double theta, double phi, double &d_theta, double &d_phi) {
    const double ct = std::cos(theta), st = std::sin(theta), cp = std::cos(phi), sp = std::sin(phi);
    const double dn_dtheta[3] = {ct * cp, ct * sp, -st};
    const double dn_dphi[3] = {-st * sp, st * cp, 0};
    d_theta = d_phi = 0;
    for (int i = 0; i < 3; ++i) {
        d_theta += line.dB_dn[i] * dn_dtheta[i];
        d_phi += line.dB_dn[i] * dn_dphi[i];
    }
}

// Hermite basis on [0, 1]: values (h0 at 0, h1 at 1) and slopes (d0, d1).
struct Hermite {
    double h0, h1, d0, d1;
    explicit Hermite(double x) {
        const double x2 = x * x, x3 = x2 * x;
        h0 = 2 * x3 - 3 * x2 + 1;
        h1 = -2 * x3 + 3 * x2;
        d0 = x3 - 2 * x2 + x;
        d1 = x3 - x2;
    }
};

// The bicubic Hermite patch of one line over a cell: values and scaled
// angular derivatives at the four corners (index p + 2 q for s = p, t = q),
// and a common twist estimated from the derivatives' change across the cell.
struct Patch {
    double f[4], fs[4], ft[4], twist, w[4], v[4];  // v: the lines' squared strain FWHM

    double value(const Hermite &S, const Hermite &T) const {
        const double hs[2] = {S.h0, S.h1}, ds[2] = {S.d0, S.d1}, ht[2] = {T.h0, T.h1}, dt[2] = {T.d0, T.d1};
        double sum = 0;
        for (int q = 0; q < 2; ++q)
            for (int p = 0; p < 2; ++p) {
                const int c = p + 2 * q;
                sum += hs[p] * ht[q] * f[c] + ds[p] * ht[q] * fs[c] + hs[p] * dt[q] * ft[c] + ds[p] * dt[q] * twist;
            }
        return sum;
    }
    double weight(double s, double t) const {
        return (1 - s) * (1 - t) * w[0] + s * (1 - t) * w[1] + (1 - s) * t * w[2] + s * t * w[3];
    }
    double spread(double s, double t) const {
        return (1 - s) * (1 - t) * v[0] + s * (1 - t) * v[1] + (1 - s) * t * v[2] + s * t * v[3];
    }
};

// The patch of the line followed by `track` over `cell`.
inline Patch patch_of(const Cell &cell, const Track &track) {
    Patch P;
    const double ht = cell.theta1 - cell.theta0, hp = cell.phi1 - cell.phi0;
    for (int c = 0; c < 4; ++c) {
        const Node &node = *cell.corner[c];
        const Line &line = *track[c];
        double dt, dp;
        angular_derivatives(line, node.theta, node.phi, dt, dp);
        P.f[c] = line.B;
        P.fs[c] = ht * dt;
        P.ft[c] = hp * dp;
        P.w[c] = line.weight;
        P.v[c] = line.strain_fwhm2;
    }
    P.twist = 0.5 * ((P.fs[2] - P.fs[0]) + (P.fs[3] - P.fs[1]) + (P.ft[1] - P.ft[0]) + (P.ft[3] - P.ft[2])) / 2;
    return P;
}

// The line of `part` whose field is nearest to `field` among those not yet
// taken; marks it taken.  There is always one: the callers match equal
// counts of every part.
inline std::size_t nearest_free(const std::vector<Line> &lines, int part, double field, std::vector<bool> &taken) {
    std::size_t best = lines.size();
    for (std::size_t m = 0; m < lines.size(); ++m)
        if (!taken[m] && lines[m].part == part &&
            (best == lines.size() || std::fabs(lines[m].B - field) < std::fabs(lines[best].B - field)))
            best = m;
    taken[best] = true;
    return best;
}

}  // namespace pairspec

#endif
