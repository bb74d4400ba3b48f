// pairspec against the limits with analytic answers.  Peak positions come
// from the absorption spectrum (harmonic 0), with narrow lines.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "brute_force.h"
#include "config/config.h"
#include "config_json.h"
#include "config/constants.h"
#include "powder/field_range.h"
#include "spin/intensity.h"
#include "powder/powder_grid.h"
#include "lines/resonances.h"
#include "sample/simulate.h"
#include "spin/spin_system.h"

namespace {

using pairspec::Config;
using pairspec::kBohrWavenumberPerGauss;
using pairspec::kDipolarConstant;
using pairspec::kGHzToWavenumber;
using pairspec::max_difference;
using pairspec::brute_force;

// Resonance field (mT) of a free spin with g.
double free_line_mT(double g, double GHz) { return GHz * kGHzToWavenumber / (g * kBohrWavenumberPerGauss) / 10.0; }

// The dipolar coupling d = K gA gB / r^3 (cm^-1) as a field for g (mT).
double dipolar_mT(double gA, double gB, double r, double g) {
    return kDipolarConstant * gA * gB / (r * r * r) / (g * kBohrWavenumberPerGauss) / 10.0;
}

Config pair(double gA, double gB, double r, double J_MHz = 0) {
    Config c;
    c.gA = {gA, gA, gA};
    c.gB = {{{gB, 0, 0}, {0, gB, 0}, {0, 0, gB}}};
    c.r_angstrom = {0, 0, r};
    c.J_MHz = J_MHz;
    c.harmonic = 0;
    c.linewidth_mT = 0.08;
    c.points = 4096;
    return c;
}

// The horns of a broadened Pake pattern peak slightly inside their
// singular fields, by a fraction of the linewidth (0.08 mT here).
constexpr double kHornTolerance_mT = 0.05;

// Local maxima above a fraction of the largest value (the spectra are
// normalised to 1) that stand out by 1e-4 from the lowest values on both
// sides before the spectrum rises above them again: a flat valley's
// ripple of rounding and interpolation (1e-7 here) is no peak.
std::vector<double> peaks(const pairspec::Spectrum &s, double fraction = 0.3) {
    std::vector<double> out;
    const std::vector<double> &y = s.intensity;
    const size_t n = y.size();
    for (size_t k = 1; k + 1 < n; ++k) {
        if (!(y[k] > fraction && y[k] >= y[k - 1] && y[k] > y[k + 1])) continue;
        double left = y[k], right = y[k];
        for (size_t i = k; i-- > 0 && y[i] <= y[k];) left = std::min(left, y[i]);
        for (size_t i = k + 1; i < n && y[i] <= y[k]; ++i) right = std::min(right, y[i]);
        if (y[k] - std::max(left, right) > 1e-4) out.push_back(s.field_mT[k]);
    }
    return out;
}

pairspec::Spectrum normalised(pairspec::Spectrum s) {
    s.intensity = pairspec::normalised(s.intensity);
    return s;
}

pairspec::Spectrum run(Config c) {
    pairspec::validate(c);
    pairspec::complete_field_range(c);
    return normalised(pairspec::simulate(c, {4}));
}

void expect_peaks(const std::vector<double> &got, std::vector<double> want, double tolerance_mT) {
    ASSERT_EQ(got.size(), want.size()) << "peaks found: " << testing::PrintToString(got);
    for (size_t k = 0; k < want.size(); ++k) EXPECT_NEAR(got[k], want[k], tolerance_mT) << "peak " << k;
}

TEST(Pairspec, DistantSpinsGiveOneLineEach) {
    const auto s = run(pair(2.0, 2.05, 300));
    expect_peaks(peaks(s), {free_line_mT(2.05, 9.5), free_line_mT(2.0, 9.5)}, 0.01);
}

// Weakly coupled unlike spins: each line splits into a Pake doublet whose
// horns (field perpendicular to r) lie at +-d/2.
TEST(Pairspec, PakeDoubletOfUnlikeSpins) {
    const double gA = 2.0, gB = 2.05, r = 12;
    const auto s = run(pair(gA, gB, r));
    const double a = free_line_mT(gA, 9.5), b = free_line_mT(gB, 9.5);
    const double ha = 0.5 * dipolar_mT(gA, gB, r, gA), hb = 0.5 * dipolar_mT(gA, gB, r, gB);
    expect_peaks(peaks(s, 0.2), {b - hb, b + hb, a - ha, a + ha}, kHornTolerance_mT);
}

// Like spins: the flip-flop term makes the horns 3/2 times farther apart.
TEST(Pairspec, PakeDoubletOfLikeSpinsIsThreeHalvesWider) {
    const double g = 2.0034, r = 12;
    const auto s = run(pair(g, g, r));
    const double c = free_line_mT(g, 9.5), h = 0.75 * dipolar_mT(g, g, r, g);
    expect_peaks(peaks(s), {c - h, c + h}, kHornTolerance_mT);
}

// Exchange far above the Zeeman difference: one triplet at the mean g,
// with the like-spin splitting.
TEST(Pairspec, StrongExchangeGivesATripletAtTheMeanG) {
    const double gA = 2.00, gB = 2.02, r = 12;
    const auto s = run(pair(gA, gB, r, 30000));
    const double g = 0.5 * (gA + gB), c = free_line_mT(g, 9.5), h = 0.75 * dipolar_mT(gA, gB, r, g);
    expect_peaks(peaks(s), {c - h, c + h}, kHornTolerance_mT);
}

// For weakly coupled unlike spins the libraries' per-spin intensities and
// the host's coherent ones agree, within the state mixing of the coupling.
TEST(Pairspec, PerSpinAndCoherentAgreeForWeakCouplingOfUnlikeSpins) {
    for (pairspec::Mode mode : {pairspec::Mode::perpendicular, pairspec::Mode::parallel}) {
        Config c = pair(2.0, 2.1, 20);
        c.gA = {2.0, 2.01, 1.99};
        c.r_angstrom = {8, 6, 17.3};
        c.mode = mode;
        c.orientations = 3000;
        c.linewidth_mT = 0.2;
        Config p = c;
        p.intensity = pairspec::Intensity::per_spin;
        EXPECT_LT(max_difference(run(c), run(p)), 0.02) << (mode == pairspec::Mode::parallel ? "parallel" : "perpendicular");
    }
}

// Like spins: the singlet-triplet transitions that the per-spin sum would
// give intensity have none in the coherent moment.
TEST(Pairspec, CoherentLikeSpinsHaveNoSingletTripletIntensity) {
    Config c = pair(2.0034, 2.0034, 15, 300);
    c.field_min_mT = 300;
    c.field_max_mT = 380;
    c.orientations = 200;
    const double hv = c.mw_GHz * kGHzToWavenumber;
    const pairspec::SpinSystem system(c);
    for (const auto &o : pairspec::hemisphere_grid(c.orientations)) {
        const pairspec::OrientedHamiltonian H(system, o.n);
        pairspec::SearchWorkspace ws(96);
        pairspec::Resonance res[64];
        const int n = pairspec::find_resonances(H, hv, 3000, 3800, ws, res, 64).found;
        Eigen::SelfAdjointEigenSolver<Eigen::Matrix4cd> es;
        for (int k = 0; k < n; ++k) {
            es.compute(H.at(res[k].field_G));
            const Eigen::Matrix4cd V = es.eigenvectors();
            // The singlet: the state with the least total spin.
            double spin2[4];
            for (int s = 0; s < 4; ++s) {
                Eigen::Matrix4cd S2 = Eigen::Matrix4cd::Zero();
                for (int j = 0; j < 3; ++j) {
                    const Eigen::Matrix4cd Sj = pairspec::spin_A()[j] + pairspec::spin_B()[j];
                    S2 += Sj * Sj;
                }
                spin2[s] = (V.col(s).adjoint() * S2 * V.col(s))(0, 0).real();
            }
            const bool singlet_involved = spin2[res[k].lower] < 1.0 || spin2[res[k].upper] < 1.0;
            const double I = pairspec::transition_intensity(system, o.n, V, res[k].lower, res[k].upper);
            if (singlet_involved) EXPECT_LT(I, 1e-3);
        }
    }
}

// The default interpolated powder grid against an independent method: a
// point-sampled grid of 100000 directions, on the default pair.
TEST(Pairspec, DefaultPowderGridAgreesWithDenseSampling) {
    Config c;
    pairspec::complete_field_range(c);
    Config d = c;
    d.orientations = 100000;
    const double miss = max_difference(pairspec::simulate(c, {4}), pairspec::simulate(d, {4}));
    std::printf("default grid against dense sampling: %.2e\n", miss);
    EXPECT_LT(miss, 0.005);
}

// Through level crossings and anticrossings: close unlike spins with an
// exchange that brings a singlet-triplet crossing into a sweep from near
// zero field, where transitions also loop (touch h nu and turn back).  The
// brute-force host (an eigen-decomposition at every field point, lines a
// third in energy, the rest in field) finds whatever the resonance search might
// miss: both on the same point-sampled grid of directions.  The default
// interpolated powder average against the point-sampled one on 200000
// directions, in both modes (interpolation and refinement through the
// crossings).
TEST(Pairspec, AgreesWithBruteForceThroughLevelCrossings) {
    Config c = pair(2.0, 2.05, 5, 3000);
    c.r_angstrom = {0, 3, 4};
    c.field_min_mT = 5;
    c.field_max_mT = 600;
    c.points = 4096;
    c.linewidth_mT = 1.0;
    c.harmonic = 1;
    for (pairspec::Intensity intensity : {pairspec::Intensity::coherent, pairspec::Intensity::per_spin}) {
        // Fine field points, so that neither host's sampling of its lines
        // (bins here, central differences there) shows at this tolerance.
        Config sampled = c;
        sampled.orientations = 300;
        sampled.points = 32768;
        sampled.intensity = intensity;
        EXPECT_LT(max_difference(pairspec::simulate(sampled, {4}), brute_force(sampled, 4, 0.3)), 0.01)
            << (intensity == pairspec::Intensity::coherent ? "coherent" : "per-spin");
    }
    for (pairspec::Mode mode : {pairspec::Mode::perpendicular, pairspec::Mode::parallel}) {
        Config interpolated = c, dense = c;
        interpolated.mode = dense.mode = mode;
        dense.orientations = 200000;
        EXPECT_LT(max_difference(pairspec::simulate(interpolated, {4}), pairspec::simulate(dense, {4})), 0.01)
            << (mode == pairspec::Mode::parallel ? "parallel" : "perpendicular");
    }
}

// A level crossing in parallel mode, where the lines' intensity comes from
// the mixing of the levels alone and changes by orders of magnitude across
// a few degrees: a g = 2.0023 radical 6 angstrom from an axial g = 2.05,
// 2.25 centre with a ferromagnetic exchange, lines of 0.3 mT.  The default
// interpolated average against the point-sampled one on 200000
// directions.
TEST(Pairspec, ParallelModeCrossingAgreesWithDenseSampling) {
    Config c = pair(2.0023, 2.05, 6, -3000);
    c.gB[2][2] = 2.25;
    c.field_min_mT = 5;
    c.field_max_mT = 700;
    c.linewidth_mT = 0.3;
    c.harmonic = 1;
    c.points = 2048;
    c.mode = pairspec::Mode::parallel;
    Config dense = c;
    dense.orientations = 200000;
    const double miss = max_difference(pairspec::simulate(c, {4}), pairspec::simulate(dense, {4}));
    std::printf("parallel mode at a crossing against dense sampling: %.2e\n", miss);
    EXPECT_LT(miss, 0.005);
}

TEST(Pairspec, GridWeightsSumToOneOverTheHemisphere) {
    double sum = 0, z = 0;
    const auto grid = pairspec::hemisphere_grid(1000);
    for (const auto &o : grid) {
        sum += o.weight;
        z += o.weight * o.n[2];
        EXPECT_NEAR(o.n[0] * o.n[0] + o.n[1] * o.n[1] + o.n[2] * o.n[2], 1.0, 1e-14);
        EXPECT_GE(o.n[2], 0.0);
    }
    EXPECT_NEAR(sum, 1.0, 1e-12);
    EXPECT_NEAR(z, 0.5, 1e-3);  // mean of cos(theta) over the hemisphere
}

}  // namespace
