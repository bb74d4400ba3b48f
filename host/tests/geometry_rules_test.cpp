// The average over r's direction and distance (geometries.h) on densities
// made here as closed forms of r, against dense quadratures of the same
// closed forms, on a pair without symmetry (both g-tensors rhombic, B's
// frame tilted), so that the direction rules' general branch (no mirror
// planes) is the one taken.  What is tested is the rules and their
// acceptance, not a spectrum: each "geometry" is a Gaussian bump on a
// field axis whose centre and height follow r as a dipolar splitting
// would, smooth but of high degree in the direction.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "config_json.h"
#include "config/constants.h"
#include "powder/field_range.h"
#include "powder/geometries.h"
#include "sample/simulate.h"

namespace {

using namespace pairspec;

constexpr int kBins = 400;

// The density of one geometry r: on x in [-1, 1], a bump of width w at
// c = s P2-like in the direction (r.a)(r.b) + (r.e)^2 / 2, times a weight
// 1 + (r.e)^2 / 4, and the distance's cube scaling the centre as a
// dipolar coupling does.  Even in r (r and -r alike) and of no symmetry
// about any plane.
PowderResult bump(const Vector3 &r, double w) {
    const double n = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
    const double u[3] = {r[0] / n, r[1] / n, r[2] / n};
    const double a[3] = {0.8, 0.5, 0.33}, b[3] = {-0.3, 0.7, 0.65}, e[3] = {0.2, -0.45, 0.87};
    double ua = 0, ub = 0, ue = 0;
    for (int i = 0; i < 3; ++i) ua += u[i] * a[i], ub += u[i] * b[i], ue += u[i] * e[i];
    const double scale = std::pow(20.0 / n, 3);
    const double c = 0.6 * scale * (ua * ub + 0.5 * ue * ue), height = 1 + 0.25 * ue * ue;
    PowderResult p;
    p.mass.resize(kBins);
    for (int k = 0; k < kBins; ++k) {
        const double x = -1 + 2.0 * (k + 0.5) / kBins, t = (x - c) / w;
        p.mass[k] = height * std::exp(-t * t);
    }
    p.first = p.second = std::vector<double>(kBins, 0.0);
    return p;
}

double difference(const PowderResult &a, const PowderResult &b) {
    double peak = 0, worst = 0;
    for (int k = 0; k < kBins; ++k) {
        peak = std::max({peak, std::fabs(a.mass[k]), std::fabs(b.mass[k])});
        worst = std::max(worst, std::fabs(a.mass[k] - b.mass[k]));
    }
    return worst / peak;
}

Config general_pair(const std::string &geometry) {
    Config c = parse_config(R"({"gA": [2.02, 2.06, 2.11], "gB": [[2.0089, 0.0015, 0.001], [0.0015, 2.0061, 0.0008],
                                [0.001, 0.0008, 2.0027]], "r_angstrom": [0, 0, 20], "linewidth_mT": 0.3, )" + geometry + "}");
    complete_field_range(c);
    return c;
}

// A random direction of r: for bumps of three widths (from one the degree-7
// rule takes to one that needs the last rule), within 0.5% of the midpoint
// rule on 400 x 800 directions of the hemisphere.  The general branch on a
// single direction is tens of percent off; the degree-11 rule taken where
// its difference from degree 7 is ten times its threshold, a few percent.
TEST(GeometryRules, RandomDirectionAgreesWithADenseQuadrature) {
    const Config c = general_pair(R"("r_direction": "random")");
    for (double w : {0.3, 0.2, 0.17}) {
        PowderResult truth;
        truth.mass.assign(kBins, 0.0);
        const int nt = 200, np = 400;
        for (int i = 0; i < nt; ++i)
            for (int j = 0; j < np; ++j) {
                const double z = (i + 0.5) / nt, s = std::sqrt(1 - z * z), phi = 2 * kPi * (j + 0.5) / np;
                const PowderResult p = bump({20 * s * std::cos(phi), 20 * s * std::sin(phi), 20 * z}, w);
                for (int k = 0; k < kBins; ++k) truth.mass[k] += p.mass[k] / (nt * np);
            }
        GeometryChoice choice;
        const PowderResult average =
            average_geometries(c, [&](const Vector3 &r, bool) { return bump(r, w); }, difference, {}, &choice);
        const double miss = difference(average, truth);
        RecordProperty("width_" + std::to_string(w), std::to_string(miss) + " level " + std::to_string(choice.direction_level));
        EXPECT_LT(miss, 0.005) << "width " << w << ", rule " << choice.direction_level;
    }
}

// A distance spread with a coarse powder grid that errs: coarse densities
// carry a fixed error shape (the same at every distance, as a grid's error
// nearly is across a spread), faint ones another.  The nodes off the middle
// one take the coarse grid corrected by the middle node's own fine-coarse
// difference, so the error cancels and the average stays within 0.5% of the
// trapezoidal rule in r over r0 +- 6 sigma at sigma/10 on the fine bumps;
// uncorrected, the coarse error (5% of the peak) would weigh in at the
// outer nodes' share (about 0.8).
TEST(GeometryRules, DistanceSpreadCorrectsTheCoarseGrid) {
    const Config c = general_pair(R"("r_sigma_angstrom": 2)");
    auto erring = [](const Vector3 &r, double w, int coarseness) {
        PowderResult p = bump(r, w);
        for (int k = 0; k < kBins; ++k) {
            const double x = -1 + 2.0 * (k + 0.5) / kBins;
            if (coarseness >= 1) p.mass[k] += 0.05 * std::exp(-std::pow((x - 0.3) / 0.05, 2));
            if (coarseness == 2) p.mass[k] -= 0.2 * std::exp(-std::pow((x + 0.4) / 0.05, 2));
        }
        return p;
    };
    for (double w : {0.3, 0.15}) {
        PowderResult truth;
        truth.mass.assign(kBins, 0.0);
        double total = 0;
        for (int i = -60; i <= 60; ++i) {
            const double x = i / 10.0, g = std::exp(-0.5 * x * x) * (std::abs(i) == 60 ? 0.5 : 1.0);
            const PowderResult p = bump({0, 0, 20 + 2 * x}, w);
            for (int k = 0; k < kBins; ++k) truth.mass[k] += g * p.mass[k];
            total += g;
        }
        for (double &v : truth.mass) v /= total;
        GeometryChoice choice;
        const PowderResult average = average_geometries(
            c, [&](const Vector3 &r, int coarseness) { return erring(r, w, coarseness); }, difference, {}, &choice);
        const double miss = difference(average, truth);
        RecordProperty("width_" + std::to_string(w), std::to_string(miss) + " level " + std::to_string(choice.distance_level));
        std::printf("width %.2f: %.2e, distance rule %zu, %zu geometries\n", w, miss, choice.distance_level, choice.geometries);
        EXPECT_LT(miss, 0.005) << "width " << w << ", rule " << choice.distance_level;
    }
}

// The same on spectra: a nitroxide biradical (rhombic g, 20 angstrom along
// (0, 0.6, 0.8), 0.3 mT lines) on the grid the program chooses, so that
// the corrected coarse nodes are taken, is continuous in the spread through
// the spreads where the rules blend (3 nodes to 9 near 1.1-1.6 angstrom,
// 9 to the trapezoidal rule near 2.3): second differences over sigma =
// 0.8, 0.9, ..., 2.8 stay at the size of those of the uncorrected nodes
// (under 2e-3 of the peak).
TEST(GeometryRules, CorrectedSpreadIsContinuousInSigma) {
    std::vector<std::vector<double>> spectra;
    for (int k = 0; k <= 20; ++k) {
        Config c = parse_config(R"({"gA": [2.0089, 2.0061, 2.0027], "gB": [2.0089, 2.0061, 2.0027], "r_angstrom": [0, 12, 16],
                                    "J_MHz": 5, "field_mT": [334, 342], "points": 400, "linewidth_mT": 0.3})");
        c.r_sigma_angstrom = 0.8 + 0.1 * k;
        std::vector<double> v = simulate(c, {4}).intensity;
        double peak = 0;
        for (double x : v) peak = std::max(peak, std::fabs(x));
        for (double &x : v) x /= peak;
        spectra.push_back(v);
    }
    double worst = 0;
    for (std::size_t k = 1; k + 1 < spectra.size(); ++k)
        for (std::size_t i = 0; i < spectra[k].size(); ++i)
            worst = std::max(worst, std::fabs(spectra[k + 1][i] - 2 * spectra[k][i] + spectra[k - 1][i]));
    std::printf("largest second difference over sigma: %.2e\n", worst);
    EXPECT_LT(worst, 2e-3);
}

}  // namespace
