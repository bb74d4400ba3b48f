#include "geometries.h"

#include <algorithm>
#include <cmath>

#include "config_limits.h"
#include "field_range.h"
#include "constants.h"
#include "powder_grid.h"
#include "spin_system.h"

namespace pairspec {

// Gauss-Legendre nodes and weights on [0, 1] (Newton on P_n from the
// usual first guesses); the weights sum to 1.
std::vector<std::pair<double, double>> gauss_legendre_unit(int n) {
    std::vector<std::pair<double, double>> out;
    for (int i = 0; i < n; ++i) {
        double x = std::cos(kPi * (i + 0.75) / (n + 0.5)), dp = 1;
        for (int it = 0; it < 100; ++it) {
            double p0 = 1, p1 = x;
            for (int k = 2; k <= n; ++k) {
                const double p2 = ((2 * k - 1) * x * p1 - (k - 1) * p0) / k;
                p0 = p1;
                p1 = p2;
            }
            dp = n * (x * p1 - p0) / (x * x - 1);
            const double step = p1 / dp;
            x -= step;
            if (std::fabs(step) < 1e-15) break;
        }
        out.push_back({0.5 * (x + 1), 1 / ((1 - x * x) * dp * dp)});
    }
    return out;
}

std::vector<Geometry> geometries(const Config &cfg) {
    const double r0 = norm(cfg.r_angstrom);
    std::vector<std::pair<double, double>> distances;  // (r, weight)
    if (cfg.r_sigma_angstrom > 0) {
        const double sigma = cfg.r_sigma_angstrom;
        const double lo = std::max(limits::kMinSpreadDistance_angstrom, r0 - 4 * sigma), hi = r0 + 4 * sigma;
        double g2 = 0;
        for (int i = 0; i < 3; ++i) g2 = std::max({g2, cfg.gA[i] * cfg.gA[i], principal_values_gB(cfg)[i] * principal_values_gB(cfg)[i]});
        // Dipolar splitting (mT) at the closest distance, for g ~ 2.
        const double d_mT = kDipolarConstant * g2 / (lo * lo * lo) / (2.0 * kBohrWavenumberPerGauss) / 10.0;
        // Nodes close enough that the widest dipolar splitting moves by
        // under half a linewidth from one to the next and r by under a
        // sigma: uniform in phi(r) = (D(lo) - D(r)) / (lw / 2) + (r - lo) / sigma,
        // D(r) = d (lo / r)^3, so that they crowd where the splitting changes
        // fast (short distances) and spread where it does not (the trapezoidal
        // rule on a Gaussian at spacings of sigma errs by 3e-9).  The
        // trapezoidal rule in phi, weighted by the Gaussian and dr/dphi.
        const double half_width = 0.5 * cfg.line_fwhm_mT();
        auto D = [&](double r) { return d_mT * (lo / r) * (lo / r) * (lo / r); };
        auto phi = [&](double r) { return (d_mT - D(r)) / half_width + (r - lo) / sigma; };
        auto dphi_dr = [&](double r) { return 3 * D(r) / (r * half_width) + 1 / sigma; };
        const double span = phi(hi);
        const int n = std::clamp(static_cast<int>(std::ceil(span)), 8, 200);
        double total = 0;
        for (int k = 0; k <= n; ++k) {
            const double target = span * k / n;
            double a = lo, b = hi;
            for (int it = 0; it < 100 && b - a > 1e-12 * hi; ++it) {
                const double m = 0.5 * (a + b);
                (phi(m) < target ? a : b) = m;
            }
            const double r = k == 0 ? lo : k == n ? hi : 0.5 * (a + b), x = (r - r0) / sigma;
            const double w = std::exp(-0.5 * x * x) / dphi_dr(r) * (k == 0 || k == n ? 0.5 : 1.0);
            distances.push_back({r, w});
            total += w;
        }
        for (auto &d : distances) d.second /= total;
    } else {
        distances.push_back({r0, 1.0});
    }
    std::vector<Vector3> directions;
    // The symmetry that r's direction sees is that of every tensor of the
    // pair: both g-tensors and every hyperfine tensor.  A hyperfine tensor
    // keeps axial symmetry about z when it is axial and its frame leaves z
    // in place (a tilt of 0 or 180 degrees), and isotropy when isotropic.
    auto nuclei_axial = [](const std::vector<Nucleus> &list) {
        for (const Nucleus &n : list) {
            const bool isotropic = n.A_MHz[0] == n.A_MHz[1] && n.A_MHz[1] == n.A_MHz[2];
            const bool z_kept = std::fmod(n.euler_deg[1], 180.0) == 0;
            if (!isotropic && !(n.A_MHz[0] == n.A_MHz[1] && z_kept)) return false;
        }
        return true;
    };
    auto nuclei_isotropic = [](const std::vector<Nucleus> &list) {
        for (const Nucleus &n : list)
            if (!(n.A_MHz[0] == n.A_MHz[1] && n.A_MHz[1] == n.A_MHz[2])) return false;
        return true;
    };
    const bool axial_A = cfg.gA[0] == cfg.gA[1] && nuclei_axial(cfg.nucleiA);
    const bool axial_B = cfg.gB_is_diagonal() && cfg.gB[0][0] == cfg.gB[1][1] && nuclei_axial(cfg.nucleiB);
    const bool isotropic = axial_A && axial_B && cfg.gA[0] == cfg.gA[2] && cfg.gB[0][0] == cfg.gB[2][2] &&
                           nuclei_isotropic(cfg.nucleiA) && nuclei_isotropic(cfg.nucleiB);
    auto nuclei_aligned = [](const std::vector<Nucleus> &list) {
        for (const Nucleus &n : list) {
            const bool isotropic = n.A_MHz[0] == n.A_MHz[1] && n.A_MHz[1] == n.A_MHz[2];
            if (!isotropic && !(n.euler_deg[0] == 0 && n.euler_deg[1] == 0 && n.euler_deg[2] == 0)) return false;
        }
        return true;
    };
    const bool mirror_symmetric = cfg.gB_is_diagonal() && nuclei_aligned(cfg.nucleiA) && nuclei_aligned(cfg.nucleiB);
    std::vector<double> direction_weights;  // empty: equal weights
    if (cfg.r_direction == RDirection::random && isotropic) {
        directions.push_back({0, 0, 1});  // every direction is equivalent
    } else if (cfg.r_direction == RDirection::random && axial_A && axial_B) {
        // Both tensors axial about z: only the polar angle of r matters,
        // uniform in its cosine (midpoints of 48 slices).
        for (int k = 0; k < 48; ++k) {
            const double c = (k + 0.5) / 48;
            directions.push_back({std::sqrt(1 - c * c), 0, c});
        }
    } else if (cfg.r_direction == RDirection::random && mirror_symmetric) {
        // Every tensor diagonal in A's frame: r and its mirror images in the
        // frame's planes give the same spectrum, so the octant suffices,
        // by a Gauss-Legendre product rule in cos(theta) and phi.
        const auto nodes = gauss_legendre_unit(8);
        for (const auto &[z, wz] : nodes)
            for (const auto &[t, wt] : nodes) {
                const double phi = 0.5 * kPi * t, s = std::sqrt(1 - z * z);
                directions.push_back({s * std::cos(phi), s * std::sin(phi), z});
                direction_weights.push_back(wz * wt);
            }
    } else if (cfg.r_direction == RDirection::random) {
        for (const Orientation &o : hemisphere_grid(256)) directions.push_back(o.n);
    } else {
        directions.push_back({cfg.r_angstrom[0] / r0, cfg.r_angstrom[1] / r0, cfg.r_angstrom[2] / r0});
    }
    std::vector<Geometry> out;
    for (const auto &[r, w] : distances)
        for (std::size_t k = 0; k < directions.size(); ++k) {
            const Vector3 &u = directions[k];
            const double share = direction_weights.empty() ? 1.0 / static_cast<double>(directions.size()) : direction_weights[k];
            out.push_back({{r * u[0], r * u[1], r * u[2]}, w * share});
        }
    return out;
}

}  // namespace pairspec
