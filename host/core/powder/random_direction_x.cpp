#include "powder/random_direction_x.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace pairspec::ab {

namespace {

// One line's linear piece from field a to field b (gauss), moved by the
// flipping spins' mean shifts and spread over the cell by their gradients
// at its ends (share_A of it spin A's), as two tents of mass `mass`.
void project_piece(Histogram &H, Diagnostics &D, const Direction &d, const DirectionCell &c, double a, double share_a,
                   double b, double share_b, double mass) {
    if (!(mass > 0)) return;
    auto spread_G = [&](double share_A) {
        const V3 g = share_A * d.A.dB_dn + (1 - share_A) * d.B.dB_dn;
        const double u = g.dot(c.e_theta) * c.h_theta, v = g.dot(c.e_phi) * c.h_phi;
        return std::sqrt(u * u + v * v);
    };
    a += share_a * c.shift_A + (1 - share_a) * c.shift_B;
    b += share_b * c.shift_A + (1 - share_b) * c.shift_B;
    const double wa = 0.5 * spread_G(share_a), wb = 0.5 * spread_G(share_b);
    const double a0 = (a - wa) / 10, a1 = (a + wa) / 10, b0 = (b - wb) / 10, b1 = (b + wb) / 10;
    H.tent(a0, a1, b0, 0.5 * mass);
    H.tent(a1, b1, b0, 0.5 * mass);
    D.triangles += 2;
}

}  // namespace

void project_interval(Histogram &H, Diagnostics &D, const Direction &d, const DirectionCell &c, const XNode &a,
                      const XNode &m, const XNode &b, double scale) {
    const double s = m.x - a.x;
    for (std::size_t k = 0; k < 4; ++k) {
        const ABLine &la = a.L[k], &lm = m.L[k], &lb = b.L[k];
        const bool ia = la.B > 0, im = lm.B > 0, ib = lb.B > 0;
        if (ia && im && ib) {
            const double shift = -(la.B - 2 * lm.B + lb.B) / 12;
            const double m1 = s * (5 * la.weight + 8 * lm.weight - lb.weight) / 12;
            const double m2 = s * (-la.weight + 8 * lm.weight + 5 * lb.weight) / 12;
            project_piece(H, D, d, c, la.B + shift, la.share_A, lm.B + shift, lm.share_A, scale * std::max(0.0, m1));
            project_piece(H, D, d, c, lm.B + shift, lm.share_A, lb.B + shift, lb.share_A, scale * std::max(0.0, m2));
            continue;
        }
        if (ia && im) project_piece(H, D, d, c, la.B, la.share_A, lm.B, lm.share_A, scale * s * 0.5 * (la.weight + lm.weight));
        if (im && ib) project_piece(H, D, d, c, lm.B, lm.share_A, lb.B, lb.share_A, scale * s * 0.5 * (lm.weight + lb.weight));
    }
}

// The field's bend counts for a line as heavy as the heaviest in full, a
// lighter one in proportion; the weight's in proportion to how far (up to
// a linewidth) its mass could be misplaced.
double interval_bend(const XNode &a, const XNode &m, const XNode &b, double lw_G) {
    double heaviest = 0;
    for (const XNode *n : {&a, &m, &b})
        for (const ABLine &L : n->L) heaviest = std::max(heaviest, L.weight);
    if (!(heaviest > 0)) return 0;
    double worst = 0;
    for (std::size_t k = 0; k < 4; ++k) {
        const ABLine &la = a.L[k], &lm = m.L[k], &lb = b.L[k];
        const int found = (la.B > 0) + (lm.B > 0) + (lb.B > 0);
        if (found == 0) continue;
        if (found < 3) return 2;
        // The line's partner (the other line from or to the middle block):
        // where the two cross, their weights swap, and mass taken from one
        // lands on the other, no further than their fields are apart.
        const std::size_t other = k ^ 1u;
        double lo = std::min({la.B, lm.B, lb.B}), hi = std::max({la.B, lm.B, lb.B});
        for (const XNode *n : {&a, &m, &b})
            if (n->L[other].B > 0) lo = std::min(lo, n->L[other].B), hi = std::max(hi, n->L[other].B);
        const double share = std::max({la.weight, lm.weight, lb.weight}) / heaviest;
        const double field = share * std::fabs(la.B - 2 * lm.B + lb.B) / 2 / (kXFieldBend * lw_G);
        const double weight = std::fabs(la.weight - 2 * lm.weight + lb.weight) / 2 / heaviest *
                              std::min(1.0, (hi - lo) / lw_G) / kXWeightBend;
        worst = std::max({worst, field, weight});
    }
    return worst;
}

}  // namespace pairspec::ab
