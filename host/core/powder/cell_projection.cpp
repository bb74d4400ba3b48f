#include "powder/cell_projection.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace pairspec {

namespace {

// A patch sampled for m x m cells of triangles: the field on the half-step
// lattice (2m + 1 points a side: the corners at even indices, the edges'
// midpoints between them), the weight and the strain spread on the corners'
// lattice (m + 1 a side).  One per thread, reused from patch to patch.
struct PatchLattice {
    int m = 0, n = 0, nc = 0;
    std::vector<double> field, weight, spread;
    std::vector<Hermite> basis;
    std::vector<std::array<double, 4>> along_s;

    double F(int a2, int b2) const { return field[b2 * n + a2]; }  // on the half-step lattice
};

const PatchLattice &sample(const Patch &P, int m) {
    thread_local PatchLattice L;
    const int half = 2 * m, n = half + 1;
    L.m = m, L.n = n;
    L.field.resize(static_cast<std::size_t>(n) * n);
    const int nc = m + 1;
    L.nc = nc;
    L.weight.resize(static_cast<std::size_t>(nc) * nc);
    L.spread.resize(L.weight.size());
    L.basis.clear();
    for (int a = 0; a <= half; ++a) L.basis.emplace_back(static_cast<double>(a) / half);
    // The patch is a sum of products of one-dimensional bases: along s
    // first, once per column, then along t.
    L.along_s.resize(static_cast<std::size_t>(n));
    for (int a = 0; a <= half; ++a) {
        const Hermite &S = L.basis[a];
        L.along_s[a] = {S.h0 * P.f[0] + S.h1 * P.f[1] + S.d0 * P.fs[0] + S.d1 * P.fs[1],   // value at t = 0
                        S.h0 * P.f[2] + S.h1 * P.f[3] + S.d0 * P.fs[2] + S.d1 * P.fs[3],   // at t = 1
                        S.h0 * P.ft[0] + S.h1 * P.ft[1] + (S.d0 + S.d1) * P.twist,          // t-slope at t = 0
                        S.h0 * P.ft[2] + S.h1 * P.ft[3] + (S.d0 + S.d1) * P.twist};         // at t = 1
    }
    for (int b = 0; b <= half; ++b) {
        const Hermite &T = L.basis[b];
        for (int a = 0; a <= half; ++a) {
            const std::array<double, 4> &c = L.along_s[a];
            L.field[b * n + a] = (T.h0 * c[0] + T.h1 * c[1] + T.d0 * c[2] + T.d1 * c[3]) / 10.0;  // mT
        }
    }
    for (int b = 0; b <= m; ++b)
        for (int a = 0; a <= m; ++a) {
            L.weight[b * nc + a] = P.weight(static_cast<double>(a) / m, static_cast<double>(b) / m);
            L.spread[b * nc + a] = P.spread(static_cast<double>(a) / m, static_cast<double>(b) / m);
        }
    return L;
}

// The mean of the field over a triangle: its edges' midpoints' (m01
// between corners 0 and 1, m12, m20), moved by the density's slope (corner
// densities w).
double triangle_mean(const double (&f)[3], double m01, double m12, double m20, const double (&w)[3]) {
    const double W = w[0] + w[1] + w[2];
    const double tilt = W > 0 ? ((w[0] - W / 3) * f[0] + (w[1] - W / 3) * f[1] + (w[2] - W / 3) * f[2]) / (4 * W) : 0.0;
    return (m01 + m12 + m20) / 3.0 + tilt;
}

}  // namespace

void CellProjection::patches(const Cell &cell, const std::vector<Track> &tracks) {
    for (const Track &track : tracks) {
        const Patch P = patch_of(cell, track);
        triangles(cell, P, subdivisions(P));
    }
}

// Triangles per cell side.  A linear piece over a triangle of parameter
// size 1/m misses the patch by about (second derivative)/(8 m^2); the
// second derivatives (in cell units) from the corner slopes' change.  And
// a triangle spans at most a linewidth of field: its mass's mean is kept
// (triangles), but not how the weight and the solid angle spread it along
// the field within the triangle, which a line narrower than the triangle's
// range would show (a cell at the inflection of a Pake pattern's field,
// barely curved, spans several linewidths).
int CellProjection::subdivisions(const Patch &P) const {
    const double curvature = std::max({std::fabs(P.fs[1] - P.fs[0]), std::fabs(P.fs[3] - P.fs[2]),
                                       std::fabs(P.ft[2] - P.ft[0]), std::fabs(P.ft[3] - P.ft[1]),
                                       std::fabs(P.twist)});
    const double range = std::max({std::fabs(P.f[1] - P.f[0]), std::fabs(P.f[3] - P.f[2]), std::fabs(P.f[2] - P.f[0]),
                                   std::fabs(P.f[3] - P.f[1]), std::fabs(P.f[3] - P.f[0]), std::fabs(P.f[2] - P.f[1])});
    const double m_real = std::max(std::sqrt(curvature / (8 * subdivision_ * linewidth_G_)), range / linewidth_G_);
    return std::clamp(static_cast<int>(std::ceil(m_real)), 1, 256);
}

// The patch cut into 2 m^2 triangles, each projected as the linear piece
// through its corners' fields, moved as a whole to where the triangle's
// mass has its mean.  Two things move that mean off the linear piece's,
// each by a bias of one sign that would shift lines: the field's curvature
// (a linear piece under a convex patch lies above it everywhere; the mean
// of a quadratic over a triangle is that of its values at the edges'
// midpoints), and the density of the mass over the triangle, the line's
// weight times the solid angle's sin(theta), both linear across it to
// first order (for a linear density with corner values w_i the mean of a
// linear field f_i is sum (w_i + W) f_i / 4W, W = sum w_i).  The
// triangles' solid angles are exact (the two halves of a cell in (theta,
// phi) are not equal on the sphere).  With both, only the spread about the
// mean is missed, second order in the miss, and linear pieces that miss
// the patch by 1% of the linewidth are within 0.1% of a converged spectrum
// where, without them, 0.1% missed by as much.
void CellProjection::triangles(const Cell &cell, const Patch &P, int m) {
    const PatchLattice &L = sample(P, m);
    const int nc = L.nc;
    const std::vector<double> &weight = L.weight, &spread = L.spread;
    const double ht = (cell.theta1 - cell.theta0) / m, hp = (cell.phi1 - cell.phi0) / m;
    for (int a = 0; a < m; ++a) {
        // Along theta the strip's two triangles: the lower (corners 00,
        // 10, 11: s >= t) nearer theta1, the upper (00, 11, 01) nearer
        // theta0; the lower's solid angle hp int_0^1 s sin(theta0 + s ht)
        // ht ds.
        const double t0 = cell.theta0 + a * ht, t1 = t0 + ht, S0 = std::sin(t0), S1 = std::sin(t1);
        const double strip = area(t0, t1, hp);
        const double lower_area = hp * ((S1 - S0) / ht - std::cos(t1)) / phi_range_;
        const double upper_area = strip - lower_area;
        for (int b = 0; b < m; ++b) {
            const int j00 = b * nc + a, j10 = j00 + 1, j01 = j00 + nc, j11 = j01 + 1;
            const int s = 2 * a, t = 2 * b;
            const double f00 = L.F(s, t), f10 = L.F(s + 2, t), f01 = L.F(s, t + 2), f11 = L.F(s + 2, t + 2);
            const double diagonal = L.F(s + 1, t + 1);
            const double wl[3] = {weight[j00] * S0, weight[j10] * S1, weight[j11] * S1};
            const double wu[3] = {weight[j00] * S0, weight[j11] * S1, weight[j01] * S0};
            const double fl[3] = {f00, f10, f11}, fu[3] = {f00, f11, f01};
            const double ml = triangle_mean(fl, L.F(s + 1, t), L.F(s + 2, t + 1), diagonal, wl) - (f00 + f10 + f11) / 3.0;
            const double mu = triangle_mean(fu, diagonal, L.F(s + 1, t + 2), L.F(s, t + 1), wu) - (f00 + f11 + f01) / 3.0;
            // Mass: the solid angle times the weight's mean over it
            // (sin theta-weighted).
            hist_.tent(f00 + ml, f10 + ml, f11 + ml, lower_area * (wl[0] + wl[1] + wl[2]) / (S0 + 2 * S1),
                       (spread[j00] + spread[j10] + spread[j11]) / 3.0);
            hist_.tent(f00 + mu, f11 + mu, f01 + mu, upper_area * (wu[0] + wu[1] + wu[2]) / (2 * S0 + S1),
                       (spread[j00] + spread[j11] + spread[j01]) / 3.0);
        }
    }
    diag_.triangles += 2 * static_cast<std::size_t>(m) * m;
}

void CellProjection::sticks(const Cell &cell) {
    diag_.stick_cells += 1;
    const double quarter = 0.25 * area(cell.theta0, cell.theta1, cell.phi1 - cell.phi0);
    for (int c = 0; c < 4; ++c)
        for (const Line &line : cell.corner[c]->lines) hist_.stick(line.B / 10.0, quarter * line.weight, line.strain_fwhm2);
}

}  // namespace pairspec
