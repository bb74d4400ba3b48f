// The powder average with default settings against the same average on a
// grid four times as fine in each angle, on pairs chosen to be hard; the
// same bits for any thread count; the automatic field range of a rotated
// tensor; lines narrower than the field step.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "brute_force.h"
#include "config_json.h"
#include "config/constants.h"
#include "powder/field_range.h"
#include "sample/simulate.h"

namespace {

using namespace pairspec;

struct HardPair {
    const char *name, *json;
};

class DefaultGridConverges : public testing::TestWithParam<HardPair> {};

TEST_P(DefaultGridConverges, WithinHalfAPercentOfAGridFourTimesFiner) {
    Config c = parse_config(GetParam().json);
    complete_field_range(c);
    Config fine = c;
    fine.knots = 40;
    EXPECT_LT(max_difference(simulate(c, {4}), simulate(fine, {8})), 0.005);
}

INSTANTIATE_TEST_SUITE_P(
    HardPairs, DefaultGridConverges,
    testing::Values(
        HardPair{"CuRadical", R"({"gA": [2.05, 2.05, 2.25], "gB": [2.0023, 2.0023, 2.0023], "r_angstrom": [4, 0, 6],
                                  "field_mT": [290, 350], "points": 4096, "linewidth_mT": 0.5})"},
        HardPair{"RhombicTiltedRotatedB", R"({"gA": [2.05, 2.1, 2.3], "gB": [[2.0, 0.1, 0], [0.1, 2.05, 0.05], [0, 0.05, 2.2]],
                                             "r_angstrom": [3, -4, 6], "J_MHz": -500, "linewidth_mT": 0.3})"},
        HardPair{"CrossingsInTheSweep", R"({"gA": [2.0, 2.0, 2.0], "gB": [2.05, 2.05, 2.05], "r_angstrom": [0, 3, 4],
                                           "J_MHz": 3000, "field_mT": [5, 600], "linewidth_mT": 1.0})"},
        HardPair{"ParallelMode", R"({"gA": [2.0, 2.0, 2.0], "gB": [2.05, 2.05, 2.05], "r_angstrom": [0, 3, 4],
                                    "J_MHz": 3000, "field_mT": [5, 600], "linewidth_mT": 1.0, "mode": "parallel"})"},
        HardPair{"NarrowLinesCuLike", R"({"gA": [2.02, 2.1, 2.4], "gB": [2.0023, 2.0023, 2.0023], "r_angstrom": [5, 3, 7],
                                         "field_mT": [280, 330], "linewidth_mT": 0.05})"},
        HardPair{"LikeSpinBiradical", R"({"gA": [2.0089, 2.0061, 2.0027], "gB": [2.0089, 2.0061, 2.0027],
                                         "r_angstrom": [0, 10, 14], "J_MHz": 10, "field_mT": [334, 342]})"}),
    [](const testing::TestParamInfo<HardPair> &info) { return std::string(info.param.name); });

TEST(Powder, SameBitsForAnyThreadCount) {
    for (int orientations : {0, 3000}) {
        Config c = parse_config(R"({"gA": [2.05, 2.1, 2.3], "gB": [2.0, 2.0, 2.0], "r_angstrom": [3, -4, 6]})");
        c.orientations = orientations;
        complete_field_range(c);
        const Spectrum one = simulate(c, {1});
        for (int threads : {2, 7}) EXPECT_EQ(one.intensity, simulate(c, {threads}).intensity) << threads << " threads";
    }
}

// gB with principal values 2.0, 2.0, 2.3, rotated: the range must reach
// the g = 2.3 line (295 mT at 9.5 GHz), which the tensor's diagonal hides.
TEST(FieldRange, FromThePrincipalValuesOfARotatedTensor) {
    const double c = std::cos(0.7), s = std::sin(0.7), d[3] = {2.0, 2.0, 2.3};
    Config cfg;
    // R diag(d) R^T with R a rotation about x by 0.7 rad.
    const double R[3][3] = {{1, 0, 0}, {0, c, -s}, {0, s, c}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            cfg.gB[i][j] = 0;
            for (int k = 0; k < 3; ++k) cfg.gB[i][j] += R[i][k] * d[k] * R[j][k];
        }
    cfg.gA = {2.0, 2.0, 2.0};
    const Vector3 principal = principal_values_gB(cfg);
    EXPECT_NEAR(principal[2], 2.3, 1e-12);
    const auto range = automatic_field_range_mT(cfg);
    const double g23_mT = 9.5 * kGHzToWavenumber / (2.3 * kBohrWavenumberPerGauss) / 10.0;
    EXPECT_LT(range[0], g23_mT - 1.0);
}

// Lines far narrower than the field step keep their heights: each point
// averages the spectrum over its step.  Two distant isotropic spins,
// g = 2.0 and 2.1, lines of 0.1 mT on a 0-1500 mT sweep of 2048 points:
// the peak heights are in the ratio of the lines' areas, gA/gB.
TEST(Powder, LinesNarrowerThanTheFieldStepKeepTheirHeights) {
    Config c = parse_config(R"({"gA": [2.0, 2.0, 2.0], "gB": [2.1, 2.1, 2.1], "r_angstrom": [0, 0, 500],
                                "field_mT": [0, 1500], "linewidth_mT": 0.1, "harmonic": 0})");
    const Spectrum s = simulate(c, {4});
    double a = 0, b = 0;
    const double line_A = 9.5 * kGHzToWavenumber / (2.0 * kBohrWavenumberPerGauss) / 10.0;
    for (std::size_t k = 0; k < s.intensity.size(); ++k)
        (s.field_mT[k] > line_A - 5 ? a : b) = std::max(s.field_mT[k] > line_A - 5 ? a : b, s.intensity[k]);
    // The two lines fall at different places within their field steps, so
    // each step holds between 64% and 100% of its line.
    EXPECT_GT(a, 0);
    EXPECT_NEAR(b / a, 2.1 / 2.0, 0.4);
}

}  // namespace

// The two steps in sequence are the one-step simulation, and moving every
// line by whole field steps moves the spectrum by as many points.
TEST(TwoSteps, SticksThenBroadeningIsTheSimulation) {
    Config c = parse_config(R"({"gA": [2.05, 2.1, 2.3], "gB": [2.0, 2.0, 2.0], "r_angstrom": [3, -4, 6],
                                "points": 1024, "linewidth_mT": 0.8})");
    complete_field_range(c);
    const Spectrum one = simulate(c, {2});
    const StickSpectrum sticks = simulate_sticks(c, {2});
    const Spectrum two = broaden_sticks(sticks, line_shape_of(c));
    EXPECT_EQ(one.intensity, two.intensity);
    EXPECT_EQ(one.field_mT, two.field_mT);
    const double step = one.field_mT[1] - one.field_mT[0];
    const Spectrum moved = broaden_sticks(sticks, line_shape_of(c), 3 * step);
    double peak = 0, worst = 0;
    for (double v : one.intensity) peak = std::max(peak, std::fabs(v));
    for (std::size_t k = 3; k < one.intensity.size(); ++k)
        worst = std::max(worst, std::fabs(moved.intensity[k] - one.intensity[k - 3]));
    EXPECT_LT(worst, 1e-6 * peak);
}

// The powder density's mean field (each bin's mass at its centre plus its
// first moment) against the mean over 400000 equal-area directions, each
// line a point.  Wide lines leave every cell of a fine grid (accurate
// patches) uncut: its two triangles span its field range, and their mass
// must sit where the patch's own does, for the field's curvature and for
// the weight and the solid angle (sin theta) that change across each
// triangle, and the two triangles of a cell in (theta, phi) differ in
// solid angle.  Leaving out any one of the three moves the mean by 1.6 to
// 4 times as much as is left (0.6 and 0.2 micro-tesla).
TEST(Powder, ProjectionKeepsTheMeanField) {
    struct Case {
        const char *json;
        double tolerance_mT;  // each of the three corrections left out misses by over half as much again
    };
    for (const Case &k : {Case{R"({"gA": [2.02, 2.1, 2.4], "gB": [2.0023, 2.0023, 2.0023], "r_angstrom": [0, 0, 200],
                                   "field_mT": [250, 360], "linewidth_mT": 20, "knots": 48})", 7e-4},
                          Case{R"({"gA": [2.05, 2.05, 2.25], "gB": [2.0089, 2.0061, 2.0027], "r_angstrom": [5, 0, 10],
                                   "field_mT": [270, 350], "linewidth_mT": 8, "knots": 48})", 3e-4}}) {
        Config c = parse_config(k.json);
        auto mean = [](const StickSpectrum &s) {
            double mass = 0, moment = 0;
            for (std::size_t i = 0; i < s.mass.size(); ++i) {
                mass += s.mass[i];
                moment += s.mass[i] * (s.first_mT + i * s.step_mT) + s.first[i];
            }
            return moment / mass;
        };
        Config sampled = c;
        sampled.orientations = 400000;
        EXPECT_NEAR(mean(simulate_sticks(c, {8})), mean(simulate_sticks(sampled, {8})), k.tolerance_mT) << k.json;
    }
}
