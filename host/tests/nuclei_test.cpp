// Nuclear hyperfine couplings, treated to first order as local fields on
// their electrons: against the stick patterns of the high-field limit and
// against the full electron-nuclear brute force.
#include <gtest/gtest.h>
#include <chrono>

#include <algorithm>
#include <cmath>
#include <vector>

#include "brute_force.h"
#include "config_json.h"
#include "config/constants.h"
#include "lines/electron_nuclear.h"
#include "spin/nuclear_manifolds.h"
#include "lines/nuclear_treatment.h"
#include "powder/field_range.h"
#include "sample/simulate.h"

#include "parsed_config.h"

namespace {

using namespace pairspec;

// Heights of the local maxima above 5% of the largest, in field order.
std::vector<std::pair<double, double>> maxima(const Spectrum &s) {
    double top = 0;
    for (double v : s.intensity) top = std::max(top, v);
    std::vector<std::pair<double, double>> out;
    for (std::size_t k = 1; k + 1 < s.intensity.size(); ++k)
        if (s.intensity[k] > 0.05 * top && s.intensity[k] >= s.intensity[k - 1] && s.intensity[k] > s.intensity[k + 1])
            out.push_back({s.field_mT[k], s.intensity[k]});
    return out;
}

const double a_MHz = 42.0;  // isotropic 14N coupling, 1.5 mT at g = 2.0034

double a_mT() { return a_MHz * kMHzToWavenumber / (2.0034 * kBohrWavenumberPerGauss) / 10.0; }
double centre_mT() { return 9.5 * kGHzToWavenumber / (2.0034 * kBohrWavenumberPerGauss) / 10.0; }

std::string nitroxide_pair(double J_MHz) {
    char json[512];
    std::snprintf(json, sizeof json,
                  R"({"gA": [2.0034, 2.0034, 2.0034], "gB": [2.0034, 2.0034, 2.0034], "r_angstrom": [0, 0, 300],
                      "J_MHz": %g, "nucleiA": [{"I": 1, "A_MHz": %g}], "nucleiB": [{"I": 1, "A_MHz": %g}],
                      "field_mT": [%.4f, %.4f], "points": 8001, "linewidth_mT": 0.1, "harmonic": 0})",
                  J_MHz, a_MHz, a_MHz, centre_mT() - 4, centre_mT() + 4);
    return json;
}

// Far apart, no exchange: each nitroxide gives three lines of equal
// intensity at B0 - a m - (a^2 / 2 B0)(I(I+1) - m^2), m = 1, 0, -1 (the
// Breit-Rabi expansion; the second-order term is 3 to 7 uT here).
TEST(Nuclei, DistantNitroxidesGiveThreeEqualLines) {
    const auto peaks = maxima(simulate(parsed(nitroxide_pair(0)), {4}));
    ASSERT_EQ(peaks.size(), 3u);
    for (int k = 0; k < 3; ++k) {
        const double m = 1 - k, second = a_mT() * a_mT() / (2 * centre_mT()) * (2 - m * m);
        EXPECT_NEAR(peaks[k].first, centre_mT() - m * a_mT() - second, 0.0015) << k;
        EXPECT_NEAR(peaks[k].second / peaks[1].second, 1.0, 0.01) << k;
    }
}

// Exchange far above a: the electrons see the sum of both nuclei's fields
// at half weight, m1 + m2 from -2 to 2: five lines spaced a/2 in the ratio
// 1:2:3:2:1.
TEST(Nuclei, StrongExchangeGivesFiveLinesAtHalfTheSplitting) {
    const auto peaks = maxima(simulate(parsed(nitroxide_pair(30000)), {4}));
    ASSERT_EQ(peaks.size(), 5u);
    const double ratio[5] = {1, 2, 3, 2, 1};
    for (int k = 0; k < 5; ++k) {
        // Within the second-order shifts, up to a^2 / B0 (6.6 uT).
        EXPECT_NEAR(peaks[k].first, centre_mT() + (k - 2) * a_mT() / 2, a_mT() * a_mT() / centre_mT()) << k;
        EXPECT_NEAR(peaks[k].second / peaks[2].second, ratio[k] / 3, 0.02) << k;
    }
}

// An intermediate exchange lies between the two patterns: more than three
// lines, and not the five of strong exchange.
TEST(Nuclei, IntermediateExchangeLiesBetween) {
    const std::size_t n = maxima(simulate(parsed(nitroxide_pair(a_MHz)), {4})).size();
    EXPECT_GT(n, 3u);
    EXPECT_NE(n, 5u);
}

// A frozen nitroxide biradical with anisotropic g and 14N hyperfine, at X
// and Q band: the first-order treatment against the full electron-nuclear
// brute force (36 levels), both on the same point-sampled directions so
// that only the treatment of the nuclei differs.  Measured: 0.01% of the
// largest value at 9.5 GHz and at 34 GHz.
TEST(Nuclei, FrozenNitroxidePairAgreesWithTheElectronNuclearBruteForce) {
    for (double GHz : {9.5, 34.0}) {
        const double B0 = GHz * kGHzToWavenumber / (2.006 * kBohrWavenumberPerGauss) / 10.0;
        char json[640];
        std::snprintf(json, sizeof json,
                      R"({"gA": [2.0089, 2.0061, 2.0027], "gB": [2.0089, 2.0061, 2.0027], "r_angstrom": [0, 0, 18],
                          "nucleiA": ["nitroxide-14N"], "nucleiB": ["nitroxide-14N"], "mw_GHz": %g,
                          "field_mT": [%.3f, %.3f], "points": 2048, "linewidth_mT": 0.4, "orientations": 120})",
                      GHz, B0 - 8, B0 + 8);
        // The first-order treatment on both sides: without nuclear Zeeman
        // terms, which at 34 GHz take the exact one (below).
        Config c = parsed(json);
        c.hyperfine = Hyperfine::first_order;
        const double difference = max_difference(simulate(c, {4}), brute_force_nuclear(c, 8, 0.5, false));
        RecordProperty(GHz < 20 ? "X_band" : "Q_band", std::to_string(difference));
        EXPECT_LT(difference, 0.01) << GHz << " GHz";
    }
}

}  // namespace

namespace {

// Spin B's nuclei lie on B's principal axes, which for a diagonal gB are
// A's axes in the order given: the same tensor written with a tiny
// off-diagonal element (between unequal principal values, or inside the
// plane of equal ones) gives the same spectrum.  To first order on both
// sides: automatically the diagonal one could take its nucleus exactly.
TEST(Nuclei, BsNucleiFollowItsTensorContinuously) {
    const char *base = R"({"gA": [2.0023, 2.0023, 2.0023], "gB": %s, "r_angstrom": [0, 0, 25],
                           "nucleiB": [{"I": 0.5, "A_MHz": [20, 60, 200]}], "field_mT": [285, 345], "points": 1024,
                           "linewidth_mT": 0.5, "knots": 8, "hyperfine": "first-order"})";
    char json[512];
    std::snprintf(json, sizeof json, base, "[2.3, 2, 2]");
    const Spectrum diagonal = simulate(parsed(json), {4});
    for (const char *gB : {"[[2.3, 1e-7, 0], [1e-7, 2, 0], [0, 0, 2]]", "[[2.3, 0, 0], [0, 2, 1e-7], [0, 1e-7, 2]]"}) {
        std::snprintf(json, sizeof json, base, gB);
        EXPECT_LT(max_difference(simulate(parsed(json), {4}), diagonal), 1e-4) << gB;
    }
}

}  // namespace

namespace {

// The hyperfine frame: a rhombic Cu(II) centre whose A is tilted by the
// z-y-z angles (30, 60, 20) from its g-frame, with a distant radical, at
// 34 GHz, against the electron-nuclear brute force that builds the tilted
// tensor itself; both on the same point-sampled directions, compared over
// the copper's lines.  The copper is taken exactly (its forbidden lines
// are strong here); the transposed rotation, (-20, -60, -30), is far off,
// and so is the first-order treatment of the same tilted tensor.
TEST(Nuclei, TiltedHyperfineFrameAgreesWithTheBruteForce) {
    Config c = parsed(R"({"gA": [2.05, 2.1, 2.25], "gB": [2.0023, 2.0023, 2.0023], "r_angstrom": [0, 0, 30], "mw_GHz": 34,
                          "nucleiA": [{"I": 1.5, "A_MHz": [40, 80, 450], "euler_deg": [30, 60, 20], "g_n": 1.4824}],
                          "points": 1024, "linewidth_mT": 1.5, "orientations": 200})");
    ASSERT_EQ(exact_nuclei(c), std::vector<bool>{true});
    // Compared below 1200 mT: the copper's lines, not the radical's.
    auto copper = [](Spectrum s) {
        std::size_t n = 0;
        while (n < s.field_mT.size() && s.field_mT[n] < 1200) ++n;
        s.field_mT.resize(n);
        s.intensity.resize(n);
        return s;
    };
    const Spectrum reference = copper(brute_force_nuclear(c, 8, 0.5));
    const double tilted = max_difference(copper(simulate(c, {4})), reference);
    Config first = c;
    first.hyperfine = Hyperfine::first_order;
    const double first_order = max_difference(copper(simulate(first, {4})), reference);
    c.nucleiA[0].euler_deg = {-20, -60, -30};
    const double transposed = max_difference(copper(simulate(c, {4})), reference);
    RecordProperty("exact", std::to_string(tilted));
    RecordProperty("first_order", std::to_string(first_order));
    RecordProperty("transposed", std::to_string(transposed));
    EXPECT_LT(tilted, 0.01);
    EXPECT_GT(first_order, 0.02);
    EXPECT_GT(transposed, 0.2);
}

// The Cu(II)-nitroxide pair of docs/method.md (examples/cu-nitroxide.json:
// 63Cu with A = 60, 60, 540 MHz, 12 angstrom, at the high-temperature
// limit), the radical's own 14N left out so that the brute force stays
// at 16 levels, at 9.5 and 34 GHz: the copper taken exactly (as chosen)
// against the electron-nuclear brute force with nuclear Zeeman terms, on
// the same point-sampled directions.  The first-order treatment misses
// by several percent (third-order shifts at 9.5 GHz, the forbidden lines
// of the nuclear Zeeman term at 34 GHz).
TEST(Nuclei, CopperRadicalPairAgreesWithTheElectronNuclearBruteForce) {
    for (const char *band : {R"("mw_GHz": 9.5, "field_mT": [270, 350], "points": 1024)",
                             R"("mw_GHz": 34, "field_mT": [1060, 1220], "points": 2048)"}) {
        const Config c = parsed(std::string(R"({"gA": [2.05, 2.05, 2.25], "gB": [2.0089, 2.0061, 2.0027],
                                                 "r_angstrom": [5, 0, 10], "nucleiA": ["copper-63"], "linewidth_mT": 0.8,
                                                 "orientations": 100, )") + band + "}");
        ASSERT_EQ(exact_nuclei(c), std::vector<bool>{true}) << band;
        const Spectrum reference = brute_force_nuclear(c, 8, 0.5);
        const double exact = max_difference(simulate(c, {4}), reference);
        Config first = c;
        first.hyperfine = Hyperfine::first_order;
        const double first_order = max_difference(simulate(first, {4}), reference);
        const std::string name = c.mw_GHz < 20 ? "X_band" : "Q_band";
        RecordProperty(name + "_exact", std::to_string(exact));
        RecordProperty(name + "_first_order", std::to_string(first_order));
        EXPECT_LT(exact, 0.01) << band;
        EXPECT_GT(first_order, 0.02) << band;
    }
}

// The choice: a single Cu(II) centre at 9.5 GHz is taken exactly, and its
// first-order spectrum is indeed more than 0.5% from the brute force; a
// small anisotropic coupling (I = 1/2, 10 to 30 MHz, no nuclear Zeeman
// term) stays first order, and its first-order spectrum is within 0.5%.
// Of two nuclei only the one with the larger error is taken; the switch
// forces either way.
TEST(Nuclei, ExactTreatmentIsChosenWhereTheFirstOrderMisses) {
    struct Case {
        const char *nuclei;
        std::vector<bool> chosen;
    };
    const Case cases[] = {{R"(["copper-63"])", {true}},
                          {R"([{"I": 0.5, "A_MHz": [10, 10, 30]}])", {false}}};
    for (const Case &k : cases) {
        Config c = parsed(std::string(R"({"spins": 1, "gA": [2.05, 2.05, 2.25], "field_mT": [270, 350], "points": 1024,
                                         "linewidth_mT": 0.8, "orientations": 60, "nucleiA": )") + k.nuclei + "}");
        EXPECT_EQ(exact_nuclei(c), k.chosen) << k.nuclei;
        const Spectrum reference = brute_force_nuclear(c, 8, 0.5);
        const double chosen = max_difference(simulate(c, {4}), reference);
        c.hyperfine = Hyperfine::first_order;
        const double first_order = max_difference(simulate(c, {4}), reference);
        RecordProperty(k.chosen[0] ? "copper_first_order" : "small_first_order", std::to_string(first_order));
        RecordProperty(k.chosen[0] ? "copper_exact" : "small_chosen", std::to_string(chosen));
        EXPECT_LT(chosen, 0.01) << k.nuclei;
        if (k.chosen[0]) EXPECT_GT(first_order, 0.005) << k.nuclei;
        else EXPECT_LT(first_order, 0.005) << k.nuclei;
    }
    Config pair = parsed(R"({"gA": [2.05, 2.05, 2.25], "gB": [2.0089, 2.0061, 2.0027], "r_angstrom": [5, 0, 10],
                             "nucleiA": ["copper-63"], "nucleiB": ["nitroxide-14N"], "mw_GHz": 34})");
    EXPECT_EQ(exact_nuclei(pair), (std::vector<bool>{true, false}));
    pair.hyperfine = Hyperfine::exact;
    EXPECT_EQ(exact_nuclei(pair), (std::vector<bool>{true, true}));
    pair.hyperfine = Hyperfine::first_order;
    EXPECT_EQ(exact_nuclei(pair), (std::vector<bool>{false, false}));
    // Every nucleus up to 64 levels: 4 x 4 x 3, and the second copper stays first order.
    pair.hyperfine = Hyperfine::exact;
    pair.nucleiB.push_back(pair.nucleiA[0]);
    EXPECT_EQ(exact_nuclei(pair), (std::vector<bool>{true, true, false}));
    // With strain (whose widths come from the pair's own problem) none.
    pair.hyperfine = Hyperfine::automatic;
    pair.gA_strain = {0, 0, 0.01};
    EXPECT_EQ(exact_nuclei(pair), (std::vector<bool>{false, false, false}));
}

}  // namespace

namespace {

// The same pair with the radical's own 14N: the electron-nuclear brute
// force at 48 levels, on 16 point-sampled directions (the same in both, so
// that every line's field and intensity is compared; the brute force's
// cost grows with the cube of the levels).  The automatic choice takes the
// copper exactly and the nitrogen to first order: plain at 9.5 GHz, with
// its manifolds resolved at 34 GHz, where its nuclear Zeeman term is no
// longer small against its perpendicular coupling.  Both within 1%, as is
// every nucleus taken exactly; the plain first order of the nitrogen
// beside the exact copper is several percent off at 34 GHz.
TEST(Nuclei, CopperNitroxidePairWithItsNitrogenAgreesWithTheBruteForce) {
    for (const char *band : {R"("mw_GHz": 9.5, "field_mT": [270, 350], "points": 512)",
                             R"("mw_GHz": 34, "field_mT": [1060, 1220], "points": 1024)"}) {
        const Config c = parsed(std::string(R"({"gA": [2.05, 2.05, 2.25], "gB": [2.0089, 2.0061, 2.0027],
                                                 "r_angstrom": [5, 0, 10], "nucleiA": ["copper-63"],
                                                 "nucleiB": ["nitroxide-14N"], "linewidth_mT": 0.8, "orientations": 16, )") +
                                band + "}");
        const bool q_band = c.mw_GHz > 20;
        const std::vector<bool> exact = exact_nuclei(c);
        ASSERT_EQ(exact, (std::vector<bool>{true, false}));
        EXPECT_EQ(resolved_nuclei(c, exact), (std::vector<bool>{false, q_band}));
        EXPECT_EQ(largest_first_order_miss(c).error, 0.0) << band;
        const Spectrum reference = brute_force_nuclear(c, 8, 0.5);
        const double chosen = max_difference(simulate(c, {4}), reference);
        const std::string name = q_band ? "Q_band" : "X_band";
        RecordProperty(name + "_automatic", std::to_string(chosen));
        EXPECT_LT(chosen, 0.01) << band;
        if (!q_band) continue;
        Config all = c;
        all.hyperfine = Hyperfine::exact;
        ASSERT_EQ(exact_nuclei(all), (std::vector<bool>{true, true}));
        const double both = max_difference(simulate(all, {4}), reference);
        RecordProperty(name + "_both_exact", std::to_string(both));
        EXPECT_LT(both, 0.01) << band;
    }
}

// A nitroxide biradical at 34 and 94 GHz, where the 14N's nuclear Zeeman
// frequency (3.7 and 10 MHz) matches or passes half its perpendicular
// coupling: the two manifolds' nuclear axes part, the allowed lines move
// and the forbidden ones grow.  The automatic choice takes one nitrogen
// exactly and resolves the other's manifolds: within 1% of the
// electron-nuclear brute force (36 levels) on the same point-sampled
// directions, where the plain first order of both is far off.
TEST(Nuclei, ResolvedManifoldsTakeTheNitrogensNuclearZeemanTerm) {
    for (double GHz : {34.0, 94.0}) {
        char json[640];
        std::snprintf(json, sizeof json,
                      R"({"gA": [2.0089, 2.0061, 2.0027], "gB": [2.0089, 2.0061, 2.0027], "r_angstrom": [0, 10, 15],
                          "nucleiA": ["nitroxide-14N"], "nucleiB": ["nitroxide-14N"], "mw_GHz": %g,
                          "points": 1024, "linewidth_mT": 0.4, "orientations": 40})",
                      GHz);
        const Config c = parsed(json);
        const std::vector<bool> exact = exact_nuclei(c);
        ASSERT_EQ(exact, (std::vector<bool>{true, false})) << GHz;
        ASSERT_EQ(resolved_nuclei(c, exact), (std::vector<bool>{false, true})) << GHz;
        const Spectrum reference = brute_force_nuclear(c, 8, 0.5);
        const double resolved = max_difference(simulate(c, {4}), reference);
        Config plain = c;
        plain.hyperfine = Hyperfine::first_order;
        const double first = max_difference(simulate(plain, {4}), reference);
        const std::string name = GHz < 50 ? "Q_band" : "W_band";
        RecordProperty(name + "_resolved", std::to_string(resolved));
        RecordProperty(name + "_first_order", std::to_string(first));
        EXPECT_LT(resolved, 0.01) << GHz;
        EXPECT_GT(first, 0.05) << GHz;
        EXPECT_EQ(largest_first_order_miss(c).error, 0.0) << GHz;
    }
}

}  // namespace

namespace {

// Spin matrices of one spin I in the basis m = I, I-1, ..., -I.
std::array<Eigen::MatrixXcd, 3> spin_operators(double I) {
    const int d = static_cast<int>(std::lround(2 * I + 1));
    Eigen::MatrixXcd plus = Eigen::MatrixXcd::Zero(d, d), z = Eigen::MatrixXcd::Zero(d, d);
    for (int k = 0; k < d; ++k) {
        const double m = I - k;
        z(k, k) = m;
        if (k > 0) plus(k - 1, k) = std::sqrt(I * (I + 1) - m * (m + 1));
    }
    const Eigen::MatrixXcd minus = plus.adjoint();
    return {0.5 * (plus + minus), std::complex<double>(0, -0.5) * (plus - minus), z};
}

// The two manifolds against the nuclear problem solved numerically: in
// each, the nucleus's Hamiltonian h . I (h_up = A u/2 - nu_n n, h_down =
// -A u/2 - nu_n n), diagonalised.  Its levels are m |h_up| in the upper
// manifold and -m' |h_down| in the lower (so that the transition m' -> m
// lies at m |h_up| + m' |h_down|), and the share of m' -> m is the
// squared overlap of the two eigenvectors.  Cases: a rhombic tilted
// coupling with the nuclear Zeeman term small, alike and dominant, for
// I = 1/2, 1 and 3/2 (Wigner's d to j = 3/2 in every pair), at a general
// direction and along g's z axis.
TEST(Nuclei, ManifoldsAgreeWithTheNuclearProblemSolved) {
    Nucleus n;
    n.A_MHz = {20, 35, 110};
    n.euler_deg = {30, 60, 20};
    const Eigen::Matrix3d A = hyperfine_tensor(n);
    const double scale = A.norm();
    for (double I : {0.5, 1.0, 1.5})
        for (double zeeman : {0.0, 0.02, 0.3, 3.0})
            for (const Eigen::Vector3d &dir : {Eigen::Vector3d(0.3, -0.5, 0.8), Eigen::Vector3d(0, 0, 1)}) {
                const Eigen::Vector3d field = dir.normalized();
                const Eigen::Vector3d u = Eigen::Vector3d(field[0] * 2.05, field[1] * 2.1, field[2] * 2.25).normalized();
                const double nu = zeeman * scale;
                const Manifolds k = manifolds(A, u, field, nu);
                const auto S = spin_operators(I);
                auto solved = [&](const Eigen::Vector3d &h) {
                    const Eigen::MatrixXcd H = h[0] * S[0] + h[1] * S[1] + h[2] * S[2];
                    return Eigen::SelfAdjointEigenSolver<Eigen::MatrixXcd>(H);
                };
                const auto up = solved(0.5 * A * u - nu * field), down = solved(-0.5 * A * u - nu * field);
                const int d = static_cast<int>(std::lround(2 * I + 1));
                for (int a = 0; a < d; ++a) {
                    // Eigenvalues ascending: the upper manifold's a-th is m = -I + a,
                    // the lower manifold's is m' = I - a.
                    const double m = -I + a, m_lower = I - a;
                    EXPECT_NEAR(up.eigenvalues()[a], m * k.split_up, 1e-12 * scale);
                    EXPECT_NEAR(down.eigenvalues()[a], -m_lower * k.split_down, 1e-12 * scale);
                }
                for (int a = 0; a < d; ++a)
                    for (int b = 0; b < d; ++b) {
                        const double m = -I + a, m_lower = I - b;
                        const double overlap = std::norm(down.eigenvectors().col(b).dot(up.eigenvectors().col(a)));
                        EXPECT_NEAR(manifold_share(I, m, m_lower, k), overlap, 1e-9)
                            << "I " << I << " zeeman " << zeeman << " m " << m << " m' " << m_lower;
                    }
            }
}

}  // namespace

// Two like spins with like nitrogens, both taken exactly (36 levels), at
// 94 GHz: exchanging the two spins together with their nuclei leaves H
// unchanged, and many of its levels come in pairs equal to rounding at
// every field.  A solve returns any basis of such a pair's space, another
// at the next field, so a line into one of them is only defined summed
// over the space.  Within 1% of the electron-nuclear brute force on the
// same point-sampled directions (a single one, and four).
TEST(Nuclei, LikeSpinsWithBothNitrogensExactAgreeWithTheBruteForce) {
    for (int directions : {1, 4}) {
        const Config c = parsed(R"({"gA": [2.0043, 2.0035, 2.0086], "gB": [2.0043, 2.0035, 2.0086],
                                    "r_angstrom": [-5.9, 7.0, -10.0], "mw_GHz": 94, "linewidth_mT": 0.34,
                                    "points": 512, "hyperfine": "exact", "nucleiA": ["nitroxide-14N"],
                                    "nucleiB": ["nitroxide-14N"], "orientations": )" +
                                std::to_string(directions) + "}");
        ASSERT_EQ(exact_nuclei(c), (std::vector<bool>{true, true}));
        const double difference = max_difference(simulate(c, {4}), brute_force_nuclear(c, 8, 0.5));
        RecordProperty("directions_" + std::to_string(directions), std::to_string(difference));
        EXPECT_LT(difference, 0.01) << directions << " directions";
    }
}
