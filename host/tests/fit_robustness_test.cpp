// The fit where a user gets a wrong answer or a wrong error bar otherwise:
// a parameter whose best value is at its bound, noise that a time-constant
// filter correlates, many correlated parameters of a strained copper, error
// bars of a fit that stays above the noise, and the linear and statistical
// pieces the fit builds on.  Measurements are simulated here with known
// truths and noise of known level and correlation; what is checked is what
// the fit does not compute itself: the truth, the noise added, closed forms.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "config_json.h"
#include "dispersion.h"
#include "component_weights.h"
#include "fit.h"
#include "global_search.h"
#include "labels.h"
#include "linear_terms.h"
#include "model.h"
#include "measured_spectrum.h"
#include "noise.h"
#include "relabel.h"
#include "sample/simulate.h"

namespace {

using pairspec::MeasuredSpectrum;
using pairspec::fit::FitResult;

constexpr int kThreads = 2;

// The configuration's spectrum scaled to a largest magnitude of 1000, with
// Gaussian noise of standard deviation 1000 / snr.  tau > 0: the noise
// passed through an RC filter of that time constant in points (a
// one-pole low-pass, each output a = exp(-1/tau) of the last plus the
// rest of the new input), scaled back to the same standard deviation.
MeasuredSpectrum measure(const std::string &config, double snr, unsigned seed, double tau = 0) {
    const pairspec::Spectrum s = pairspec::simulate(pairspec::parse_config(config), {kThreads});
    double top = 0;
    for (double v : s.intensity) top = std::max(top, std::fabs(v));
    std::mt19937_64 random(seed);
    std::normal_distribution<double> white(0.0, 1.0);
    const double a = tau > 0 ? std::exp(-1 / tau) : 0.0;
    double filtered = white(random);
    MeasuredSpectrum m;
    m.field_mT = s.field_mT;
    for (double v : s.intensity) {
        filtered = a * filtered + std::sqrt(1 - a * a) * white(random);  // unit variance in the stationary state
        m.intensity.push_back(v * 1000.0 / top + 1000.0 / snr * filtered);
    }
    return m;
}

std::size_t index_of(const FitResult &r, const std::string &key) {
    return static_cast<std::size_t>(std::find(r.keys.begin(), r.keys.end(), key) - r.keys.begin());
}

bool listed(const std::vector<std::string> &keys, const std::string &key) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// ---------------------------------------------------------------------------
// Bounds.

// A Voigt line whose Gaussian part is nothing (its lower bound, 0.001 mT)
// and a Lorentzian one of 0.09 mT, as a solid radical standard gives: from
// starts inside the box the Gaussian width goes to (or near) its bound, and the Lorentzian width and g still converge to the truth, at the
// noise.  (With a step out of the box refused as an invalid point, the
// trust region shrank for every parameter and the fit stalled percent
// above the noise.)
TEST(FitBounds, WidthAtItsBoundStaysThereAndTheOthersConverge) {
    auto line = [](double gauss, double lorentz, double g, const std::string &extra) {
        char text[600];
        std::snprintf(text, sizeof text,
                      R"({"spins": 1, "gA": [%.17g, %.17g, %.17g], "lineshape": "voigt", "linewidth_mT": [%.17g, %.17g],
                          "mw_GHz": 9.85%s})",
                      g, g, g, gauss, lorentz, extra.c_str());
        return std::string(text);
    };
    const MeasuredSpectrum data = measure(line(0.001, 0.09, 2.0027, R"(, "field_mT": [350.4, 352.4], "points": 400)"), 300, 3);
    struct Start {
        double gauss, lorentz, g;
    };
    for (const Start s : {Start{0.1, 0.2, 2.0031}, Start{0.25, 0.03, 2.0024}}) {
        const auto doc = pairspec::fit::read_fit_document(line(
            s.gauss, s.lorentz, s.g,
            R"(, "fit": {"vary": {"linewidth_mT[0]": [0.001, 0.3], "linewidth_mT[1]": [0.01, 0.3], "g_iso": [2.000, 2.006]},
                          "tie": {"g_iso": ["gA[0]", "gA[1]", "gA[2]"]}, "global_evaluations": 0})"));
        const FitResult r = pairspec::fit::fit_spectrum(doc, data, {kThreads});
        const std::size_t gw = index_of(r, "linewidth_mT[0]"), lw = index_of(r, "linewidth_mT[1]"), g = index_of(r, "g_iso");
        std::printf("start %.3g, %.3g: Gaussian %.4g, Lorentzian %.5g +- %.2g, rms %.4g (noise %.4g), %d iterations\n",
                    s.gauss, s.lorentz, r.best[gw], r.best[lw], r.uncertainty[lw], r.rms_residual, r.noise,
                    r.refine_iterations);
        // The Gaussian part adds in quadrature, flat near zero: within the
        // noise anywhere below a fifth of the Lorentzian width.
        EXPECT_LT(r.best[gw], 0.018);
        EXPECT_LE(std::fabs(r.best[lw] - 0.09), 3 * r.uncertainty[lw]) << r.best[lw] << " +- " << r.uncertainty[lw];
        EXPECT_LE(std::fabs(r.best[g] - 2.0027), 3 * r.uncertainty[g]) << r.best[g] << " +- " << r.uncertainty[g];
        EXPECT_LT(r.rms_residual, 1.3 * 1000.0 / 300) << "start " << s.gauss << ", " << s.lorentz;
    }
}

// The global stage's local starts lie apart: on a pair whose distance and
// exchange give several basins (the README's kind), four starts from the
// ranked start set reach at least three distinct minima, one of them the
// truth's.  (Starts all taken near the best-ranked point reach one or two.)
TEST(FitGlobal, LocalStartsOfTheGlobalStageLieApart) {
    const std::string pair = R"({"gA": [2.0089, 2.0061, 2.0027], "gB": [2.0061, 2.0027, 2.0089], "linewidth_mT": 0.35,
        "mw_GHz": 9.5, )";
    const MeasuredSpectrum data = measure(pair + R"("r_angstrom": [0, 0, 16], "J_MHz": 12, "field_mT": [332, 342], "points": 300})", 50, 8);
    const auto doc = pairspec::fit::read_fit_document(pair + R"("r_angstrom": [0, 0, 22], "J_MHz": 0,
        "fit": {"vary": {"distance_angstrom": [10, 30], "J_MHz": [-40, 40]}}})");
    std::vector<std::string> notes;
    pairspec::fit::Model model(doc, data, {kThreads}, notes);
    pairspec::fit::GlobalSearch search;
    search.start_points = 60;
    search.local_starts = 4;
    const std::vector<pairspec::fit::Minimum> minima = pairspec::fit::global_search(model, search);
    std::printf("%zu minima:", minima.size());
    for (const auto &m : minima) std::printf(" (%.2f A, %.1f MHz)", model.to_x(0, m.u[0]), model.to_x(1, m.u[1]));
    std::printf("\n");
    EXPECT_GE(minima.size(), 3u);
    bool truth = false;
    for (const auto &m : minima) truth = truth || (std::fabs(model.to_x(0, m.u[0]) - 16) < 0.2 && std::fabs(model.to_x(1, m.u[1]) - 12) < 1);
    EXPECT_TRUE(truth);
}

// ---------------------------------------------------------------------------
// Stages.

// A frozen Cu(II) (one isotope, first order: cheap) with g_par strain,
// A_par strain and their correlation, fitted in all seven parameters from
// starts spread over the bounds: the search runs without strain first, then
// with it from the best without, and reaches the truth; RESULT names the
// stages.
TEST(FitStages, StrainedCopperFromStartsOverTheBounds) {
    auto copper = [](double gperp, double gpar, double Apar, double width, double gs, double As, double c,
                     const std::string &extra) {
        char text[900];
        std::snprintf(text, sizeof text,
                      R"({"spins": 1, "gA": [%.17g, %.17g, %.17g], "gA_strain": [0, 0, %.17g], "gA_strain_correlation": %.17g,
                          "nucleiA": [{"I": 1.5, "A_MHz": [50, 50, %.17g], "A_strain_MHz": [0, 0, %.17g]}],
                          "hyperfine": "first-order", "linewidth_mT": %.17g, "mw_GHz": 9.5%s})",
                      gperp, gperp, gpar, gs, c, Apar, As, width, extra.c_str());
        return std::string(text);
    };
    const MeasuredSpectrum data =
        measure(copper(2.06, 2.27, 530, 1.5, 0.018, 40, 0.6, R"(, "field_mT": [260, 350], "points": 200)"), 80, 5);
    const std::string block = R"(, "fit": {"vary": {"g_perp": [2.03, 2.10], "gA[2]": [2.22, 2.32], "nucleiA[0].A_MHz[2]": [460, 600],
        "linewidth_mT": [0.8, 4], "gA_strain[2]": [0.002, 0.04], "nucleiA[0].A_strain_MHz[2]": [2, 120],
        "gA_strain_correlation": [-1, 1]}, "tie": {"g_perp": ["gA[0]", "gA[1]"]}, "global_evaluations": 48, "local_starts": 3})";
    struct Start {
        double gperp, gpar, Apar, width, gs, As, c;
    };
    for (const Start s : {Start{2.09, 2.23, 590, 3.5, 0.035, 100, -0.5}, Start{2.04, 2.31, 470, 1.0, 0.004, 10, 0.0}}) {
        const FitResult r = pairspec::fit::fit_spectrum(
            pairspec::fit::read_fit_document(copper(s.gperp, s.gpar, s.Apar, s.width, s.gs, s.As, s.c, block)), data, {kThreads});
        const std::size_t gpar = index_of(r, "gA[2]"), apar = index_of(r, "nucleiA[0].A_MHz[2]");
        std::printf("start A_par %.0f: g_par %.5f +- %.2g, A_par %.2f +- %.2g, reduced chi-square %.3g, %.1f s\n", s.Apar,
                    r.best[gpar], r.uncertainty[gpar], r.best[apar], r.uncertainty[apar], r.reduced_chi_square, r.seconds);
        EXPECT_EQ(r.stages, (std::vector<std::string>{"without strain", "with strain from the best without", "global"}));
        EXPECT_LE(std::fabs(r.best[gpar] - 2.27), std::max(3 * r.uncertainty[gpar], 1e-3));
        EXPECT_LE(std::fabs(r.best[apar] - 530), std::max(3 * r.uncertainty[apar], 3.0));
        EXPECT_LT(r.reduced_chi_square, 1.3);
    }
}

// ---------------------------------------------------------------------------
// Uncertainties.

// The share of 50 noisy replicas of one line (isotropic g, 0.4 mT, 200
// points, signal-to-noise 60) in which the truth of g and of the width lies
// in the fit's 68% interval (the two counted together): 60-76% for white
// noise, and for noise through
// an RC filter of 4 points' time constant, whose correlation the
// covariance takes in (the white-noise covariance covers about a third).
// And a deliberately wrong shape (Gaussian data, a Lorentzian model): the
// lack of fit is flagged, the uncertainties widened by the square root of
// the reduced chi-square (said in RESULT), and g, which the symmetric
// misfit leaves unbiased, still covered.
TEST(FitUncertainty, SixtyEightPercentIntervalsCoverTheTruth) {
    auto line = [](double g, double width, const char *shape, const std::string &extra) {
        char text[500];
        std::snprintf(text, sizeof text,
                      R"({"spins": 1, "gA": [%.17g, %.17g, %.17g], "linewidth_mT": %.17g, "lineshape": "%s", "mw_GHz": 9.5%s})",
                      g, g, g, width, shape, extra.c_str());
        return std::string(text);
    };
    const std::string sweep = R"(, "field_mT": [336.5, 341.5], "points": 200)";
    const std::string block = R"(, "fit": {"vary": {"g_iso": [2.000, 2.006], "linewidth_mT": [0.1, 1.5]},
                                           "tie": {"g_iso": ["gA[0]", "gA[1]", "gA[2]"]}, "global_evaluations": 0})";
    struct Case {
        const char *truth_shape, *model_shape;
        double tau;
    };
    for (const Case c : {Case{"lorentzian", "lorentzian", 0}, Case{"lorentzian", "lorentzian", 4}, Case{"gaussian", "lorentzian", 0}}) {
        int covered[2] = {0, 0};
        const int replicas = 50;
        double inflation = 0;
        for (int k = 0; k < replicas; ++k) {
            const MeasuredSpectrum data = measure(line(2.003, 0.4, c.truth_shape, sweep), 60, 100 + static_cast<unsigned>(k), c.tau);
            const FitResult r = pairspec::fit::fit_spectrum(
                pairspec::fit::read_fit_document(line(2.0034, 0.5, c.model_shape, block)), data, {kThreads});
            const double truth[2] = {2.003, 0.4};
            for (int i = 0; i < 2; ++i) covered[i] += truth[i] >= r.low68[i] && truth[i] <= r.high68[i];
            inflation += r.lack_of_fit_factor / replicas;
            if (std::string(c.truth_shape) != c.model_shape) {
                EXPECT_TRUE(r.lack_of_fit);
                EXPECT_NEAR(r.lack_of_fit_factor, std::sqrt(r.reduced_chi_square), 1e-12);
            }
        }
        std::printf("%s data, %s model, tau %.0f: g covered in %d of %d, width in %d; lack-of-fit factor %.3g\n",
                    c.truth_shape, c.model_shape, c.tau, covered[0], replicas, covered[1], inflation);
        EXPECT_GE(covered[0], 28) << c.truth_shape << " tau " << c.tau;
        if (std::string(c.truth_shape) == c.model_shape) {
            // Of the 100 intervals (two parameters, 50 replicas): 60-76 (the
            // binomial's spread about 68 is 4.7).
            EXPECT_GE(covered[0] + covered[1], 60) << "tau " << c.tau;
            EXPECT_LE(covered[0] + covered[1], 76) << "tau " << c.tau;
        } else {
            EXPECT_GT(inflation, 1.5);
        }
    }
}

// A parameter whose best is at its bound: its uncertainty and intervals
// stay within the bounds (a Gaussian part of 0.001 mT in [0.001, 0.05]
// under a 0.09 mT Lorentzian, where the covariance alone gave a sigma
// wider than the range).
TEST(FitUncertainty, IntervalsAtABoundStayWithinTheBounds) {
    const std::string config = R"({"spins": 1, "gA": [2.0027, 2.0027, 2.0027], "lineshape": "voigt",
        "linewidth_mT": [0.001, 0.09], "mw_GHz": 9.85)";
    const MeasuredSpectrum data = measure(config + R"(, "field_mT": [350.4, 352.4], "points": 300})", 100, 9);
    const FitResult r = pairspec::fit::fit_spectrum(
        pairspec::fit::read_fit_document(config + R"(, "fit": {"vary": {"linewidth_mT[0]": [0.001, 0.05],
            "linewidth_mT[1]": [0.01, 0.3]}, "global_evaluations": 0}})"),
        data, {kThreads});
    for (std::size_t i = 0; i < r.keys.size(); ++i) {
        std::printf("%s = %.4g +- %.3g, 68%% [%.4g, %.4g], 95%% [%.4g, %.4g] in [%g, %g]\n", r.keys[i].c_str(), r.best[i],
                    r.uncertainty[i], r.low68[i], r.high68[i], r.low95[i], r.high95[i], r.low[i], r.high[i]);
        EXPECT_LE(r.uncertainty[i], r.high[i] - r.low[i]) << r.keys[i];
        EXPECT_GE(r.low95[i], r.low[i]);
        EXPECT_LE(r.high95[i], r.high[i]);
        EXPECT_LE(r.low68[i], r.best[i]);
        EXPECT_GE(r.high68[i], r.best[i]);
    }
    EXPECT_TRUE(r.profiled[0]);  // from the profile, not the covariance's sigma cut at the bound
}

// ---------------------------------------------------------------------------
// Detection phase.

// The phase from the spectrum at phase 0 (its Hilbert transform) against
// the dispersion broadened for itself: within 0.2% of the peak for a
// nitroxide's derivative lines at 8 and -30 degrees, Lorentzian and Gaussian;
// and a fit of the phase from 0 finds 8 degrees.
TEST(FitPhase, DispersionFromThePhaseZeroSpectrum) {
    for (const char *shape : {"lorentzian", "gaussian"})
        for (const double phase : {8.0, -30.0}) {
            char text[500];
            std::snprintf(text, sizeof text,
                          R"({"spins": 1, "gA": [2.006, 2.006, 2.006], "nucleiA": [{"I": 1, "A_MHz": 44}], "linewidth_mT": 0.12,
                              "lineshape": "%s", "mw_GHz": 9.5, "field_mT": [334, 344], "points": 2000, "phase_deg": %g})",
                          shape, phase);
            const pairspec::Config phased = pairspec::parse_config(text);
            pairspec::Config zero = phased;
            zero.phase_deg = 0;
            const std::vector<double> exact = pairspec::simulate(phased, {kThreads}).intensity;
            const std::vector<double> mixed = pairspec::fit::with_phase(pairspec::simulate(zero, {kThreads}).intensity, phase);
            double peak = 0, worst = 0;
            for (std::size_t i = 0; i < exact.size(); ++i) {
                peak = std::max(peak, std::fabs(exact[i]));
                worst = std::max(worst, std::fabs(exact[i] - mixed[i]));
            }
            EXPECT_LT(worst, 2e-3 * peak) << shape << " at " << phase << " degrees";
        }
    const std::string nitroxide = R"({"spins": 1, "gA": [2.006, 2.006, 2.006], "nucleiA": [{"I": 1, "A_MHz": 44}],
        "linewidth_mT": 0.12, "lineshape": "lorentzian", "mw_GHz": 9.5)";
    const MeasuredSpectrum data = measure(nitroxide + R"(, "field_mT": [334, 344], "points": 600, "phase_deg": 8})", 100, 4);
    const FitResult r = pairspec::fit::fit_spectrum(
        pairspec::fit::read_fit_document(nitroxide + R"(, "phase_deg": 0, "fit": {"vary": {"phase_deg": [-20, 20],
            "linewidth_mT": [0.05, 0.3]}, "global_evaluations": 0}})"),
        data, {kThreads});
    EXPECT_LE(std::fabs(r.best[0] - 8), 3 * r.uncertainty[0]) << r.best[0] << " +- " << r.uncertainty[0];
    EXPECT_LT(r.reduced_chi_square, 1.3);
}

// A profile's 68% and 95% limits where delta chi-square crosses 1 and
// 3.84: for a distance the data pin well the profile is quadratic, and
// the 95% half-widths are 1.96 times the 68% ones on either side, and
// 1.96 standard uncertainties.
TEST(FitUncertainty, ProfileLimitsOfAQuadraticProfile) {
    const std::string pair = R"({"gA": [2.0023, 2.0023, 2.0023], "gB": [2.0089, 2.0061, 2.0027], "linewidth_mT": 0.4,
        "mw_GHz": 9.5, "r_angstrom": [0, 0, )";
    const MeasuredSpectrum data = measure(pair + R"(16], "field_mT": [333, 344], "points": 300})", 80, 2);
    const FitResult r = pairspec::fit::fit_spectrum(
        pairspec::fit::read_fit_document(pair + R"(16.5], "fit": {"vary": {"distance_angstrom": [12, 22]},
            "global_evaluations": 0}})"),
        data, {kThreads});
    ASSERT_TRUE(r.profiled[0]);
    const double up68 = r.high68[0] - r.best[0], up95 = r.high95[0] - r.best[0];
    const double down68 = r.best[0] - r.low68[0], down95 = r.best[0] - r.low95[0];
    std::printf("distance %.4f: 68%% -%.4g +%.4g, 95%% -%.4g +%.4g, sigma %.4g\n", r.best[0], down68, up68, down95, up95,
                r.uncertainty[0]);
    EXPECT_NEAR(up95 / up68, 1.96, 0.1);
    EXPECT_NEAR(down95 / down68, 1.96, 0.1);
    EXPECT_NEAR(up95 + down95, 2 * 1.96 * r.uncertainty[0], 0.1 * 2 * 1.96 * r.uncertainty[0]);
}

// ---------------------------------------------------------------------------
// The linear pieces.

// A mixture's solved scales and fractions against the closed form: two
// lines (g 2.003 and 2.010) simulated apart, the data 800 and 300 of them
// plus a constant; with the nonlinear parameter's covariance taken as zero
// the scales' covariance is s^2 (X^T X)^-1, X the two spectra and the
// constant, and the fractions' follows from f_k = a_k / (a_1 + a_2) by the
// delta method: the uncertainties of the two fractions equal, each
// sqrt(a_2^2 V11 - 2 a_1 a_2 V12 + a_1^2 V22) / (a_1 + a_2)^2.
TEST(FitLinearPieces, MixtureScalesAndFractionsAgainstTheClosedForm) {
    const std::string sweep = R"("field_mT": [334, 341], "points": 300, "mw_GHz": 9.5, "linewidth_mT": 0.4)";
    const std::string one = R"("spins": 1, "gA": [2.003, 2.003, 2.003])", two = R"("spins": 1, "gA": [2.010, 2.010, 2.010])";
    const pairspec::Spectrum s1 = pairspec::simulate(pairspec::parse_config("{" + sweep + ", " + one + "}"), {kThreads});
    const pairspec::Spectrum s2 = pairspec::simulate(pairspec::parse_config("{" + sweep + ", " + two + "}"), {kThreads});
    const double a1 = 800, a2 = 300;
    std::mt19937_64 random(21);
    std::normal_distribution<double> noise(0.0, 1.0);
    MeasuredSpectrum data;
    data.field_mT = s1.field_mT;
    const Eigen::Index n = static_cast<Eigen::Index>(s1.intensity.size());
    Eigen::MatrixXd X(n, 3);
    for (Eigen::Index k = 0; k < n; ++k) {
        const std::size_t kk = static_cast<std::size_t>(k);
        X(k, 0) = s1.intensity[kk];
        X(k, 1) = s2.intensity[kk];
        X(k, 2) = 1.0;
        data.intensity.push_back(a1 * s1.intensity[kk] + a2 * s2.intensity[kk] + 5 + noise(random));
    }
    const auto doc = pairspec::fit::read_fit_document(
        R"({"mw_GHz": 9.5, "linewidth_mT": 0.4, "components": [{)" + one + "}, {" + two +
        R"(}], "fit": {"vary": {"linewidth_mT": [0.2, 0.8]}, "baseline": "constant"}})");
    std::vector<std::string> notes;
    pairspec::fit::Model model(doc, data, {kThreads}, notes);
    const std::vector<double> u = model.start_u();
    const double s2_noise = 2.5;  // any variance: the covariance scales with it
    pairspec::fit::Covariance held;
    held.u = Eigen::MatrixXd::Zero(1, 1);
    held.undetermined = {false};
    const std::vector<pairspec::fit::ComponentWeight> w = pairspec::fit::component_weights(model, u, held, s2_noise);
    ASSERT_EQ(w.size(), 2u);
    const Eigen::MatrixXd V = s2_noise * (X.transpose() * X).inverse();
    const Eigen::VectorXd best = X.colPivHouseholderQr().solve(Eigen::Map<const Eigen::VectorXd>(data.intensity.data(), n));
    const double S = best[0] + best[1];
    const double sf = std::sqrt(best[1] * best[1] * V(0, 0) - 2 * best[0] * best[1] * V(0, 1) + best[0] * best[0] * V(1, 1)) / (S * S);
    for (int k = 0; k < 2; ++k) {
        EXPECT_NEAR(w[k].scale, best[k], 1e-8 * std::fabs(best[k]));
        EXPECT_NEAR(w[k].scale_uncertainty, std::sqrt(V(k, k)), 1e-6 * std::sqrt(V(k, k))) << "component " << k;
        EXPECT_NEAR(w[k].fraction, best[k] / S, 1e-10);
        EXPECT_NEAR(w[k].fraction_uncertainty, sf, 1e-6 * sf) << "component " << k;
    }
}

// Non-negative least squares against the brute force: for random problems
// (30 x 5, correlated columns, fixed seed) the least-squares solution over every subset of the
// columns, the others at zero, kept where all its weights are 0 or more;
// the best of those is the constrained minimum.
TEST(FitLinearPieces, NonNegativeLeastSquaresAgainstEverySubset) {
    std::mt19937_64 random(5);
    std::normal_distribution<double> normal(0.0, 1.0);
    int negative_unconstrained = 0;
    for (int trial = 0; trial < 40; ++trial) {
        Eigen::MatrixXd A(30, 5);
        Eigen::VectorXd b(30);
        // Columns sharing much of one direction, as overlapping spectra
        // do: adding one to the solve turns others negative.
        for (int i = 0; i < 30; ++i) {
            const double common = normal(random);
            for (int j = 0; j < 5; ++j) A(i, j) = 0.4 * normal(random) + common;
            b[i] = normal(random) + 2 * common;
        }
        double best = HUGE_VAL;
        Eigen::VectorXd best_w = Eigen::VectorXd::Zero(5);
        for (int mask = 0; mask < 32; ++mask) {
            std::vector<int> cols;
            for (int j = 0; j < 5; ++j)
                if (mask & (1 << j)) cols.push_back(j);
            Eigen::VectorXd w = Eigen::VectorXd::Zero(5);
            if (!cols.empty()) {
                Eigen::MatrixXd As(30, static_cast<Eigen::Index>(cols.size()));
                for (std::size_t c = 0; c < cols.size(); ++c) As.col(static_cast<Eigen::Index>(c)) = A.col(cols[c]);
                const Eigen::VectorXd ws = As.colPivHouseholderQr().solve(b);
                if (ws.minCoeff() < 0) continue;
                for (std::size_t c = 0; c < cols.size(); ++c) w[cols[c]] = ws[static_cast<Eigen::Index>(c)];
            }
            const double r = (A * w - b).squaredNorm();
            if (r < best) best = r, best_w = w;
        }
        negative_unconstrained += A.colPivHouseholderQr().solve(b).minCoeff() < 0;
        const Eigen::VectorXd w = pairspec::fit::non_negative_least_squares(A.transpose() * A, A.transpose() * b);
        EXPECT_GE(w.minCoeff(), 0.0) << "trial " << trial;
        EXPECT_LT((w - best_w).cwiseAbs().maxCoeff(), 1e-9) << "trial " << trial;
    }
    EXPECT_GT(negative_unconstrained, 20);  // the constraint matters in most of them
}

// ---------------------------------------------------------------------------
// Keys and bounds a user writes.

// A derived key written where it does not act, or shortened, is refused
// naming it and saying what to write instead; an m_I width's slope whose
// bound is valid only with a wider base width (within its own bounds) is
// accepted, while a bound no point of the box makes valid is still refused.
TEST(FitKeysAndBounds, HintsAndBoundsCheckedOverTheBox) {
    MeasuredSpectrum data;
    for (int k = 0; k < 200; ++k) data.field_mT.push_back(334 + 0.05 * k), data.intensity.push_back(std::sin(k * 0.3));
    const std::string mixture = R"({"mw_GHz": 9.5, "components": [{"gA": [2, 2, 2], "gB": [2.1, 2.1, 2.1], "r_angstrom": [0, 0, 15]},
        {"spins": 1, "gA": [2, 2, 2]}], "fit": {"vary": {)";
    struct Case {
        std::string vary, key, says;
    };
    for (const Case &c : {Case{R"("components[0].distance_angstrom": [10, 20])", "fit.vary.components[0].distance_angstrom",
                               "components[0].r_angstrom[0], [1] or [2]"},
                          Case{R"("distance": [10, 20])", "fit.vary.distance", "did you mean distance_angstrom"},
                          Case{R"("theta": [0, 90])", "fit.vary.theta", "did you mean theta_deg"},
                          Case{R"("components[1].field_offset_mT": [-1, 1])", "fit.vary.components[1].field_offset_mT",
                               "write field_offset_mT"}}) {
        try {
            (void)pairspec::fit::fit_spectrum(pairspec::fit::read_fit_document(mixture + c.vary + "}}}"), data);
            ADD_FAILURE() << c.vary << ": accepted";
        } catch (const pairspec::fit::FitError &e) {
            EXPECT_EQ(e.key, c.key) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
    }
    const std::string nitroxide = R"({"spins": 1, "gA": [2.006, 2.006, 2.006], "nucleiA": [{"I": 1, "A_MHz": 44}],
        "mI_linewidth_mT": [0.05, 0, 0], "mw_GHz": 9.5, "fit": {"vary": {"mI_linewidth_mT[0]": [0.03, 0.3], )";
    // A slope of -0.1 mT per m_I needs a base width above 0.1 mT: the start's
    // 0.05 refuses it, the bound 0.3 does not.
    std::vector<std::string> notes;
    EXPECT_NO_THROW(pairspec::fit::Model(
        pairspec::fit::read_fit_document(nitroxide + R"("mI_linewidth_mT[1]": [-0.1, 0.1]}}})"), data, {kThreads}, notes));
    // -0.5 needs 0.5, beyond the base width's bounds: refused by name.
    try {
        (void)pairspec::fit::Model(pairspec::fit::read_fit_document(nitroxide + R"("mI_linewidth_mT[1]": [-0.5, 0.1]}}})"),
                                   data, {kThreads}, notes);
        ADD_FAILURE() << "a slope no base width within its bounds allows: accepted";
    } catch (const pairspec::fit::FitError &e) {
        EXPECT_EQ(e.key, "fit.vary.mI_linewidth_mT[1]") << e.what();
    }
}

// A powder of one rhombic spin fitted with gA[0] and gA[1] over the same
// bounds: the minimum with the two swapped is the same spectrum, and is not
// offered as an alternative (a note says it was left out); a relabelling is
// told from a real alternative by the values alone.
TEST(FitKeysAndBounds, RelabelledAxesAreNoAlternative) {
    const std::string spin = R"({"spins": 1, "linewidth_mT": 0.3, "mw_GHz": 9.5, "gA": )";
    const MeasuredSpectrum data = measure(spin + R"([2.0089, 2.0061, 2.0027], "field_mT": [336, 340], "points": 300})", 200, 3);
    const FitResult r = pairspec::fit::fit_spectrum(
        pairspec::fit::read_fit_document(spin + R"([2.0070, 2.0075, 2.0027], "fit": {"vary": {"gA[0]": [2.004, 2.010],
            "gA[1]": [2.004, 2.010], "linewidth_mT": [0.1, 0.6]}, "global_evaluations": 40}})"),
        data, {kThreads});
    for (const auto &a : r.alternatives)
        EXPECT_FALSE(std::fabs(a.values[0] - r.best[1]) < 1e-4 && std::fabs(a.values[1] - r.best[0]) < 1e-4)
            << "offered: " << a.values[0] << ", " << a.values[1];
    bool noted = false;
    for (const std::string &n : r.notes) noted = noted || n.find("relabels principal axes") != std::string::npos;
    EXPECT_TRUE(noted);
    // The rule itself: swapped is a relabelling, a value moved is not, nor
    // is a swap with another parameter moved.
    const std::vector<std::string> keys = {"gA[0]", "gA[1]", "linewidth_mT"};
    const std::vector<double> best = {2.0061, 2.0089, 0.3}, low = {2.00608, 2.00888, 0.299}, high = {2.00612, 2.00892, 0.301};
    EXPECT_TRUE(pairspec::fit::relabels_axes(keys, {2.0089, 2.0061, 0.3}, low, high));
    EXPECT_FALSE(pairspec::fit::relabels_axes(keys, {2.0075, 2.0061, 0.3}, low, high));
    EXPECT_FALSE(pairspec::fit::relabels_axes(keys, {2.0089, 2.0061, 0.35}, low, high));
    EXPECT_FALSE(pairspec::fit::relabels_axes(keys, best, low, high));
}

// Two components alike but for the widths the fit varies (over the same
// bounds), their weights solved: of the two labellings of a minimum, the
// one nearest the start is reported, so the component started narrow comes
// back narrow; a fit of such a mixture ends with the truth's widths under
// the start's labels.  Components that differ otherwise are left as they are.
TEST(FitKeysAndBounds, ExchangeableComponentsKeepTheirLabels) {
    const std::string radical = R"("spins": 1, "gA": [2.0089, 2.0061, 2.0027])";
    auto mixture = [&](double w0, double w1, const std::string &block) {
        char text[700];
        std::snprintf(text, sizeof text, R"({"mw_GHz": 9.5, "components": [{%s, "linewidth_mT": %.17g}, {%s, "linewidth_mT": %.17g}]%s})",
                      radical.c_str(), w0, radical.c_str(), w1, block.c_str());
        return std::string(text);
    };
    const std::string block = R"(, "fit": {"vary": {"components[0].linewidth_mT": [0.1, 1.5], "components[1].linewidth_mT": [0.1, 1.5]}})";
    const auto doc = pairspec::fit::read_fit_document(mixture(0.2, 0.9, block));
    // u of (narrow, broad) is kept; (broad, narrow) is given back swapped.
    const std::vector<double> start = {(0.2 - 0.1) / 1.4, (0.9 - 0.1) / 1.4};
    EXPECT_EQ(pairspec::fit::keep_component_labels(doc, {0.1, 0.6}, start), (std::vector<double>{0.1, 0.6}));
    EXPECT_EQ(pairspec::fit::keep_component_labels(doc, {0.6, 0.1}, start), (std::vector<double>{0.1, 0.6}));
    // Different g: not exchangeable.
    const auto other = pairspec::fit::read_fit_document(
        R"({"mw_GHz": 9.5, "components": [{"spins": 1, "gA": [2.0089, 2.0061, 2.0027], "linewidth_mT": 0.2},
            {"spins": 1, "gA": [2.0030, 2.0030, 2.0030], "linewidth_mT": 0.9}])" + block + "}");
    EXPECT_EQ(pairspec::fit::keep_component_labels(other, {0.6, 0.1}, start), (std::vector<double>{0.6, 0.1}));
    // The fit: truth narrow 0.3 (weight 1) and broad 0.8 (weight 2), started
    // near the truth's labels.
    const std::string sweep = R"("field_mT": [334, 342], "points": 300, "mw_GHz": 9.5)";
    const pairspec::Spectrum narrow = pairspec::simulate(pairspec::parse_config("{" + sweep + ", " + radical + R"(, "linewidth_mT": 0.3})"), {kThreads});
    const pairspec::Spectrum broad = pairspec::simulate(pairspec::parse_config("{" + sweep + ", " + radical + R"(, "linewidth_mT": 0.8})"), {kThreads});
    MeasuredSpectrum data;
    data.field_mT = narrow.field_mT;
    std::mt19937_64 random(2);
    std::normal_distribution<double> noise(0.0, 1.0);
    double top = 0;
    for (std::size_t k = 0; k < narrow.intensity.size(); ++k) top = std::max(top, std::fabs(narrow.intensity[k] + 2 * broad.intensity[k]));
    for (std::size_t k = 0; k < narrow.intensity.size(); ++k)
        data.intensity.push_back(1000 * (narrow.intensity[k] + 2 * broad.intensity[k]) / top + noise(random));
    const FitResult r = pairspec::fit::fit_spectrum(pairspec::fit::read_fit_document(mixture(0.45, 0.6, block)), data, {kThreads});
    std::printf("widths %.4f, %.4f\n", r.best[0], r.best[1]);
    EXPECT_NEAR(r.best[0], 0.3, 0.02);
    EXPECT_NEAR(r.best[1], 0.8, 0.02);
}

// ---------------------------------------------------------------------------
// Noise.

// The noise level within 20% for white noise and for noise through an RC
// filter of 3 and 8 points' time constant (lag-1 correlations 0.72 and
// 0.88), on a solution nitroxide's three narrow lines and on a broad
// powder line, at signal-to-noise 50 and 300; the correlation is seen
// where it is there and not where it is not.  (The differences alone gave
// a third to a tenth of the level of filtered noise.)
TEST(FitNoise, FilteredNoiseOfKnownLevelWithinTwentyPercent) {
    const std::string spectra[] = {
        R"({"spins": 1, "gA": [2.006, 2.006, 2.006], "nucleiA": [{"I": 1, "A_MHz": 44}], "linewidth_mT": 0.15,
            "mw_GHz": 9.5, "field_mT": [333, 344], "points": 1500})",
        R"({"spins": 1, "gA": [2.0089, 2.0061, 2.0027], "linewidth_mT": 1.2, "mw_GHz": 9.5, "field_mT": [332, 344],
            "points": 1024})"};
    for (const std::string &spectrum : spectra)
        for (const double tau : {0.0, 3.0, 8.0})
            for (const double snr : {50.0, 300.0})
                for (unsigned seed = 1; seed <= 2; ++seed) {
                    const MeasuredSpectrum m = measure(spectrum, snr, seed, tau);
                    const pairspec::fit::NoiseEstimate e = pairspec::fit::estimate_noise_level(m.intensity);
                    const double truth = 1000.0 / snr;
                    EXPECT_NEAR(e.sigma, truth, 0.2 * truth)
                        << "tau " << tau << ", S/N " << snr << ", seed " << seed << " (white estimate " << e.white_sigma
                        << ")\n" << spectrum;
                    EXPECT_EQ(e.correlated, tau > 0) << "tau " << tau << ", S/N " << snr << ", seed " << seed;
                    if (tau > 0 && e.autocorrelation.size() > 1)
                        EXPECT_NEAR(e.autocorrelation[1], std::exp(-1 / tau), 0.1) << "tau " << tau;
                }
}

// A measured TEMPO spectrum whose spectrometer filter correlates
// neighbouring points (lag-1 correlation above 0.9): the estimate within
// 20% of the scatter of the 150 points at each end of the sweep about
// their mean, where no line is (3.1e-4; the differences alone gave
// 1.3e-5).  (A straight line taken out of so short a stretch would take a
// share of the correlated noise with it.)
TEST(FitNoise, MeasuredSpectrumWithAFilterGetsTheBaselineScatter) {
    const MeasuredSpectrum m = pairspec::read_measured_spectrum(PAIRSPEC_TEST_DATA "/tempo-solution/tempo.DSC");
    double scatter2 = 0;
    std::size_t count = 0;
    for (const std::size_t from : {std::size_t{0}, m.intensity.size() - 150}) {
        double mean = 0;
        for (std::size_t i = 0; i < 150; ++i) mean += m.intensity[from + i] / 150;
        for (std::size_t i = 0; i < 150; ++i) scatter2 += (m.intensity[from + i] - mean) * (m.intensity[from + i] - mean);
        count += 149;
    }
    const double scatter = std::sqrt(scatter2 / static_cast<double>(count));
    const pairspec::fit::NoiseEstimate e = pairspec::fit::estimate_noise_level(m.intensity);
    std::printf("TEMPO: estimate %.4g (white %.4g, lag-1 correlation %.3f), baseline scatter %.4g\n", e.sigma,
                e.white_sigma, e.autocorrelation.size() > 1 ? e.autocorrelation[1] : 0.0, scatter);
    EXPECT_TRUE(e.correlated);
    EXPECT_NEAR(e.sigma, scatter, 0.2 * scatter);
}

}  // namespace
