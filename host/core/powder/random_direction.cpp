#include "powder/random_direction.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "config/constants.h"
#include "lines/ab_lines.h"
#include "powder/dyad_coupling.h"
#include "powder/histogram.h"
#include "powder/parallel_blocks.h"
#include "powder/random_direction_rules.h"

namespace pairspec {

using namespace ab;

double random_direction_miss(const Config &cfg) {
    const Couplings c = couplings(cfg);
    const double hv = cfg.mw_GHz * kGHzToWavenumber;
    const double miss_cm = c.dipolar_cm * c.dipolar_cm * c.dipolar_cm / (hv * hv);
    return as_mT(miss_cm) / cfg.line_fwhm_mT();
}

double random_direction_splitting(const Config &cfg) { return as_mT(couplings(cfg).dipolar_cm) / cfg.line_fwhm_mT(); }

double random_direction_cost(const Config &cfg, const std::vector<Part> &parts) {
    const Couplings C = couplings(cfg);
    const double hv = cfg.mw_GHz * kGHzToWavenumber, lw = cfg.line_fwhm_mT();
    std::vector<Spins> spins;
    for (const Part &p : parts) spins.push_back(spins_of(*p.system));
    const Look look = first_look(parts, spins, C, hv);
    // Counted on the grid the budget against the rules was measured with
    // (10 cells per linewidth), not the sparser one the average takes now:
    // the rules' cost per configuration varies with the nuclei's treatment
    // more than that budget says (a few-distance kernel of nitroxides with
    // 14N to first order took 1.4 times as long when the count followed
    // the grid), so the choice stays where it was measured.
    const double rings = std::max(16.0, look.gradient_mT / (lw / kBudgetCellsPerLinewidth));
    const double dipolar_mT = as_mT(C.dipolar_cm);
    const double steps = std::max(1.0, 2.25 * dipolar_mT / (lw / kBudgetStepsPerLinewidth)) + 1;
    int level;
    double t;
    azimuth_level(as_mT(look.spread_cm) / lw, level, t);
    const double fine = std::pow(3.0, level), azimuths = level == 0 ? 1.0 : (1 - t) * fine / 3 + t * fine;
    return 2 * rings * rings * static_cast<double>(parts.size()) * steps * azimuths;
}

bool random_direction_applies(const Config &cfg, const std::vector<Part> &parts) {
    if (cfg.mode != Mode::perpendicular || cfg.intensity != Intensity::coherent) return false;
    (void)parts;
    return true;
}

namespace {

// The quadratures of one run (random_direction_rules.h).
struct Rules {
    int n_theta, n_phi;
    std::vector<double> w_az;
    double cell_weight;
    double linewidth_G;
};

// One cell of the field-direction grid: its centre n, its sides' unit
// vectors and lengths.
struct Cell {
    Vector3 n;
    V3 e_theta, e_phi;
    double h_theta, h_phi;
};

// One node of r's direction: its x and the four lines there.
struct XNode {
    double x;
    std::array<ABLine, 4> L;
};

// One line's linear piece from field a to field b (gauss), spread over the
// cell by the flipping spins' gradients at its ends (share_A of it spin
// A's), as two tents of mass `mass`.
void project_piece(Histogram &H, Diagnostics &D, const Direction &d, const Cell &c, double a, double share_a, double b,
                   double share_b, double mass) {
    if (!(mass > 0)) return;
    auto spread_G = [&](double share_A) {
        const V3 g = share_A * d.A.dB_dn + (1 - share_A) * d.B.dB_dn;
        const double u = g.dot(c.e_theta) * c.h_theta, v = g.dot(c.e_phi) * c.h_phi;
        return std::sqrt(u * u + v * v);
    };
    const double wa = 0.5 * spread_G(share_a), wb = 0.5 * spread_G(share_b);
    const double a0 = (a - wa) / 10, a1 = (a + wa) / 10, b0 = (b - wb) / 10, b1 = (b + wb) / 10;
    H.tent(a0, a1, b0, 0.5 * mass);
    H.tent(a1, b1, b0, 0.5 * mass);
    D.triangles += 2;
}

// The lines over the x interval [a.x, b.x] with its midpoint m: each line's
// field and weight through the three nodes are taken as parabolas in x, and
// each half as the parabola's best linear fit there (the chord moved by
// -1/12 of the second difference, which keeps the field's mean and spread
// over the half) carrying the parabola's mass over it.  A line that is not
// found at every node has the chords of the halves that have it at both
// ends.
void project_interval(Histogram &H, Diagnostics &D, const Direction &d, const Cell &c, const XNode &a,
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

// How far the interval's lines are from parabolas good enough to project,
// in units of what is allowed (1: at the limit): the field's departure from
// the chord at the midpoint against kXFieldBend linewidths (for a line as
// heavy as the heaviest; a lighter one in proportion), the weight's against
// kXWeightBend of the heaviest line's weight, in proportion to how far (up
// to a linewidth) its mass could be misplaced.  A line found at some nodes
// and not at others asks for the interval to be halved.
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

// r's directions at x on [a.x, b.x] (m the midpoint), adaptively: the
// interval projected as parabolas where its lines bend little enough, else
// halved, blended by a smooth step over a factor of 2 of the bend so that
// the spectrum stays continuous in the pair's parameters.
template <class NodeAt>
void average_x(Histogram &H, Diagnostics &D, const Direction &d, const Cell &c, double lw_G, const NodeAt &node_at,
               const XNode &a, const XNode &m, const XNode &b, double scale, int depth) {
    const double t = depth >= kXMaxDepth ? 0.0 : smooth_step(interval_bend(a, m, b, lw_G) - 1);
    if (t < 1) project_interval(H, D, d, c, a, m, b, (1 - t) * scale);
    if (t == 0) return;
    const XNode q1 = node_at(0.5 * (a.x + m.x)), q3 = node_at(0.5 * (m.x + b.x));
    average_x(H, D, d, c, lw_G, node_at, a, q1, m, t * scale, depth + 1);
    average_x(H, D, d, c, lw_G, node_at, m, q3, b, t * scale, depth + 1);
}

// One configuration along one cell: r's directions about the secular
// coupling's axis, on the blended azimuth rule, each azimuth's x by
// average_x.  w: the configuration's weight.
void average_direction(Histogram &H, Diagnostics &D, const Direction &d, const Cell &c, const Couplings &C,
                       const Rules &R, double w, bool perpendicular) {
    std::array<Coupling4, kDyads> Vm;
    for (int m = 0; m < kDyads; ++m) Vm[m] = in_product_basis(C.at[m], d.lA, d.sA, d.lB, d.sB);
    const V3 axis = secular_axis(Vm).axis;
    V3 t = std::fabs(axis[0]) < 0.6 ? V3{1, 0, 0} : V3{0, 1, 0};
    const V3 u1 = (t - t.dot(axis) * axis).normalized(), u2 = axis.cross(u1);
    const int n_az = static_cast<int>(R.w_az.size());
    for (int az = 0; az < n_az; ++az) {
        const double w_psi = R.cell_weight * R.w_az[static_cast<std::size_t>(az)];
        if (w_psi == 0) continue;
        const double psi = 2 * kPi * (az + 0.5) / n_az;
        const V3 across = std::cos(psi) * u1 + std::sin(psi) * u2;
        auto node_at = [&](double x) {
            const double rho = std::sqrt(std::max(0.0, 1 - x * x));
            const auto cu = dyad_weights(x * axis + rho * across);
            Coupling4 V{};
            for (int m = 0; m < kDyads; ++m) accumulate(V, Vm[m], cu[m]);
            XNode n{x, ab_lines(d, V, w, perpendicular)};
            for (const ABLine &L : n.L) D.transitions += L.B > 0;
            return n;
        };
        average_x(H, D, d, c, R.linewidth_G, node_at, node_at(0.0), node_at(0.5), node_at(1.0), w_psi, 0);
    }
}

// The i-th ring of field directions, every configuration, into H; left
// at the next cell once `progress` is cancelled (a ring of a close pair
// takes seconds).
void average_ring(int i, Histogram &H, Diagnostics &D, const Config &cfg, const std::vector<Part> &parts,
                  const std::vector<Spins> &spins, const Couplings &C, const Rules &R, const Progress *progress) {
    const double hv = cfg.mw_GHz * kGHzToWavenumber;
    const double kT = cfg.temperature_K > 0 ? kBoltzmannWavenumberPerKelvin * cfg.temperature_K : 0.0;
    const bool perpendicular = cfg.mode == Mode::perpendicular;
    const double z = (i + 0.5) / R.n_theta, s = std::sqrt(1 - z * z);
    for (int j = 0; j < R.n_phi; ++j) {
        if (progress && progress->cancelled()) return;
        const double phi = 2 * kPi * (j + 0.5) / R.n_phi;
        const Cell c{{s * std::cos(phi), s * std::sin(phi), z},
                     {z * std::cos(phi), z * std::sin(phi), -s},
                     {-std::sin(phi), std::cos(phi), 0},
                     (1.0 / R.n_theta) / s,
                     s * 2 * kPi / R.n_phi};
        for (std::size_t p = 0; p < parts.size(); ++p) {
            Direction d;
            d.n = c.n;
            d.hv = hv;
            d.temperature_kT = kT;
            one_spins(*parts[p].system, spins[p], c.n, hv, d.A, d.B);
            if (p == 0) ++D.orientations;
            if (!(d.A.B > 0) || !(d.B.B > 0)) continue;
            quantise(d, spins[p]);
            // A configuration of resolved manifolds carries its share of
            // the electron's intensity along n, as the exact lines do.
            const double w = parts[p].weight * parts[p].system->share(c.n);
            average_direction(H, D, d, c, C, R, w, perpendicular);
        }
    }
}

}  // namespace

PowderResult random_direction_average(const Config &cfg, const std::vector<Part> &parts, const Bins &bins,
                                      double linewidth_mT, int threads, Progress *progress, int grid_scale_down) {
    const Couplings C = couplings(cfg);
    const double hv = cfg.mw_GHz * kGHzToWavenumber;
    std::vector<Spins> spins;
    for (const Part &p : parts) spins.push_back(spins_of(*p.system));
    const double lw = linewidth_mT;
    Rules R;
    R.linewidth_G = 10 * lw;
    const Look look = first_look(parts, spins, C, hv);
    R.n_theta = direction_rings(look.gradient_mT, lw, grid_scale_down);
    R.n_phi = 2 * R.n_theta;
    R.w_az = azimuth_weights(as_mT(look.spread_cm) / lw);
    R.cell_weight = 1.0 / (static_cast<double>(R.n_theta) * R.n_phi);

    PowderResult result;
    result.mass.assign(static_cast<std::size_t>(bins.count), 0.0);
    result.first = result.second = result.mass;
    // One block per ring of directions, each into a histogram of its own,
    // taken in rounds and summed in ring order: the same bits on any number
    // of threads.
    const std::size_t blocks = static_cast<std::size_t>(R.n_theta);
    constexpr std::size_t kRound = 32;
    for (std::size_t first = 0; first < blocks; first += kRound) {
        const std::size_t count = std::min(kRound, blocks - first);
        std::vector<Histogram> partial(count, Histogram(bins));
        std::vector<Diagnostics> counted(count);
        parallel_blocks(count, threads, [&](std::size_t b) {
            if (progress && progress->cancelled()) return;
            average_ring(static_cast<int>(first + b), partial[b], counted[b], cfg, parts, spins, C, R, progress);
        });
        if (progress && progress->cancelled()) throw Cancelled();
        for (std::size_t b = 0; b < count; ++b) {
            partial[b].add_to(result);
            result.diagnostics += counted[b];
            result.diagnostics.outside_mass += partial[b].outside();
        }
        if (progress) progress->reach(progress->total * (first + count) / blocks);
    }
    return result;
}

}  // namespace pairspec
