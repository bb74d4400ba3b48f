// r's direction in x = cos(angle to the secular axis), one azimuth and
// one cell of field directions at a time: an adaptive quadrature on
// [0, 1] whose pieces are projected straight into the histogram.
//
// Over an interval [a, b] with midpoint m, each of the four lines' field
// B(x) and weight W(x) is taken as the parabola through the three nodes.
// Each half, say [a, m] of length s, is projected as the parabola's best
// linear fit there: the chord from B(a) to B(m) moved by
//   -(B(a) - 2 B(m) + B(b)) / 12,
// which keeps the field's mean and spread over the half, carrying the
// parabola's mass over it (Simpson's split of the interval),
//   s (5 W(a) + 8 W(m) - W(b)) / 12   and   s (-W(a) + 8 W(m) + 5 W(b)) / 12.
// An interval is halved while a field leaves its chord at the midpoint by
// over kXFieldBend linewidths or a weight by over kXWeightBend of the
// heaviest line's (random_direction_rules.h), the choice blended by a
// smooth step so that the spectrum stays continuous in the pair's
// parameters.  The weight counts only as far as the line and its partner
// spread in field: where like spins' lines cross their weights swap, and
// the mass so misplaced lands no further than the two lines are apart.
//
#ifndef PAIRSPEC_CORE_RANDOM_DIRECTION_X_H
#define PAIRSPEC_CORE_RANDOM_DIRECTION_X_H

#include <array>

#include "config/config.h"
#include "config/run.h"
#include "lines/ab_lines.h"
#include "powder/histogram.h"
#include "powder/random_direction_rules.h"

namespace pairspec::ab {

// One cell of the field-direction grid: its centre n, its sides' unit
// vectors and lengths, how far each spin's mean resonance field over the
// cell lies from its field at the centre (gauss; random_direction.cpp),
// and the scale of the bends asked of the configuration at hand (below).
struct DirectionCell {
    Vector3 n;
    V3 e_theta, e_phi;
    double h_theta, h_phi;
    double shift_A = 0, shift_B = 0;
    double bend_scale = 1;
};

// One node of r's direction: its x and the four lines there.
struct XNode {
    double x;
    std::array<ABLine, 4> L;
};

// The lines over [a.x, b.x] (m the midpoint) as the halves' linear fits
// above, moved by the flipping spins' mean shifts over the cell and spread
// over it by their field gradients, each of its mass times `scale`.  A
// line that is not found at every node has the chords of the halves that
// have it at both ends.
void project_interval(Histogram &H, Diagnostics &D, const Direction &d, const DirectionCell &c, const XNode &a,
                      const XNode &m, const XNode &b, double scale);

// How far the interval's lines are from parabolas good enough to project,
// in units of what is allowed (1: at the limit); 2 where a line is found
// at some of the nodes and not at others.
double interval_bend(const XNode &a, const XNode &m, const XNode &b, double lw_G);

// r's directions at x on [a.x, b.x], adaptively; node_at(x) gives the
// lines at x.  At most kXMaxDepth halvings deep.  The bends are taken
// against the configuration's own heaviest line, times c.bend_scale: the
// square root of the configuration's weight over the cell's heaviest
// configuration's.  A faint configuration (the pairs of nuclear states of
// resolved manifolds that differ, a few percent of the intensity or less)
// is so held looser, its error in the spectrum then of the order of
// sqrt(w w_heaviest), not w_heaviest: two 14N resolved give 72 such pairs
// beside 9 of the same states, and they cost twice as much as those
// before (12 angstrom, 0.3 mT: three times cheaper, 0.007% moved).
template <class NodeAt>
void average_x(Histogram &H, Diagnostics &D, const Direction &d, const DirectionCell &c, double lw_G,
               const NodeAt &node_at, const XNode &a, const XNode &m, const XNode &b, double scale, int depth) {
    const double t = depth >= kXMaxDepth ? 0.0 : smooth_step(interval_bend(a, m, b, lw_G) * c.bend_scale - 1);
    if (t < 1) project_interval(H, D, d, c, a, m, b, (1 - t) * scale);
    if (t == 0) return;
    const XNode q1 = node_at(0.5 * (a.x + m.x)), q3 = node_at(0.5 * (m.x + b.x));
    average_x(H, D, d, c, lw_G, node_at, a, q1, m, t * scale, depth + 1);
    average_x(H, D, d, c, lw_G, node_at, m, q3, b, t * scale, depth + 1);
}

}  // namespace pairspec::ab

#endif
