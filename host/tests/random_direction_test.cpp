// A random direction of r, as the core averages it where the coupling's
// non-secular part is small (in closed form inside each field direction),
// against dense product quadratures of fixed-geometry spectra made here
// (Gauss-Legendre in cos(theta) times even azimuths over the hemisphere of
// r's directions), its bits on several thread counts, and its continuity
// in the distance.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "config/constants.h"
#include "config/geometry.h"
#include "config_json.h"
#include "powder/field_range.h"
#include "powder/geometries.h"
#include "lines/ab_lines.h"
#include "lines/nuclear_treatment.h"
#include "powder/dyad_coupling.h"
#include "powder/random_direction.h"
#include "sample/simulate.h"

#include "brute_force.h"
#include "parsed_config.h"

namespace {

using namespace pairspec;

// The average over r's directions of the fixed geometry's spectrum: nt
// Gauss-Legendre nodes of cos(theta) on [0, 1] times np azimuths.
std::vector<double> dense_average(Config c, int nt, int np) {
    const double r0 = norm(c.r_angstrom);
    c.r_direction = RDirection::fixed;
    std::vector<double> sum;
    for (const auto &[z, wz] : gauss_legendre_unit(nt))
        for (int j = 0; j < np; ++j) {
            const double phi = 2 * kPi * (j + 0.5) / np, s = std::sqrt(1 - z * z);
            c.r_angstrom = {r0 * s * std::cos(phi), r0 * s * std::sin(phi), r0 * z};
            const std::vector<double> y = simulate(c, {4}).intensity;
            if (sum.empty()) sum.assign(y.size(), 0.0);
            for (std::size_t k = 0; k < y.size(); ++k) sum[k] += wz / np * y[k];
        }
    return sum;
}

double peak_of(const std::vector<double> &y) {
    double p = 0;
    for (double v : y) p = std::max(p, std::fabs(v));
    return p;
}

// Pairs without symmetry, unnormalised against the dense average: like
// spins (the AB pattern's mixing in full, the flip-flop's dependence on the
// azimuth where g is anisotropic across the field), unlike spins with a
// tilted frame, and two spins far apart in g (the secular limit, the axes
// of the two spins apart).  Within 0.5% of the dense average's largest value.
struct Case {
    const char *name, *json;
    int nt = 10, np = 30;  // the dense average's nodes in cos(theta) and the azimuth
};
const Case kCases[] = {
    {"like rhombic spins, 12 angstrom",
     R"({"gA": [2.0089, 2.0061, 2.0027], "gB": [2.0089, 2.0061, 2.0027], "r_angstrom": [3.4, 6.9, 9.3], "J_MHz": 3,
         "r_direction": "random", "mw_GHz": 9.5, "linewidth_mT": 0.5, "points": 300, "harmonic": 1})"},
    {"unlike spins, gB tilted, 14 angstrom",
     R"({"gA": [2.0089, 2.0061, 2.0027], "gB": [[2.0085, 0.0012, 0.0006], [0.0012, 2.0058, 0.0009], [0.0006, 0.0009, 2.0030]],
         "r_angstrom": [4.5, 7.9, 10.7], "J_MHz": 5, "r_direction": "random", "mw_GHz": 9.5, "linewidth_mT": 0.4,
         "points": 300, "harmonic": 1})"},
    {"a nitroxide and a spin of g 2.02-2.06, 12 angstrom",
     R"({"gA": [2.0089, 2.0061, 2.0027], "gB": [[2.02, 0.005, 0.0], [0.005, 2.03, 0.01], [0.0, 0.01, 2.06]],
         "r_angstrom": [3.5, 7, 9.1], "r_direction": "random", "mw_GHz": 9.5, "linewidth_mT": 1.0, "points": 300,
         "harmonic": 1})"},
    // Close, with 14N: the splitting spans some 20 linewidths, where the
    // direction rules' finest level was 4% off.
    {"unlike nitroxides with 14N, 8 angstrom",
     R"({"gA": [2.0089, 2.0061, 2.0027], "gB": [2.0061, 2.0027, 2.0089], "nucleiA": ["nitroxide-14N"],
         "nucleiB": ["nitroxide-14N"], "hyperfine": "first-order", "r_angstrom": [2.8, 4.4, 6.07],
         "r_direction": "random", "mw_GHz": 9.5, "linewidth_mT": 0.8, "points": 200, "harmonic": 1})", 24, 8},
    // At 10 angstrom under 0.3 mT lines the splitting is some 12 linewidths;
    // the direction rules, once let in here for their cost, were 5% off.
    {"unlike nitroxides with 14N, 10 angstrom",
     R"({"gA": [2.0089, 2.0061, 2.0027], "gB": [2.0061, 2.0027, 2.0089], "nucleiA": ["nitroxide-14N"],
         "nucleiB": ["nitroxide-14N"], "hyperfine": "first-order", "r_angstrom": [3.45, 5.30, 7.74],
         "r_direction": "random", "mw_GHz": 9.5, "linewidth_mT": 0.3, "field_mT": [326, 352], "points": 400,
         "harmonic": 1})", 24, 16},
};

TEST(RandomDirection, WithinHalfAPercentOfDenseQuadratures) {
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        const Config cfg = parsed(c.json);
        const Spectrum s = simulate(cfg, {4});
        EXPECT_EQ(s.diagnostics.knots, 0u);  // no interpolated grid: the closed form alone
        const std::vector<double> &y = s.intensity;
        const std::vector<double> ref = dense_average(cfg, c.nt, c.np);
        ASSERT_EQ(y.size(), ref.size());
        const double peak = peak_of(ref);
        double worst = 0;
        for (std::size_t k = 0; k < y.size(); ++k) worst = std::max(worst, std::fabs(y[k] - ref[k]));
        std::printf("%s: %.3f%%\n", c.name, 100 * worst / peak);
        EXPECT_LT(worst / peak, 0.005);
    }
}

TEST(RandomDirection, SameBitsOnAnyNumberOfThreads) {
    Config cfg = parsed(kCases[1].json);
    cfg.nucleiA = cfg.nucleiB = {};
    const std::vector<double> one = simulate(cfg, {1}).intensity, three = simulate(cfg, {3}).intensity;
    ASSERT_EQ(one.size(), three.size());
    for (std::size_t k = 0; k < one.size(); ++k) ASSERT_EQ(one[k], three[k]) << k;
}

// kCases[1]'s pair at r = first, first + step, ... (count distances) along
// its own direction: each spectrum and its count of field directions.
struct AlongR {
    std::vector<std::vector<double>> y;
    std::vector<std::size_t> directions;
};
AlongR along_r(double first, double step, int count) {
    Config cfg = parsed(kCases[1].json);
    const double r0 = norm(cfg.r_angstrom);
    const Vector3 u{cfg.r_angstrom[0] / r0, cfg.r_angstrom[1] / r0, cfg.r_angstrom[2] / r0};
    AlongR a;
    for (int i = 0; i < count; ++i) {
        const double r = first + step * i;
        cfg.r_angstrom = {r * u[0], r * u[1], r * u[2]};
        const Spectrum s = simulate(cfg, {4});
        a.y.push_back(s.intensity);
        a.directions.push_back(s.diagnostics.orientations);
    }
    return a;
}

// The second difference in r (its largest over the field, of the first
// spectrum's largest value) within 4 times its median at every distance.
void expect_smooth_in_r(const std::vector<std::vector<double>> &y, double first, double step) {
    const double peak = peak_of(y[0]);
    std::vector<double> second;
    for (std::size_t i = 1; i + 1 < y.size(); ++i) {
        double worst = 0;
        for (std::size_t k = 0; k < y[i].size(); ++k)
            worst = std::max(worst, std::fabs(y[i + 1][k] - 2 * y[i][k] + y[i - 1][k]));
        second.push_back(worst / peak);
    }
    std::vector<double> sorted = second;
    std::sort(sorted.begin(), sorted.end());
    const double median = sorted[sorted.size() / 2];
    for (std::size_t i = 0; i < second.size(); ++i) EXPECT_LT(second[i], 4 * median) << first + step * (i + 1);
}

// Where the direction rules would not pay for their run, the spectrum
// comes from the closed form alone (no knots of the interpolated grid):
// - with a nucleus's manifolds resolved the rules may not take over for
//   their cost, since each of their geometries refines its cells about the
//   resolved lines and they cost tens of times the closed form (two 14N
//   resolved, 20 angstrom, 0.2 mT: the budget for first-order nuclei would
//   let them in, at 20 times the closed form's time here);
// - at the edges of the blend a share that moves the spectrum by a few
//   1e-6 of its peak is not worth its run (two 14N to first order, 13.8
//   angstrom along z, 0.3 mT: the rules' share is 1.4e-5).
TEST(RandomDirection, TheClosedFormAloneWhereTheRulesWouldNotPay) {
    struct Case {
        const char *rest;  // r, the linewidth and the points
        bool resolved;     // a nucleus's manifolds resolved by the automatic choice
    };
    for (const Case &c : {Case{R"("r_angstrom": [6.9022, 10.6059, 15.4879], "linewidth_mT": 0.2, "points": 128)", true},
                          Case{R"("r_angstrom": [0, 0, 13.8], "linewidth_mT": 0.3, "points": 64)", false}}) {
        SCOPED_TRACE(c.rest);
        const Config cfg = parsed(std::string(R"({"gA": [2.0089, 2.0061, 2.0027], "gB": [2.0061, 2.0027, 2.0089],
            "nucleiA": ["nitroxide-14N"], "nucleiB": ["nitroxide-14N"], "r_direction": "random", "mw_GHz": 9.5,
            "field_mT": [322.8, 354.8], )") + c.rest + "}");
        const NuclearTreatments t = choose_treatments(cfg);
        ASSERT_EQ(std::find(t.resolved.begin(), t.resolved.end(), true) != t.resolved.end(), c.resolved);
        EXPECT_EQ(simulate(cfg, {4}).diagnostics.knots, 0u);
    }
}

// Over distances where the rules of x and of the azimuth change level, the
// spectrum moves smoothly: its second difference in r at steps of 0.05
// angstrom stays within a few times its median (a step of the size of the
// difference between two rules would stand far out).
TEST(RandomDirection, ContinuousInTheDistance) { expect_smooth_in_r(along_r(13.0, 0.05, 81).y, 13.0, 0.05); }

// Where the grid the pair's measured error asks for passes from one whole
// number of rings to the next (13-14 angstrom here), the two grids are
// blended: at steps of 0.01 angstrom the second difference stays within a
// few times its median, where a switch from one grid to the other would
// stand out some ten times.  The grid must change on the way (its field
// directions counted), or the test says nothing.
TEST(RandomDirection, ContinuousWhereTheGridChanges) {
    const AlongR a = along_r(13.2, 0.01, 61);
    ASSERT_NE(*std::min_element(a.directions.begin(), a.directions.end()),
              *std::max_element(a.directions.begin(), a.directions.end()));
    expect_smooth_in_r(a.y, 13.2, 0.01);
}

// One node of the closed form against the pair's exact levels: along a
// field direction n and a direction u of r, each of the four lines' fields
// from ab_lines against the root of the same transition's gap in the
// eigenvalues of the whole 4 x 4 Hamiltonian (Eigen's solver, the levels
// sorted from the top: 0 -> 1, 0 -> 2, 1 -> 3, 2 -> 3), found by bisection.
// What the second order leaves out is of the order |T|^3 / (g muB B)^2:
// under 1e-4 G for unlike rhombic spins at 12 angstrom, X band (0.3e-4
// of a 0.3 mT line), here asked within 3e-4 G.
double exact_line_field(const SpinSystem &s, const Vector3 &n, int line, double hv, double B0) {
    const int upper[4] = {0, 0, 1, 2}, lower[4] = {1, 2, 3, 3};
    const Matrix4 Z = s.zeeman_per_gauss(n);
    auto gap = [&](double B) {
        const Eigen::SelfAdjointEigenSolver<Eigen::Matrix4cd> e(s.field_free() + B * Z, Eigen::EigenvaluesOnly);
        const Eigen::Vector4d E = e.eigenvalues().reverse();  // from the top
        return E[upper[line]] - E[lower[line]] - hv;
    };
    double a = B0 - 30, b = B0 + 30;  // a bracket of 3 mT about the closed form's field
    if (!(gap(a) * gap(b) < 0)) return 0;
    for (int it = 0; it < 80; ++it) {
        const double m = 0.5 * (a + b);
        (gap(a) * gap(m) <= 0 ? b : a) = m;
    }
    return 0.5 * (a + b);
}

TEST(RandomDirection, AnABNodeMatchesTheExactLevels) {
    Config c = parsed(R"({"gA": [2.0089, 2.0061, 2.0027], "gB": [2.0095, 2.0058, 2.0023], "r_angstrom": [4.3, 6.8, 8.6],
        "J_MHz": 3, "mw_GHz": 9.5, "linewidth_mT": 0.3})");
    const double hv = c.mw_GHz * kGHzToWavenumber, r0 = norm(c.r_angstrom);
    const ab::Couplings C = ab::couplings(c);
    const SpinSystem pair(c);
    const ab::Spins spins = ab::spins_of(pair);
    for (const Vector3 &n : {Vector3{0.3, 0.5, std::sqrt(0.66)}, Vector3{0.8, -0.1, std::sqrt(0.35)}})
        for (const Eigen::Vector3d &u : {Eigen::Vector3d(0.2, 0.6, 0.7746), Eigen::Vector3d(-0.7, 0.1, 0.7071)}) {
            ab::Direction d;
            d.n = n;
            d.hv = hv;
            d.temperature_kT = 0;
            ab::one_spins(pair, spins, n, hv, d.A, d.B);
            ab::quantise(d, spins);
            const Eigen::Vector3d un = u.normalized();
            const auto w = ab::dyad_weights(un);
            Eigen::Matrix3d T = Eigen::Matrix3d::Zero();
            for (int m = 0; m < ab::kDyads; ++m) T += w[m] * C.at[m];
            const auto lines = ab::ab_lines(d, ab::in_product_basis(T, d.lA, d.sA, d.lB, d.sB), 1.0, true);
            Config along = c;
            along.r_angstrom = {r0 * un[0], r0 * un[1], r0 * un[2]};
            const SpinSystem exact(along);
            for (int k = 0; k < 4; ++k) {
                ASSERT_GT(lines[k].B, 0) << k;
                EXPECT_NEAR(lines[k].B, exact_line_field(exact, n, k, hv, lines[k].B), 1e-3) << "line " << k;
            }
        }
}

// Isotropic spins: the field's direction relative to r is all there is, so
// a random direction of r is one integral over x = cos(angle between the
// field and r).  Made here from the pair's exact levels (r along z, the
// field at x in the xz plane, Eigen's solver): each transition's resonance
// fields bracketed on a scan of the field window and refined by bisection,
// its intensity the moment's part perpendicular to the field over the
// gap's slope, a Gaussian line's derivative added at each, on nx
// Gauss-Legendre nodes of x.  Nothing of the closed form is shared but the
// Hamiltonian.
std::vector<double> isotropic_reference(Config c, const std::vector<double> &field_mT, int nx) {
    const double r0 = norm(c.r_angstrom);
    c.r_direction = RDirection::fixed;
    c.r_angstrom = {0, 0, r0};
    const SpinSystem pair(c);
    const double hv = c.mw_GHz * kGHzToWavenumber, lw = c.line_fwhm_mT();
    const double lo = 10 * (field_mT.front() - 3 * lw), hi = 10 * (field_mT.back() + 3 * lw);  // gauss
    std::vector<double> y(field_mT.size(), 0.0);
    for (const auto &[x, wx] : gauss_legendre_unit(nx)) {
        const Vector3 n{std::sqrt(1 - x * x), 0, x};
        const Matrix4 Z = pair.zeeman_per_gauss(n);
        auto solve = [&](double B) {
            return Eigen::SelfAdjointEigenSolver<Eigen::Matrix4cd>(pair.field_free() + B * Z);
        };
        auto gap = [&](double B, int i, int j) {
            const Eigen::Vector4d E = solve(B).eigenvalues();
            return E[j] - E[i] - hv;
        };
        const int scan = 400;
        std::vector<Eigen::Vector4d> levels(scan + 1);
        for (int k = 0; k <= scan; ++k) levels[k] = solve(lo + (hi - lo) * k / scan).eigenvalues();
        for (int i = 0; i < 4; ++i)
            for (int j = i + 1; j < 4; ++j)
                for (int k = 0; k < scan; ++k) {
                    if (!((levels[k][j] - levels[k][i] - hv) * (levels[k + 1][j] - levels[k + 1][i] - hv) < 0)) continue;
                    double a = lo + (hi - lo) * k / scan, b = lo + (hi - lo) * (k + 1) / scan;
                    for (int it = 0; it < 50; ++it) {
                        const double m = 0.5 * (a + b);
                        (gap(a, i, j) * gap(m, i, j) <= 0 ? b : a) = m;
                    }
                    const double B = 0.5 * (a + b), h = 1e-3;
                    const auto e = solve(B);
                    const Eigen::Vector4cd vi = e.eigenvectors().col(i), vj = e.eigenvectors().col(j);
                    double all = 0;
                    std::complex<double> mn = 0;
                    for (int q = 0; q < 3; ++q) {
                        const std::complex<double> m = vi.dot(pair.moment()[q] * vj);
                        all += std::norm(m);
                        mn += n[q] * m;
                    }
                    const double slope = std::fabs(gap(B + h, i, j) - gap(B - h, i, j)) / (2 * h);
                    const double mass = wx * (all - std::norm(mn)) / slope, B_mT = B / 10;
                    for (std::size_t p = 0; p < field_mT.size(); ++p) {
                        const double t = field_mT[p] - B_mT;
                        y[p] -= mass * t * std::exp(-4 * std::log(2.0) * t * t / (lw * lw));
                    }
                }
    }
    return y;
}

// The x quadrature where it has the most to do: lines of 0.05 mT whose
// dipolar splitting spans some 50 of them, like spins (the Pake pattern,
// its horns at x = 0) and unlike spins 1.3 mT apart at a similar coupling
// (the AB pattern's mixing changing along x, its lines' intensities
// swapping where the secular coupling changes sign).  The g values carry
// an anisotropy of 1e-7, too small to move a line by 1e-4 of its width,
// that takes the run off the shortcut of isotropic tensors and into the
// closed form.
TEST(RandomDirection, IsotropicSpinsAgainstExactLevelsAlongX) {
    const char *cases[] = {
        R"({"gA": [2.0055, 2.0055, 2.0055001], "gB": [2.0055, 2.0055001, 2.0055], "r_angstrom": [4.1, 6.3, 9.3],
            "J_MHz": 0, "r_direction": "random", "mw_GHz": 9.5, "linewidth_mT": 0.05, "field_mT": [335.0, 342.0],
            "points": 2800, "harmonic": 1})",
        R"({"gA": [2.0023, 2.0023, 2.0023001], "gB": [2.0100, 2.0100001, 2.0100], "r_angstrom": [4.1, 6.3, 9.3],
            "J_MHz": 6, "r_direction": "random", "mw_GHz": 9.5, "linewidth_mT": 0.05, "field_mT": [333.5, 341.5],
            "points": 3200, "harmonic": 1})",
    };
    for (const char *json : cases) {
        const Config cfg = parsed(json);
        const Spectrum s = simulate(cfg, {4});
        EXPECT_EQ(s.diagnostics.knots, 0u);  // the closed form alone
        const std::vector<double> ref = normalised(isotropic_reference(cfg, s.field_mT, 3000));
        const std::vector<double> y = normalised(s.intensity);
        double worst = 0;
        for (std::size_t k = 0; k < y.size(); ++k) worst = std::max(worst, std::fabs(y[k] - ref[k]));
        std::printf("%.3f%%\n", 100 * worst);
        EXPECT_LT(worst, 0.002);
    }
}

// The cells keep each spin's mean field: on a coarse grid (16 rings) the
// density's mean field, far apart (100 angstrom, where the coupling moves
// no line's mean), against the mean over 400000 equal-area field
// directions of the fixed geometry, each line a point.  The centre's field
// alone would put every cell's mass off its mean by the curvature there,
// all the same way near the powder's edges.
TEST(RandomDirection, CellsOfACoarseGridKeepTheMeanField) {
    for (const char *json :
         {R"({"gA": [2.0089, 2.0061, 2.0027], "gB": [2.0089, 2.0061, 2.0027], "r_angstrom": [34, 52, 78.5],
              "mw_GHz": 9.5, "linewidth_mT": 0.3, "field_mT": [334, 342]})",
          R"({"gA": [2.0089, 2.0061, 2.0027], "gB": [[2.0085, 0.0012, 0.0006], [0.0012, 2.0058, 0.0009], [0.0006, 0.0009, 2.0030]],
              "r_angstrom": [34, 52, 78.5], "mw_GHz": 34, "linewidth_mT": 0.5})"}) {
        Config c = parse_config(json);
        complete_field_range(c);
        const SpinSystem system(c);
        const Bins bins{c.field_min_mT - 5, 0.01, static_cast<int>((c.field_max_mT - c.field_min_mT + 10) / 0.01)};
        c.r_direction = RDirection::random;
        const PowderResult coarse = random_direction_average(c, {{&system, 1.0}}, bins, c.line_fwhm_mT(), 4, nullptr, 16);
        double mass = 0, moment = 0;
        for (int k = 0; k < bins.count; ++k) {
            mass += coarse.mass[k];
            moment += coarse.mass[k] * (bins.first_mT + k * bins.step_mT) + coarse.first[k];
        }
        Config sampled = c;
        sampled.r_direction = RDirection::fixed;
        sampled.orientations = 400000;
        const StickSpectrum s = simulate_sticks(sampled, {8});
        double mass_s = 0, moment_s = 0;
        for (std::size_t i = 0; i < s.mass.size(); ++i) {
            mass_s += s.mass[i];
            moment_s += s.mass[i] * (s.first_mT + i * s.step_mT) + s.first[i];
        }
        EXPECT_NEAR(moment / mass, moment_s / mass_s, 2e-5) << json;
    }
}

}  // namespace
