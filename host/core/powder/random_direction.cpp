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

double random_direction_cost(const Config &cfg, const std::vector<Part> &parts) {
    const Couplings C = couplings(cfg);
    const double hv = cfg.mw_GHz * kGHzToWavenumber, lw = cfg.line_fwhm_mT();
    std::vector<Spins> spins;
    for (const Part &p : parts) spins.push_back(spins_of(*p.system));
    const Look look = first_look(parts, spins, C, hv);
    const double rings = std::max(16.0, look.gradient_mT / (lw / kCellsPerLinewidth));
    const double dipolar_mT = as_mT(C.dipolar_cm);
    const double steps = std::max(1.0, 2.25 * dipolar_mT / (lw / kStepsPerLinewidth)) + 1;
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

PowderResult random_direction_average(const Config &cfg, const std::vector<Part> &parts, const Bins &bins,
                                      double linewidth_mT, int threads, Progress *progress, int grid_scale_down) {
    const Couplings C = couplings(cfg);
    const double hv = cfg.mw_GHz * kGHzToWavenumber;
    const double kT = cfg.temperature_K > 0 ? kBoltzmannWavenumberPerKelvin * cfg.temperature_K : 0.0;
    std::vector<Spins> spins;
    for (const Part &p : parts) spins.push_back(spins_of(*p.system));
    const double lw = linewidth_mT;
    // The coupling's reach in mT (g ~ 2): the dipolar splitting.
    const XRule xr = x_rule(as_mT(C.dipolar_cm), lw);
    const int n_x = xr.n;
    const double t_x = xr.t;
    const Look look = first_look(parts, spins, C, hv);
    const int n_theta = direction_rings(look.gradient_mT, lw, grid_scale_down);
    const int n_phi = 2 * n_theta;
    const std::vector<double> w_az = azimuth_weights(as_mT(look.spread_cm) / lw);
    const int n_az = static_cast<int>(w_az.size());

    PowderResult result;
    result.mass.assign(static_cast<std::size_t>(bins.count), 0.0);
    result.first = result.second = result.mass;
    // One block per ring of directions, each into a histogram of its own,
    // taken in rounds and summed in ring order: the same bits on any number
    // of threads.
    const std::size_t blocks = static_cast<std::size_t>(n_theta);
    constexpr std::size_t kRound = 32;
    const bool perpendicular = cfg.mode == Mode::perpendicular;
    const double cell_weight = 1.0 / (static_cast<double>(n_theta) * n_phi);
    for (std::size_t first = 0; first < blocks; first += kRound) {
    const std::size_t count = std::min(kRound, blocks - first);
    std::vector<Histogram> partial(count, Histogram(bins));
    std::vector<Diagnostics> counted(count);
    parallel_blocks(count, threads, [&](std::size_t b) {
        if (progress && progress->cancelled()) return;
        Histogram &H = partial[b];
        Diagnostics &D = counted[b];
        const std::size_t block = first + b;
        std::vector<std::array<ABLine, 4>> lines(static_cast<std::size_t>(n_x + 1));
        const int i = static_cast<int>(block);
        const double z = (i + 0.5) / n_theta, s = std::sqrt(1 - z * z);
        const double h_theta = (1.0 / n_theta) / s, h_phi = s * 2 * kPi / n_phi;
        for (int j = 0; j < n_phi; ++j) {
            const double phi = 2 * kPi * (j + 0.5) / n_phi;
            const Vector3 n{s * std::cos(phi), s * std::sin(phi), z};
            const V3 nv{n[0], n[1], n[2]};
            const V3 e_theta{z * std::cos(phi), z * std::sin(phi), -s}, e_phi{-std::sin(phi), std::cos(phi), 0};
            for (std::size_t p = 0; p < parts.size(); ++p) {
                Direction d;
                d.n = n;
                d.hv = hv;
                d.temperature_kT = kT;
                one_spins(*parts[p].system, spins[p], n, hv, d.A, d.B);
                if (p == 0) ++D.orientations;
                if (!(d.A.B > 0) || !(d.B.B > 0)) continue;
                quantise(d, spins[p]);
                std::array<Coupling4, kDyads> Vm;
                for (int m = 0; m < kDyads; ++m) Vm[m] = in_product_basis(C.at[m], d.lA, d.sA, d.lB, d.sB);
                // The cell's spread of a line that is share_A spin A's.
                auto spread_G = [&](double share_A) {
                    const V3 g = share_A * d.A.dB_dn + (1 - share_A) * d.B.dB_dn;
                    const double a = g.dot(e_theta) * h_theta, b = g.dot(e_phi) * h_phi;
                    return std::sqrt(a * a + b * b);
                };
                // Projects the lines at consecutive x nodes: each line over each
                // step, and over the cell, as two tents.
                auto project = [&](const std::vector<std::array<ABLine, 4>> &at, int steps, int stride, double mass_scale) {
                    for (int k = 0; k < 4; ++k)
                        for (int q = 0; q < steps; ++q) {
                            const ABLine &a = at[static_cast<std::size_t>(q * stride)][static_cast<std::size_t>(k)];
                            const ABLine &b = at[static_cast<std::size_t>((q + 1) * stride)][static_cast<std::size_t>(k)];
                            if (!(a.B > 0) || !(b.B > 0)) continue;
                            const double mass = mass_scale * 0.5 * (a.weight + b.weight);
                            if (mass == 0) continue;
                            const double wa = 0.5 * spread_G(a.share_A), wb = 0.5 * spread_G(b.share_A);
                            const double a0 = (a.B - wa) / 10, a1 = (a.B + wa) / 10, b0 = (b.B - wb) / 10,
                                         b1 = (b.B + wb) / 10;
                            H.tent(a0, a1, b0, 0.5 * mass);
                            H.tent(a1, b1, b0, 0.5 * mass);
                            D.triangles += 2;
                        }
                };
                // A configuration of resolved manifolds carries its share of
                // the electron's intensity along n, as the exact lines do.
                const double w = parts[p].weight * parts[p].system->share(n);
                // r's directions about the secular coupling's axis.
                const V3 axis = secular_axis(Vm).axis;
                V3 t = std::fabs(axis[0]) < 0.6 ? V3{1, 0, 0} : V3{0, 1, 0};
                const V3 u1 = (t - t.dot(axis) * axis).normalized(), u2 = axis.cross(u1);
                for (int az = 0; az < n_az; ++az) {
                    const double psi = 2 * kPi * (az + 0.5) / n_az;
                    for (int q = 0; q <= n_x; ++q) {
                        const double x = static_cast<double>(q) / n_x, rho = std::sqrt(std::max(0.0, 1 - x * x));
                        const V3 u = x * axis + rho * (std::cos(psi) * u1 + std::sin(psi) * u2);
                        const auto c = dyad_weights(u);
                        Coupling4 V{};
                        for (int m = 0; m < kDyads; ++m) accumulate(V, Vm[m], c[m]);
                        lines[static_cast<std::size_t>(q)] = ab_lines(d, V, w, perpendicular);
                        for (const ABLine &L : lines[static_cast<std::size_t>(q)]) D.transitions += L.B > 0;
                    }
                    const double w_psi = cell_weight * w_az[static_cast<std::size_t>(az)];
                    if (w_psi == 0) continue;
                    if (t_x > 0) project(lines, n_x, 1, w_psi * t_x / n_x);
                    if (t_x < 1) project(lines, n_x / 2, 2, w_psi * (1 - t_x) / (n_x / 2));
                }
            }
        }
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
