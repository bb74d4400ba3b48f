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
#include "powder/random_direction_x.h"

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
    double wobble;  // the coupling's spread over the azimuth, linewidths
    double cell_weight;
    double linewidth_G;
    // A rough average (a grid's trial): the bends this many times looser,
    // configurations under this share of the cell's heaviest left out.
    double bend_factor = 1, least_share = 0;
};

// One configuration along one cell: r's directions about the secular
// coupling's axis, on the blended azimuth rule, each azimuth's x by
// average_x.  w: the configuration's weight.
void average_direction(Histogram &H, Diagnostics &D, const Direction &d, const DirectionCell &c, const Couplings &C,
                       const Rules &R, double w, bool perpendicular) {
    std::array<Coupling4, kDyads> Vm;
    for (int m = 0; m < kDyads; ++m) Vm[m] = in_product_basis(C.at[m], d.lA, d.sA, d.lB, d.sB);
    const V3 axis = secular_axis(Vm).axis;
    V3 t = std::fabs(axis[0]) < 0.6 ? V3{1, 0, 0} : V3{0, 1, 0};
    const V3 u1 = (t - t.dot(axis) * axis).normalized(), u2 = axis.cross(u1);
    // A faint configuration takes the azimuths of a spread as many times
    // smaller as its bends are looser (random_direction_x.h).
    const std::vector<double> w_az = c.bend_scale < 1 ? azimuth_weights(R.wobble * c.bend_scale) : R.w_az;
    const int n_az = static_cast<int>(w_az.size());
    for (int az = 0; az < n_az; ++az) {
        const double w_psi = R.cell_weight * w_az[static_cast<std::size_t>(az)];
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

// How far one configuration's spins' mean resonance fields over the cell
// lie from their fields at its centre.  The cells are equal rectangles in
// (z = cos theta, phi), the measure uniform in both, so over a side of
// length h a field f taken to second order has the mean f(0) + f'' h^2 / 24
// = f(0) + (f(-h/2) - 2 f(0) + f(h/2)) / 6 (Simpson's rule).  The
// projection spreads each line by its gradient about the centre's field,
// which keeps the mean only to first order: the curvature left out moves
// every cell's mass the same way near a powder edge, an error of the
// order of the cell's size squared.  Where a spin does not resonate at one
// of the points, no shift.
void mean_shifts(DirectionCell &c, const Direction &d, const SpinSystem &system, const Spins &spins, double z,
                 double phi, double dz, double dphi) {
    double a = -4 * d.A.B, b = -4 * d.B.B;
    const double zs[4] = {z + 0.5 * dz, z - 0.5 * dz, z, z}, ps[4] = {phi, phi, phi + 0.5 * dphi, phi - 0.5 * dphi};
    for (int k = 0; k < 4; ++k) {
        const double s = std::sqrt(std::max(0.0, 1 - zs[k] * zs[k]));
        OneSpin A, B;
        one_spins(system, spins, {s * std::cos(ps[k]), s * std::sin(ps[k]), zs[k]}, d.hv, A, B);
        if (!(A.B > 0) || !(B.B > 0)) {
            c.shift_A = c.shift_B = 0;
            return;
        }
        a += A.B;
        b += B.B;
    }
    c.shift_A = a / 6;
    c.shift_B = b / 6;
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
    const double dz = 1.0 / R.n_theta, dphi = 2 * kPi / R.n_phi;
    std::vector<double> weights(parts.size());
    for (int j = 0; j < R.n_phi; ++j) {
        if (progress && progress->cancelled()) return;
        const double phi = 2 * kPi * (j + 0.5) / R.n_phi;
        DirectionCell c{{s * std::cos(phi), s * std::sin(phi), z},
                        {z * std::cos(phi), z * std::sin(phi), -s},
                        {-std::sin(phi), std::cos(phi), 0},
                        dz / s,
                        s * dphi};
        // A configuration of resolved manifolds carries its share of the
        // electron's intensity along n, as the exact lines do.
        double heaviest = 0;
        for (std::size_t p = 0; p < parts.size(); ++p)
            heaviest = std::max(heaviest, weights[p] = parts[p].weight * parts[p].system->share(c.n));
        for (std::size_t p = 0; p < parts.size(); ++p) {
            Direction d;
            d.n = c.n;
            d.hv = hv;
            d.temperature_kT = kT;
            one_spins(*parts[p].system, spins[p], c.n, hv, d.A, d.B);
            if (p == 0) ++D.orientations;
            const double w = weights[p];
            if (!(d.A.B > 0) || !(d.B.B > 0) || w < R.least_share * heaviest) continue;
            quantise(d, spins[p]);
            mean_shifts(c, d, *parts[p].system, spins[p], z, phi, dz, dphi);
            c.bend_scale = (heaviest > 0 ? std::sqrt(w / heaviest) : 1.0) * R.bend_factor;
            average_direction(H, D, d, c, C, R, w, perpendicular);
        }
    }
}

}  // namespace

int random_direction_rings(const Config &cfg, const std::vector<Part> &parts, double linewidth_mT) {
    std::vector<Spins> spins;
    for (const Part &p : parts) spins.push_back(spins_of(*p.system));
    const Look look = first_look(parts, spins, couplings(cfg), cfg.mw_GHz * kGHzToWavenumber);
    return direction_rings(look.gradient_mT, linewidth_mT);
}

PowderResult random_direction_average(const Config &cfg, const std::vector<Part> &parts, const Bins &bins,
                                      double linewidth_mT, int threads, Progress *progress, int rings, bool rough) {
    const Couplings C = couplings(cfg);
    const double hv = cfg.mw_GHz * kGHzToWavenumber;
    std::vector<Spins> spins;
    for (const Part &p : parts) spins.push_back(spins_of(*p.system));
    const double lw = linewidth_mT;
    Rules R;
    R.linewidth_G = 10 * lw;
    const Look look = first_look(parts, spins, C, hv);
    R.n_theta = std::max(1, rings);
    R.n_phi = 2 * R.n_theta;
    R.wobble = as_mT(look.spread_cm) / lw;
    R.w_az = azimuth_weights(R.wobble);
    R.cell_weight = 1.0 / (static_cast<double>(R.n_theta) * R.n_phi);
    if (rough) R.bend_factor = kRoughBend, R.least_share = kRoughLeastShare;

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
