#include "powder/geometries.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>

#include "config/config_limits.h"
#include "config/constants.h"
#include "powder/field_range.h"
#include "powder/powder_grid.h"
#include "spin/spin_system.h"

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

void add_weighted(PowderResult &sum, const PowderResult &p, double w) {
    auto add = [w](std::vector<double> &to, const std::vector<double> &from) {
        if (to.empty()) to.assign(from.size(), 0.0);
        for (std::size_t k = 0; k < from.size(); ++k) to[k] += w * from[k];
    };
    add(sum.mass, p.mass);
    add(sum.first, p.first);
    add(sum.second, p.second);
    if (sum.strained.size() < p.strained.size()) sum.strained.resize(p.strained.size());
    for (std::size_t c = 0; c < p.strained.size(); ++c) {
        add(sum.strained[c].mass, p.strained[c].mass);
        add(sum.strained[c].first, p.strained[c].first);
        add(sum.strained[c].second, p.strained[c].second);
    }
}

namespace {

// Accepting a rule: its difference from the embedded rule, relative to the
// largest value of the broadened spectrum.  The finer rule's error is a
// fraction of that difference, which depends on how fast the spectrum
// changes over the spread: measured against dense quadratures of fixed
// geometries on nitroxide biradicals at 20 angstrom (lines of 0.3 mT, with
// and without 14N), the 3-node Gauss-Hermite rule erred by 0.16 to 0.2 of its
// difference from the middle node, the 9-node rule by 0.06 to 0.12 of its
// difference from the 3 nodes, and the degree-11 directions by 0.1 of their
// difference from degree 7.  The thresholds keep each rule taken within
// about 0.5% of the converged average; a rule that misses them hands over
// to the next (fully at twice the threshold).  The polar angle's
// Gauss-Legendre rules (not nested, each far more exact than the one
// before) are taken where they differ from the one before by under 1%.
constexpr double kAcceptGaussHermite = 0.025;
constexpr double kAcceptGenzKeister = 0.03;
constexpr double kAcceptDegree7 = 0.01;
constexpr double kAcceptDegree11 = 0.04;
constexpr double kAcceptAxial = 0.01;

// The least base grid (knots per 90 degrees) on which a distance spread's
// nodes take the coarse grid corrected by the middle node's (measured on a
// nitroxide biradical at 20 angstrom, sigma 2 angstrom, against 51 fixed
// distances: 12 knots 0.072% off, as the fine nodes' 0.081%; 8 knots 0.37%).
constexpr int kCorrectedKnots = 12;

// Adds node (with its weight in rule `level`) to a sequence, sharing a node
// already there.
template <class Node, class Same>
void add_node(RuleSequence &seq, std::vector<Node> &nodes, std::size_t level, const Node &node, double weight, Same same) {
    std::size_t i = 0;
    while (i < nodes.size() && !same(nodes[i], node)) ++i;
    if (i == nodes.size()) {
        nodes.push_back(node);
        for (auto &w : seq.weights) w.push_back(0.0);
    }
    seq.weights[level][i] += weight;
}

// The distances of the old rule: a Gaussian of standard deviation sigma
// around r0, cut at the shortest distance allowed and at 4 sigma, by the
// trapezoidal rule on nodes close enough that the widest dipolar splitting
// moves by under half a linewidth from one to the next (the spectrum is then
// smooth in r between nodes) and r by under a sigma: uniform in
// phi(r) = (D(lo) - D(r)) / (lw / 2) + (r - lo) / sigma, D(r) = d (lo / r)^3,
// so that they crowd where the splitting changes fast (short distances) and
// spread where it does not (the trapezoidal rule on a Gaussian at spacings of
// sigma errs by 3e-9).  The trapezoidal rule in phi, weighted by the Gaussian
// and dr/dphi.
std::vector<std::pair<double, double>> trapezoidal_distances(const Config &cfg, double r0, double sigma) {
    std::vector<std::pair<double, double>> distances;
    const double lo = std::max(limits::kMinSpreadDistance_angstrom, r0 - 4 * sigma), hi = r0 + 4 * sigma;
    double g2 = 0;
    for (int i = 0; i < 3; ++i) g2 = std::max({g2, cfg.gA[i] * cfg.gA[i], principal_values_gB(cfg)[i] * principal_values_gB(cfg)[i]});
    // Dipolar splitting (mT) at the closest distance, for g ~ 2.
    const double d_mT = kDipolarConstant * g2 / (lo * lo * lo) / (2.0 * kBohrWavenumberPerGauss) / 10.0;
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
    return distances;
}

// The Genz-Keister extension of the 3-node Gauss-Hermite rule for the
// standard normal density: nodes 0, +-0.741, +-sqrt(3), +-2.861, +-4.185
// (sqrt(2) times those of the weight exp(-x^2)), exact to degree 15.  The
// weights follow from the even moments 1, 1, 3, 15, 105 (a 5 x 5 system).
std::array<std::pair<double, double>, 5> genz_keister_9() {
    const double x[5] = {0.0, std::sqrt(2.0) * 0.5240335474869576, std::sqrt(3.0), std::sqrt(2.0) * 2.0232301911005157,
                         std::sqrt(2.0) * 2.9592107790638380};
    double m[5][6];
    double moment = 1;  // (2k - 1)!!
    for (int k = 0; k < 5; ++k) {
        if (k > 0) moment *= 2 * k - 1;
        for (int i = 0; i < 5; ++i) m[k][i] = i == 0 ? (k == 0 ? 1.0 : 0.0) : 2 * std::pow(x[i], 2 * k);
        m[k][5] = moment;
    }
    for (int c = 0; c < 5; ++c) {
        int p = c;
        for (int r = c + 1; r < 5; ++r)
            if (std::fabs(m[r][c]) > std::fabs(m[p][c])) p = r;
        for (int j = 0; j < 6; ++j) std::swap(m[c][j], m[p][j]);
        for (int r = 0; r < 5; ++r) {
            if (r == c) continue;
            const double f = m[r][c] / m[c][c];
            for (int j = c; j < 6; ++j) m[r][j] -= f * m[c][j];
        }
    }
    std::array<std::pair<double, double>, 5> out;
    for (int i = 0; i < 5; ++i) out[static_cast<std::size_t>(i)] = {x[i], m[i][5] / m[i][i]};
    return out;
}

}  // namespace

DistanceRule distance_rule(const Config &cfg) {
    DistanceRule rule;
    const double r0 = norm(cfg.r_angstrom), sigma = cfg.r_sigma_angstrom;
    auto same = [](double a, double b) { return a == b; };
    auto level = [&]() {
        rule.weights.emplace_back(rule.r.size(), 0.0);
        rule.accept.push_back(0.0);
        return rule.weights.size() - 1;
    };
    if (!(sigma > 0)) {
        add_node(rule, rule.r, level(), r0, 1.0, same);
        return rule;
    }
    const auto gk = genz_keister_9();
    if (r0 - gk[4].first * sigma * (1 + 1e-9) >= limits::kMinSpreadDistance_angstrom) {
        add_node(rule, rule.r, level(), r0, 1.0, same);
        const std::size_t gh = level();
        rule.accept[gh] = kAcceptGaussHermite;
        const double h = std::sqrt(3.0) * sigma;
        add_node(rule, rule.r, gh, r0, 2.0 / 3.0, same);
        add_node(rule, rule.r, gh, r0 - h, 1.0 / 6.0, same);
        add_node(rule, rule.r, gh, r0 + h, 1.0 / 6.0, same);
        const std::size_t k9 = level();
        rule.accept[k9] = kAcceptGenzKeister;
        for (const auto &[x, w] : gk) {
            if (x == 0) {
                add_node(rule, rule.r, k9, r0, w, same);
                continue;
            }
            // The 3-node rule's outer nodes exactly as they are there.
            const double d = x == std::sqrt(3.0) ? h : x * sigma;
            add_node(rule, rule.r, k9, r0 - d, w, same);
            add_node(rule, rule.r, k9, r0 + d, w, same);
        }
    }
    const std::size_t last = level();
    for (const auto &[r, w] : trapezoidal_distances(cfg, r0, sigma)) add_node(rule, rule.r, last, r, w, same);
    return rule;
}

namespace {

// The symmetry that r's direction sees is that of every tensor of the
// pair: both g-tensors and every hyperfine tensor.
enum class Symmetry { isotropic, axial, mirror, inversion };

Symmetry direction_symmetry(const Config &cfg) {
    // A hyperfine tensor keeps axial symmetry about z when it is axial and
    // its frame leaves z in place (a tilt of 0 or 180 degrees), and
    // isotropy when isotropic.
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
    auto nuclei_aligned = [](const std::vector<Nucleus> &list) {
        for (const Nucleus &n : list) {
            const bool isotropic = n.A_MHz[0] == n.A_MHz[1] && n.A_MHz[1] == n.A_MHz[2];
            if (!isotropic && !(n.euler_deg[0] == 0 && n.euler_deg[1] == 0 && n.euler_deg[2] == 0)) return false;
        }
        return true;
    };
    const bool axial_A = cfg.gA[0] == cfg.gA[1] && nuclei_axial(cfg.nucleiA);
    const bool axial_B = cfg.gB_is_diagonal() && cfg.gB[0][0] == cfg.gB[1][1] && nuclei_axial(cfg.nucleiB);
    if (axial_A && axial_B && cfg.gA[0] == cfg.gA[2] && cfg.gB[0][0] == cfg.gB[2][2] && nuclei_isotropic(cfg.nucleiA) &&
        nuclei_isotropic(cfg.nucleiB))
        return Symmetry::isotropic;
    if (axial_A && axial_B) return Symmetry::axial;
    if (cfg.gB_is_diagonal() && nuclei_aligned(cfg.nucleiA) && nuclei_aligned(cfg.nucleiB)) return Symmetry::mirror;
    return Symmetry::inversion;
}

// The representative of u under the symmetry: z >= 0 (r and -r), the first
// octant (mirror planes), or the xz-plane with x, z >= 0 (axial).  Zeros
// stay exact, so that the powder average of a node on a symmetry plane
// keeps its smaller domain.
Vector3 fold(Vector3 u, Symmetry s) {
    if (s == Symmetry::mirror) return {std::fabs(u[0]), std::fabs(u[1]), std::fabs(u[2])};
    if (s == Symmetry::axial) {
        const double z = std::fabs(u[2]);
        if (z == 1) return {0, 0, 1};
        if (z == 0) return {1, 0, 0};
        return {std::sqrt(u[0] * u[0] + u[1] * u[1]), 0, z};
    }
    if (u[2] < 0 || (u[2] == 0 && (u[1] < 0 || (u[1] == 0 && u[0] < 0)))) return {-u[0], -u[1], -u[2]};
    return u;
}

// Lebedev's rules on the sphere: orbits of the octahedral group (the
// points with the coordinates of p permuted and their signs changed), each
// point of an orbit with the orbit's weight.
void add_orbit(std::vector<std::pair<Vector3, double>> &points, const Vector3 &p, double weight) {
    std::vector<Vector3> orbit;
    const int perm[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    for (const auto &q : perm)
        for (int signs = 0; signs < 8; ++signs) {
            Vector3 v;
            for (int i = 0; i < 3; ++i) v[i] = (signs >> i & 1) ? -p[q[i]] : p[q[i]];
            if (std::find(orbit.begin(), orbit.end(), v) == orbit.end()) orbit.push_back(v);
        }
    for (const Vector3 &v : orbit) points.push_back({v, weight});
}

// Degree 5 (14 points), 7 (26) and 11 (50): exact for polynomials in the
// coordinates of that degree.  The 50-point rule's fourth orbit is that of
// (1, 1, 3)/sqrt(11).
std::vector<std::pair<Vector3, double>> lebedev(int degree) {
    const double a = 1 / std::sqrt(2.0), b = 1 / std::sqrt(3.0), l = 1 / std::sqrt(11.0), m = 3 / std::sqrt(11.0);
    std::vector<std::pair<Vector3, double>> points;
    if (degree == 5) {
        add_orbit(points, {1, 0, 0}, 1.0 / 15);
        add_orbit(points, {b, b, b}, 3.0 / 40);
    } else if (degree == 7) {
        add_orbit(points, {1, 0, 0}, 1.0 / 21);
        add_orbit(points, {a, a, 0}, 4.0 / 105);
        add_orbit(points, {b, b, b}, 9.0 / 280);
    } else {
        add_orbit(points, {1, 0, 0}, 4.0 / 315);
        add_orbit(points, {a, a, 0}, 64.0 / 2835);
        add_orbit(points, {b, b, b}, 27.0 / 1280);
        add_orbit(points, {l, l, m}, 14641.0 / 725760);
    }
    return points;
}

}  // namespace

DirectionRule direction_rule(const Config &cfg) {
    DirectionRule rule;
    auto same = [](const Vector3 &a, const Vector3 &b) {
        return std::fabs(a[0] - b[0]) < 1e-12 && std::fabs(a[1] - b[1]) < 1e-12 && std::fabs(a[2] - b[2]) < 1e-12;
    };
    auto level = [&]() {
        rule.weights.emplace_back(rule.u.size(), 0.0);
        rule.accept.push_back(0.0);
        return rule.weights.size() - 1;
    };
    const double r0 = norm(cfg.r_angstrom);
    const Symmetry symmetry = direction_symmetry(cfg);
    if (cfg.r_direction != RDirection::random) {
        add_node(rule, rule.u, level(), Vector3{cfg.r_angstrom[0] / r0, cfg.r_angstrom[1] / r0, cfg.r_angstrom[2] / r0}, 1.0, same);
        return rule;
    }
    if (symmetry == Symmetry::isotropic) {
        add_node(rule, rule.u, level(), Vector3{0, 0, 1}, 1.0, same);  // every direction is equivalent
        return rule;
    }
    if (symmetry == Symmetry::axial) {
        // Only the polar angle of r matters: Gauss-Legendre in its cosine
        // on 6, 12, 24 and 48 nodes over [-1, 1] (even in it: 3, 6, 12 and
        // 24 over [0, 1], exact to degree 11, 23, 47 and 95); not nested, so
        // each check costs both rules, but every node lies in the xz-plane.
        // (Close pairs with narrow lines need the last: 12 angstrom, 0.1 mT
        // lines and an axial g of 2.0 and 2.1 were 2% off a 201-node Simpson
        // rule on 12 nodes, 0.39% on 24.)
        for (int n : {3, 6, 12, 24}) {
            const std::size_t k = level();
            rule.accept[k] = kAcceptAxial;
            for (const auto &[t, w] : gauss_legendre_unit(2 * n))
                if (t > 0.5) {
                    const double c = 2 * t - 1;
                    add_node(rule, rule.u, k, Vector3{std::sqrt(1 - c * c), 0, c}, 2 * w, same);
                }
        }
        return rule;
    }
    for (int degree : {5, 7, 11}) {
        const std::size_t k = level();
        rule.accept[k] = degree == 7 ? kAcceptDegree7 : degree == 11 ? kAcceptDegree11 : 0.0;
        for (const auto &[u, w] : lebedev(degree)) add_node(rule, rule.u, k, fold(u, symmetry), w, same);
    }
    const std::size_t last = level();
    if (symmetry == Symmetry::mirror) {
        // The octant, by a Gauss-Legendre product rule in cos(theta) and phi.
        const auto nodes = gauss_legendre_unit(8);
        for (const auto &[z, wz] : nodes)
            for (const auto &[t, wt] : nodes) {
                const double phi = 0.5 * kPi * t, s = std::sqrt(1 - z * z);
                add_node(rule, rule.u, last, Vector3{s * std::cos(phi), s * std::sin(phi), z}, wz * wt, same);
            }
    } else {
        const auto grid = hemisphere_grid(256);
        for (const Orientation &o : grid) add_node(rule, rule.u, last, o.n, o.weight, same);
    }
    return rule;
}

PowderResult average_geometries(const Config &cfg, const std::function<PowderResult(const Vector3 &r, int coarseness)> &part,
                                const std::function<double(const PowderResult &, const PowderResult &)> &difference,
                                const std::function<void(std::size_t)> &planned, GeometryChoice *choice) {
    const DistanceRule D = distance_rule(cfg);
    const DirectionRule U = direction_rule(cfg);
    std::map<std::pair<std::size_t, std::size_t>, PowderResult> computed;
    Diagnostics diagnostics;
    std::size_t count = 0;
    // Coarse under kCoarseShare; above twice that, fine; in between both,
    // blended as the rules are, so that a geometry's weight moving through
    // the threshold moves the result smoothly.
    auto reached_share = [&](std::size_t i, std::size_t j, double reach) {
        double share_r = 0, share_u = 0;
        for (const auto &w : D.weights) share_r = std::max(share_r, w[i]);
        for (const auto &w : U.weights) share_u = std::max(share_u, w[j]);
        const double weight = share_r * share_u;
        return std::pair{weight, reach * weight};
    };
    auto single = [](double weight, double reached) {
        return weight < kCoarseShare || reached <= kCoarseShare || reached >= 2 * kCoarseShare;
    };
    // The Gauss nodes of the distances off the middle one take the coarse
    // grid, corrected by the middle node's own difference between the grid
    // it took and the coarse one (at the same direction): p(r) = coarse(r) +
    // (taken(r0) - coarse(r0)).  On a powder grid of 12 knots or more per 90
    // degrees (every grid the program chooses) the coarse grid's error moves
    // little from one distance to the next within a spread, so that the
    // corrected nodes are nearly as exact as on the fine grid.  On a coarser
    // base grid (set by hand) the coarse grid's error is mostly its missing
    // refinement, which moves with the distance: there the nodes keep their
    // grids by their shares.  Faint nodes stay faint.  As sigma goes to 0
    // the corrected nodes go to the middle node's own result.
    std::vector<bool> corrected(D.r.size(), false);
    if (D.levels() > 2 && (cfg.knots == 0 || cfg.knots >= kCorrectedKnots))
        for (std::size_t i = 1; i < D.r.size(); ++i)
            for (std::size_t k = 0; k + 1 < D.levels(); ++k) corrected[i] = corrected[i] || D.weights[k][i] != 0;
    std::map<std::size_t, PowderResult> middle_coarse;  // by direction
    auto needs_middle_coarse = [&](std::size_t j) { return !middle_coarse.count(j); };
    auto evaluate = [&](std::size_t i, std::size_t j, double reach) {
        const Vector3 r{D.r[i] * U.u[j][0], D.r[i] * U.u[j][1], D.r[i] * U.u[j][2]};
        const auto [weight, reached] = reached_share(i, j, reach);
        if (corrected[i] && reached >= kFaintShare) {
            if (needs_middle_coarse(j)) {
                const Vector3 r0{D.r[0] * U.u[j][0], D.r[0] * U.u[j][1], D.r[0] * U.u[j][2]};
                PowderResult c = part(r0, 1);
                diagnostics += c.diagnostics;
                ++count;
                middle_coarse.emplace(j, std::move(c));
            }
            PowderResult p = part(r, 1);
            diagnostics += p.diagnostics;
            ++count;
            add_weighted(p, computed.at({0, j}), 1.0);
            add_weighted(p, middle_coarse.at(j), -1.0);
            return p;
        }
        if (single(weight, reached)) {
            const int coarseness = reached < kFaintShare ? 2 : reached < kCoarseShare ? 1 : 0;
            PowderResult p = part(r, coarseness);
            diagnostics += p.diagnostics;
            ++count;
            if (i == 0 && coarseness == 1) middle_coarse.emplace(j, p);
            return p;
        }
        const double t = std::clamp(reached / kCoarseShare - 1.0, 0.0, 1.0), s = t * t * (3 - 2 * t);
        PowderResult coarse = part(r, 1), fine = part(r, 0);
        diagnostics += coarse.diagnostics;
        diagnostics += fine.diagnostics;
        count += 2;
        if (i == 0) middle_coarse.emplace(j, coarse);
        PowderResult p;
        add_weighted(p, coarse, 1 - s);
        add_weighted(p, fine, s);
        return p;
    };
    // Rule a of the distances and rule b of the directions; the densities
    // are kept for the rules that share them.  `reach`: the most that the
    // rule can weigh in the result (the blends' weights that lead to it),
    // which scales the share of each geometry first computed for it.
    auto average = [&](std::size_t a, std::size_t b, double reach) {
        std::size_t missing = 0;
        std::vector<bool> middle_counted(U.u.size(), false);  // its coarse grid comes once
        for (std::size_t j = 0; j < U.u.size(); ++j)
            middle_counted[j] = !needs_middle_coarse(j) || (D.weights[a][0] != 0 && !computed.count({0, j}) && [&] {
                                    const auto [weight, reached] = reached_share(0, j, reach);
                                    return reached >= kFaintShare && reached < 2 * kCoarseShare;  // coarse or blended
                                }());
        for (std::size_t i = 0; i < D.r.size(); ++i)
            for (std::size_t j = 0; j < U.u.size(); ++j)
                if (D.weights[a][i] != 0 && U.weights[b][j] != 0 && !computed.count({i, j})) {
                    const auto [weight, reached] = reached_share(i, j, reach);
                    if (corrected[i] && reached >= kFaintShare) {
                        missing += middle_counted[j] ? 1 : 2;
                        middle_counted[j] = true;
                    } else
                        missing += single(weight, reached) ? 1 : 2;  // a blend computes two
                }
        if (planned && missing > 0) planned(missing);
        PowderResult sum;
        for (std::size_t i = 0; i < D.r.size(); ++i)
            for (std::size_t j = 0; j < U.u.size(); ++j) {
                const double w = D.weights[a][i] * U.weights[b][j];
                if (w == 0) continue;
                auto found = computed.find({i, j});
                if (found == computed.end()) found = computed.emplace(std::make_pair(i, j), evaluate(i, j, reach)).first;
                add_weighted(sum, found->second, w);
            }
        return sum;
    };
    // A rule whose difference from its embedded rule is under its threshold
    // is taken alone; over twice the threshold the next rule is; in between
    // the two are blended smoothly, so that the result stays continuous in
    // every parameter of the pair (a fit's objective has no steps where the
    // choice changes).  The blend's weight, by the difference over the
    // threshold:
    auto blend = [](double x) {
        const double t = std::clamp(x - 1.0, 0.0, 1.0);
        return t * t * (3 - 2 * t);
    };
    auto mix = [](const PowderResult &p, const PowderResult &q, double s) {
        PowderResult out;
        add_weighted(out, p, 1 - s);
        add_weighted(out, q, s);
        return out;
    };
    GeometryChoice chosen;
    // The distances from rule a up, at direction rule b.
    std::function<PowderResult(std::size_t, std::size_t, double)> over_distances = [&](std::size_t a, std::size_t b,
                                                                                        double reach) {
        chosen.distance_level = std::max(chosen.distance_level, a);
        PowderResult q = average(a, b, reach);
        if (a + 1 >= D.levels()) return q;
        const double s = blend(difference(q, average(a - 1, b, reach)) / D.accept[a]);
        return s == 0 ? q : mix(q, over_distances(a + 1, b, s * reach), s);
    };
    // The directions from rule b up; each checked on the distances' first
    // rule, and averaged over the distances as above.
    const std::size_t a0 = std::min<std::size_t>(1, D.levels() - 1);
    std::function<PowderResult(std::size_t, double)> over_directions = [&](std::size_t b, double reach) {
        chosen.direction_level = std::max(chosen.direction_level, b);
        PowderResult q = over_distances(a0, b, reach);
        if (b + 1 >= U.levels()) return q;
        const double s = blend(difference(average(a0, b, reach), average(a0, b - 1, reach)) / U.accept[b]);
        return s == 0 ? q : mix(q, over_directions(b + 1, s * reach), s);
    };
    PowderResult result = over_directions(std::min<std::size_t>(1, U.levels() - 1), 1.0);
    result.diagnostics = diagnostics;
    chosen.geometries = count;
    if (choice) *choice = chosen;
    return result;
}

}  // namespace pairspec
