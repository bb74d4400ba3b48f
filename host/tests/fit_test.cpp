// The fit against measurements made here: spectra simulated with known
// parameters, Gaussian noise of a known level added with fixed seeds.  What
// is checked is what the fit does not compute itself: the true parameters,
// the spread of the estimates over noise seeds, the noise level, and JSON
// edits worked out by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "config_json.h"
#include "powder/field_range.h"
#include "axis.h"
#include "fit.h"
#include "linear_terms.h"
#include "noise.h"
#include "parameters.h"
#include "sample/simulate.h"

namespace {

using pairspec::MeasuredSpectrum;
using pairspec::fit::Document;
using pairspec::fit::FitDocument;
using pairspec::fit::FitError;
using pairspec::fit::FitResult;

// Two nitroxide-like radicals without hyperfine structure: rhombic g, the
// principal axes of B permuted against A's, so that exchange mixes the
// states and shows in the spectrum; r along z.
const std::string kPair = R"("gA": [2.0089, 2.0061, 2.0027], "gB": [2.0061, 2.0027, 2.0089], "mw_GHz": 9.5)";
constexpr int kThreads = 2;

struct Truth {
    double distance, J, linewidth;
};

std::string pair_config(const Truth &t, const std::string &extra = "") {
    char text[512];
    std::snprintf(text, sizeof text, R"({ %s, "r_angstrom": [0, 0, %.17g], "J_MHz": %.17g, "linewidth_mT": %.17g%s })",
                  kPair.c_str(), t.distance, t.J, t.linewidth, extra.c_str());
    return text;
}

// The spectrum of `truth` on `points` fields over [lo, hi] mT, scaled so
// that its largest magnitude is `peak`, plus Gaussian noise of standard
// deviation peak / snr (snr <= 0: none).
MeasuredSpectrum measurement(const Truth &truth, double lo, double hi, int points, double peak, double snr,
                             unsigned seed) {
    char range[96];
    std::snprintf(range, sizeof range, R"(, "field_mT": [%.17g, %.17g], "points": %d)", lo, hi, points);
    const pairspec::Config c = pairspec::parse_config(pair_config(truth, range));
    const pairspec::Spectrum s = pairspec::simulate(c, {kThreads});
    double top = 0;
    for (double v : s.intensity) top = std::max(top, std::fabs(v));
    std::mt19937_64 random(seed);
    std::normal_distribution<double> noise(0.0, snr > 0 ? peak / snr : 1.0);
    MeasuredSpectrum m;
    m.field_mT = s.field_mT;
    for (double v : s.intensity) m.intensity.push_back(v * peak / top + (snr > 0 ? noise(random) : 0.0));
    return m;
}

// The fit document: the pair at `start`, the block as given.
FitDocument fit_document(const Truth &start, const std::string &block) {
    return pairspec::fit::read_fit_document(pair_config(start, ", \"fit\": " + block));
}

std::size_t index_of(const FitResult &r, const std::string &key) {
    return static_cast<std::size_t>(std::find(r.keys.begin(), r.keys.end(), key) - r.keys.begin());
}

double rms(const std::vector<double> &x) {
    double s = 0;
    for (double v : x) s += v * v;
    return std::sqrt(s / static_cast<double>(x.size()));
}

// ---------------------------------------------------------------------------
// Statistics over noise seeds.

TEST(FitRecovery, EstimatesLieWithinThreeUncertaintiesAndUncertaintiesMatchTheSpread) {
    const Truth truth{16.0, 15.0, 0.3};
    const std::vector<std::string> keys = {"distance_angstrom", "J_MHz", "linewidth_mT"};
    const std::vector<double> true_value = {truth.distance, truth.J, truth.linewidth};
    // Started at the truth with the global stage off: this measures the
    // optimum's scatter and the reported uncertainties, not the search.
    const FitDocument doc = fit_document(
        truth, R"({"vary": {"distance_angstrom": [12, 24], "J_MHz": [-40, 40], "linewidth_mT": [0.1, 0.8]},
                   "global_evaluations": 0})");
    const int seeds = 20;
    std::vector<std::vector<double>> best(3), sigma(3);
    std::vector<std::vector<double>> reported(3, std::vector<double>(3, 0.0));  // mean reported correlation
    std::vector<int> within(3, 0);
    for (int seed = 1; seed <= seeds; ++seed) {
        const MeasuredSpectrum data = measurement(truth, 335, 341, 1024, 1000.0, 50, static_cast<unsigned>(seed));
        const FitResult r = pairspec::fit::fit_spectrum(doc, data, {kThreads});
        ASSERT_EQ(r.keys, keys);
        for (std::size_t i = 0; i < 3; ++i) {
            ASSERT_TRUE(std::isfinite(r.uncertainty[i])) << keys[i];
            best[i].push_back(r.best[i]);
            sigma[i].push_back(r.uncertainty[i]);
            if (std::fabs(r.best[i] - true_value[i]) <= 3 * r.uncertainty[i]) ++within[i];
            for (std::size_t j = 0; j < 3; ++j) {
                ASSERT_LE(std::fabs(r.correlation[i][j]), 1.0) << keys[i] << ", " << keys[j];
                reported[i][j] += r.correlation[i][j] / seeds;
            }
        }
    }
    for (std::size_t i = 0; i < 3; ++i) {
        double mean = 0, mean_sigma = 0;
        for (int k = 0; k < seeds; ++k) mean += best[i][k] / seeds, mean_sigma += sigma[i][k] / seeds;
        double var = 0;
        for (int k = 0; k < seeds; ++k) var += (best[i][k] - mean) * (best[i][k] - mean) / (seeds - 1);
        const double spread = std::sqrt(var);
        EXPECT_GE(within[i], 18) << keys[i];
        EXPECT_GT(mean_sigma, spread / 2) << keys[i] << ": reported " << mean_sigma << ", spread " << spread;
        EXPECT_LT(mean_sigma, spread * 2) << keys[i] << ": reported " << mean_sigma << ", spread " << spread;
        std::printf("%-18s true %-6g mean %-10.6g spread %-10.4g reported %-10.4g within 3 sigma %d/%d\n",
                    keys[i].c_str(), true_value[i], mean, spread, mean_sigma, within[i], seeds);
    }
    // The correlations against the sample correlation of the estimates over
    // the seeds (whose own scatter is about (1 - rho^2) / sqrt(seeds)).
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t j = i + 1; j < 3; ++j) {
            double mi = 0, mj = 0;
            for (int k = 0; k < seeds; ++k) mi += best[i][k] / seeds, mj += best[j][k] / seeds;
            double sij = 0, sii = 0, sjj = 0;
            for (int k = 0; k < seeds; ++k) {
                sij += (best[i][k] - mi) * (best[j][k] - mj);
                sii += (best[i][k] - mi) * (best[i][k] - mi);
                sjj += (best[j][k] - mj) * (best[j][k] - mj);
            }
            const double sample = sij / std::sqrt(sii * sjj);
            std::printf("correlation %s, %s: reported %.3f, sample %.3f\n", keys[i].c_str(), keys[j].c_str(),
                        reported[i][j], sample);
            EXPECT_NEAR(reported[i][j], sample, 0.6 * (1 - sample * sample) + 0.1) << keys[i] << ", " << keys[j];
        }
}

// ---------------------------------------------------------------------------
// The global stage.

TEST(FitGlobalStage, StartFortyPercentShortOfTheDistanceReachesIt) {
    const Truth truth{16.0, 15.0, 0.3};
    const MeasuredSpectrum data = measurement(truth, 335, 341, 512, 1000.0, 50, 7);
    const double noise = 1000.0 / 50;
    const Truth start{0.6 * truth.distance, truth.J, 0.5};
    const std::string vary = R"("vary": {"distance_angstrom": [8, 30], "linewidth_mT": [0.1, 0.8]})";

    // Without the global stage the refinement stays in the start's basin:
    // a fit far worse than the noise (otherwise this test proves nothing).
    const FitResult local = pairspec::fit::fit_spectrum(fit_document(start, "{" + vary + ", \"global_evaluations\": 0}"), data, {kThreads});
    ASSERT_GT(local.rms_residual, 3 * noise) << "the local refinement alone found the minimum from this start";

    const FitResult r = pairspec::fit::fit_spectrum(fit_document(start, "{" + vary + "}"), data, {kThreads});
    const std::size_t d = index_of(r, "distance_angstrom"), w = index_of(r, "linewidth_mT");
    EXPECT_NEAR(r.best[d], truth.distance, 3 * r.uncertainty[d]);
    EXPECT_NEAR(r.best[d], truth.distance, 0.1);
    EXPECT_NEAR(r.best[w], truth.linewidth, 3 * r.uncertainty[w]);
    EXPECT_NEAR(r.rms_residual, noise, 0.1 * noise);
    EXPECT_TRUE(r.at_bound.empty());
    EXPECT_EQ(r.simulations,
              r.global_simulations + r.refine_simulations + r.uncertainty_simulations + r.profile_simulations);
    EXPECT_GT(r.global_simulations, 48u);  // the default start set, 48 per multimodal parameter
    EXPECT_FALSE(r.lack_of_fit);
}

// ---------------------------------------------------------------------------
// Chains of evaluations run beside each other (the start set, the descents,
// the sides of the profiles): the result must not depend on how many.

TEST(FitConcurrency, SameResultOnOneAndOnThreeThreads) {
    const Truth truth{16.0, 8.0, 0.5};
    const MeasuredSpectrum data = measurement(truth, 335, 341, 128, 1000.0, 50, 11);
    const FitDocument doc = fit_document({16.0, -5.0, 0.6}, R"({"vary": {"J_MHz": [-20, 20], "linewidth_mT": [0.2, 1]},
                                                               "global_evaluations": 8, "local_starts": 2})");
    FitDocument coarse = doc;
    coarse.config["orientations"] = 50;  // a sampled powder: cheap spectra, the same chains
    const FitResult one = pairspec::fit::fit_spectrum(coarse, data, {1});
    const FitResult three = pairspec::fit::fit_spectrum(coarse, data, {3});
    EXPECT_EQ(one.best, three.best);
    EXPECT_EQ(one.rss, three.rss);
    EXPECT_EQ(one.low95, three.low95);
    EXPECT_EQ(one.high95, three.high95);
    EXPECT_EQ(one.simulations, three.simulations);
    EXPECT_EQ(one.cheap_simulations, three.cheap_simulations);
    ASSERT_EQ(one.profiles.size(), three.profiles.size());
    for (std::size_t k = 0; k < one.profiles.size(); ++k)
        EXPECT_EQ(one.profiles[k].delta_chi_square, three.profiles[k].delta_chi_square) << one.profiles[k].key;
    EXPECT_EQ(one.alternatives.size(), three.alternatives.size());
}

// ---------------------------------------------------------------------------
// A parameter the data do not determine.

TEST(FitUndetermined, ExchangeFarBelowTheLinewidthIsNotReportedConfidently) {
    // J = 0.1 MHz under lines 0.8 mT (22 MHz) wide.
    const Truth truth{16.0, 0.1, 0.8};
    const MeasuredSpectrum data = measurement(truth, 334, 342, 512, 1.0, 50, 3);
    const FitResult r = pairspec::fit::fit_spectrum(
        fit_document({16.5, 3.0, 0.6},
                     R"({"vary": {"distance_angstrom": [10, 30], "J_MHz": [-10, 10], "linewidth_mT": [0.2, 2]},
                         "global_evaluations": 0})"),
        data, {kThreads});
    const std::size_t j = index_of(r, "J_MHz");
    const bool flagged = std::count(r.at_bound.begin(), r.at_bound.end(), "J_MHz") > 0 ||
                         std::count(r.undetermined.begin(), r.undetermined.end(), "J_MHz") > 0;
    std::printf("J_MHz = %g +- %g%s\n", r.best[j], r.uncertainty[j], flagged ? " (flagged)" : "");
    EXPECT_TRUE(r.uncertainty[j] > truth.J || flagged) << "J = " << r.best[j] << " +- " << r.uncertainty[j];
    if (!flagged) EXPECT_LE(std::fabs(r.best[j] - truth.J), 3 * r.uncertainty[j]);
    // The determined parameters still are.
    const std::size_t d = index_of(r, "distance_angstrom"), w = index_of(r, "linewidth_mT");
    EXPECT_NEAR(r.best[d], truth.distance, 3 * r.uncertainty[d]);
    EXPECT_NEAR(r.best[w], truth.linewidth, 3 * r.uncertainty[w]);
}

// ---------------------------------------------------------------------------
// The measured axis: a shift, a sloping baseline and an uneven axis.

TEST(FitAxis, UnevenAxisWithShiftAndSlopingBaselineIsRecovered) {
    const Truth truth{18.0, 15.0, 0.3};
    const double offset = 0.12, constant = 40.0, slope = -8.0;  // mT; signal units; per mT
    const MeasuredSpectrum fine = measurement(truth, 335, 341, 2401, 1000.0, 0, 0);
    // Steps of two and three fine steps in turn (the fit simulates on a
    // uniform grid of the finest spacing, and interpolates between its
    // points); the axis as the instrument reported it, `offset` mT below
    // the true one.
    MeasuredSpectrum data;
    for (std::size_t k = 0; k < fine.field_mT.size(); ++k) {
        if (k % 5 != 0 && k % 5 != 2) continue;
        const double B = fine.field_mT[k];
        data.field_mT.push_back(B - offset);
        data.intensity.push_back(fine.intensity[k] + constant + slope * (B - offset - 338.0));
    }
    const FitResult r = pairspec::fit::fit_spectrum(
        fit_document({18.0, 15.0, 0.35},
                     R"({"vary": {"field_offset_mT": [-0.5, 0.5], "linewidth_mT": [0.1, 0.8]}, "baseline": "linear"})"),
        data, {kThreads});
    ASSERT_FALSE(r.notes.empty());
    EXPECT_NE(r.notes[0].find("not uniform"), std::string::npos) << r.notes[0];
    EXPECT_NEAR(r.best[index_of(r, "field_offset_mT")], offset, 2e-3);
    EXPECT_NEAR(r.best[index_of(r, "linewidth_mT")], truth.linewidth, 2e-3);
    ASSERT_EQ(r.baseline.size(), 2u);
    EXPECT_NEAR(r.baseline[1], slope, 0.05);
    EXPECT_NEAR(r.baseline[0] + r.baseline[1] * (338.0 - r.baseline_centre_mT), constant, 0.5);
    // What is left is the linear interpolation's error, far below the signal.
    std::vector<double> residual;
    for (std::size_t k = 0; k < r.data.size(); ++k) residual.push_back(r.data[k] - r.model[k]);
    EXPECT_LT(rms(residual), 2.0);
}

// ---------------------------------------------------------------------------
// Parameters as edits of the document, against values worked out by hand.

TEST(FitParameters, KeysEditTheDocument) {
    const Document base = Document::parse(
        R"({"gA": [2.0, 2.1, 2.2], "gB": [[2, 0, 0], [0, 2, 0], [0, 0, 2]], "r_angstrom": [3, 0, 4],
            "linewidth_mT": [0.2, 0.05], "J_MHz": 1})");
    struct Case {
        std::vector<std::string> keys;
        std::vector<double> values;
        std::string pointer;  // JSON pointer of the edited value
        std::vector<double> expected;
    };
    const double s = std::sqrt(0.5);
    const std::vector<Case> cases = {
        {{"gA[2]"}, {2.5}, "/gA", {2.0, 2.1, 2.5}},
        {{"gB[1][2]"}, {0.1}, "/gB/1", {0, 2, 0.1}},
        {{"linewidth_mT[1]"}, {0.3}, "/linewidth_mT", {0.2, 0.3}},
        {{"J_MHz"}, {-7}, "/J_MHz", {-7}},
        {{"temperature_K"}, {20}, "/temperature_K", {20}},  // added; parse_config judges it
        {{"distance_angstrom"}, {10}, "/r_angstrom", {6, 0, 8}},
        {{"theta_deg"}, {90}, "/r_angstrom", {5, 0, 5 * std::cos(M_PI / 2)}},
        {{"theta_deg", "phi_deg"}, {90, 45}, "/r_angstrom", {5 * s, 5 * s, 5 * std::cos(M_PI / 2)}},
        {{"distance_angstrom", "theta_deg", "phi_deg"}, {2, 0, 0}, "/r_angstrom", {0, 0, 2}},
    };
    for (const Case &c : cases) {
        std::vector<pairspec::fit::ParameterKey> keys;
        for (const std::string &k : c.keys) keys.push_back(pairspec::fit::parse_key(k));
        const pairspec::fit::ParameterMap map(base, keys);
        double offset = -1;
        const Document d = map.apply(c.values, offset);
        EXPECT_EQ(offset, 0.0);
        const Document &v = d.at(Document::json_pointer(c.pointer));
        const std::vector<double> got = v.is_array() ? v.get<std::vector<double>>() : std::vector<double>{v.get<double>()};
        ASSERT_EQ(got.size(), c.expected.size()) << c.keys[0];
        for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.expected[i], 1e-12) << c.keys[0] << " " << i;
    }
    // The current values: |r| = 5, theta = acos(4/5), phi = 0.
    std::vector<pairspec::fit::ParameterKey> keys;
    for (const char *k : {"distance_angstrom", "theta_deg", "phi_deg", "gA[1]", "mw_GHz", "field_offset_mT"})
        keys.push_back(pairspec::fit::parse_key(k));
    const std::vector<double> now = pairspec::fit::ParameterMap(base, keys).current();
    EXPECT_DOUBLE_EQ(now[0], 5.0);
    EXPECT_NEAR(now[1], std::acos(0.8) * 180 / M_PI, 1e-12);
    EXPECT_EQ(now[2], 0.0);
    EXPECT_EQ(now[3], 2.1);
    EXPECT_TRUE(std::isnan(now[4]));  // absent: the fit starts half-way
    EXPECT_EQ(now[5], 0.0);
}

TEST(FitParameters, KeysThatCannotBeVariedAreRefusedByName) {
    const Document base = Document::parse(R"({"gA": [2.0, 2.1, 2.2], "gB": [2, 2, 2], "r_angstrom": [0, 0, 15],
                                              "linewidth_mT": 0.2, "lineshape": "gaussian"})");
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"gA[3]"}, "beyond the 3 elements"},
        {{"gA"}, "is an array"},
        {{"gB[0][0]"}, "is not an array"},
        {{"lineshape"}, "not a number"},
        {{"nuclei[0]"}, "not in the configuration"},
        {{"field_mT"}, "set from the measured field axis"},
        {{"points"}, "set from the measured field axis"},
        {{"distance_angstrom", "r_angstrom[2]"}, "both edit r"},
        {{"gA[0]", "gA[0]"}, "varied twice"},
        {{"gA[-1]"}, "not a parameter key"},
        {{"2gA"}, "not a parameter key"},
        {{"gA[1"}, "not a parameter key"},
        {{"theta_deg[0]"}, "a number, not an array"},
    };
    for (const auto &[names, message] : cases) {
        try {
            std::vector<pairspec::fit::ParameterKey> keys;
            for (const std::string &k : names) keys.push_back(pairspec::fit::parse_key(k));
            pairspec::fit::ParameterMap map(base, keys);
            ADD_FAILURE() << names.back() << ": accepted";
        } catch (const FitError &e) {
            EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << names.back() << ": " << e.what();
            EXPECT_EQ(e.key.rfind("fit.vary.", 0), 0u) << e.key;
        }
    }
}

TEST(FitDocumentReading, BadBlocksNameTheirKey) {
    const std::string pair = R"("gA": [2, 2, 2], "gB": [2, 2, 2], "r_angstrom": [0, 0, 15])";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "fit"},
        {R"(, "fit": 3)", "fit"},
        {R"(, "fit": {"vary": {}})", "fit.vary"},
        {R"(, "fit": {"vary": {"J_MHz": [1]}})", "fit.vary.J_MHz"},
        {R"(, "fit": {"vary": {"J_MHz": [5, 1]}})", "fit.vary.J_MHz"},
        {R"(, "fit": {"vary": {"J_MHz": ["a", 1]}})", "fit.vary.J_MHz"},
        {R"(, "fit": {"vary": {"J_MHz": [0, 1]}, "baseline": "cubic"})", "fit.baseline"},
        {R"(, "fit": {"vary": {"J_MHz": [0, 1]}, "method": "x"})", "fit.method"},
        {R"(, "fit": {"vary": {"J_MHz": [0, 1]}, "global_evaluations": 2.5})", "fit.global_evaluations"},
        {R"(, "fit": {"vary": {"J MHz": [0, 1]}})", "fit.vary.J MHz"},
    };
    for (const auto &[extra, key] : cases) {
        try {
            (void)pairspec::fit::read_fit_document("{" + pair + extra + "}");
            ADD_FAILURE() << extra << ": accepted";
        } catch (const FitError &e) {
            EXPECT_EQ(e.key, key) << extra << ": " << e.what();
        }
    }
    // A key given twice is refused, as by parse_config.
    EXPECT_THROW((void)pairspec::fit::read_fit_document("{" + pair + R"(, "J_MHz": 1, "J_MHz": 2, "fit": {"vary": {"J_MHz": [0, 3]}}})"),
                 pairspec::ConfigError);
    const FitDocument ok = pairspec::fit::read_fit_document(
        "{" + pair + R"(, "fit": {"vary": {"linewidth_mT": [0.1, 1], "J_MHz": [-5, 5]}, "baseline": "constant"}})");
    ASSERT_EQ(ok.vary.size(), 2u);
    EXPECT_EQ(ok.vary[0].key, "linewidth_mT");  // the order of the block
    EXPECT_EQ(ok.vary[1].low, -5.0);
    EXPECT_EQ(ok.baseline, pairspec::fit::Baseline::constant);
    EXPECT_FALSE(ok.config.contains("fit"));
}

TEST(FitSetUp, BoundsTheConfigurationRefusesAreReportedBeforeFitting) {
    MeasuredSpectrum data;
    for (int k = 0; k < 64; ++k) data.field_mT.push_back(335 + 0.1 * k), data.intensity.push_back(std::sin(k * 0.3));
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"("linewidth_mT": 0.3, "fit": {"vary": {"linewidth_mT": [0, 1]}})", "fit.vary.linewidth_mT"},
        {R"("linewidth_mT": 0.3, "fit": {"vary": {"linewidth_mT": [0.5, 1]}})", "fit.vary.linewidth_mT"},
        {R"("fit": {"vary": {"colour_nm": [400, 700]}})", "fit.vary.colour_nm"},
    };
    for (const auto &[extra, key] : cases) {
        const FitDocument doc = pairspec::fit::read_fit_document(
            R"({"gA": [2, 2, 2], "gB": [2, 2, 2], "r_angstrom": [0, 0, 15], )" + extra + "}");
        try {
            (void)pairspec::fit::fit_spectrum(doc, data);
            ADD_FAILURE() << extra << ": accepted";
        } catch (const FitError &e) {
            EXPECT_EQ(e.key, key) << e.what();
        }
    }
}

// ---------------------------------------------------------------------------
// The stages' own numerics.

TEST(FitNoise, EstimateFromTheDataIsWithinTwentyPercent) {
    // Narrow (0.1 mT: 17 points per width) and broad (1 mT) lines of the
    // pair, 1024 points, noise at signal-to-noise 20, 50 and 200.
    for (const double width : {0.03, 0.1, 1.0}) {
        const MeasuredSpectrum clean = measurement({16.0, 15.0, width}, 334, 340, 1024, 1.0, 0, 0);
        for (const double snr : {20.0, 50.0, 200.0})
            for (unsigned seed = 1; seed <= 3; ++seed) {
                std::mt19937_64 random(seed);
                std::normal_distribution<double> noise(0.0, 1.0 / snr);
                std::vector<double> y = clean.intensity;
                for (double &v : y) v += noise(random);
                const double estimate = pairspec::fit::estimate_noise(y);
                EXPECT_NEAR(estimate, 1.0 / snr, 0.2 / snr) << "width " << width << ", S/N " << snr << ", seed " << seed;
            }
    }
}

TEST(FitAxisInterpolation, ErrorIsBoundedByTheCurvature) {
    // y = the derivative of a Gaussian on a grid of step h, read at uneven
    // points: |error| <= h^2/8 max|y''| (nearest-value reading would be off
    // by up to h/2 max|y'|, far more at this step).
    const double sigma = 0.1, h = 0.02, x0 = -1;
    auto y = [&](double x) { return -x / (sigma * sigma) * std::exp(-x * x / (2 * sigma * sigma)); };
    std::vector<double> grid;
    for (int k = 0; k <= 100; ++k) grid.push_back(y(x0 + k * h));
    double curvature = 0;  // max|y''|, numerically
    for (double x = -1; x <= 1; x += 1e-4)
        curvature = std::max(curvature, std::fabs((y(x + 1e-4) - 2 * y(x) + y(x - 1e-4)) / 1e-8));
    const double bound = h * h / 8 * curvature;
    std::vector<double> field = {x0};
    for (int k = 1; field.back() < 1 - 0.05; ++k) field.push_back(field.back() + (k % 2 ? 0.013 : 0.031));
    field.push_back(1.0);
    const pairspec::fit::FieldAxis axis(field);
    ASSERT_FALSE(axis.uniform());
    double worst = 0;
    for (double x : field) worst = std::max(worst, std::fabs(pairspec::fit::interpolate_uniform(grid, x0, h, x) - y(x)));
    std::printf("interpolation: worst %.4g, bound %.4g\n", worst, bound);
    EXPECT_LE(worst, bound);
    EXPECT_GT(worst, 0.2 * bound);  // the bound is not loose beyond meaning
    // The axis's own reading of a grid under it: the same interpolation.
    std::vector<double> under;
    const double step = 2.0 / (axis.grid_points() - 1);
    for (int k = 0; k < axis.grid_points(); ++k) under.push_back(y(x0 + k * step));
    const std::vector<double> read = axis.onto_data(under);
    double worst_axis = 0;
    for (std::size_t k = 0; k < field.size(); ++k) worst_axis = std::max(worst_axis, std::fabs(read[k] - y(field[k])));
    EXPECT_LE(worst_axis, step * step / 8 * curvature);
}

TEST(FitAxisInterpolation, AUniformSweepWrittenWithFewDecimalsIsUniform) {
    // 4096 points over 330..340 mT (a step of 2.44 uT) written with 4
    // decimals lie up to 2% of a step off their line: still the uniform
    // sweep, simulated on its own points; one point moved by a tenth of a
    // step is not.  Given in gauss (a decimal more once in mT) the same.
    for (const double to_mT : {1.0, 0.1}) {
        std::vector<double> field;
        for (int k = 0; k < 4096; ++k) field.push_back(std::round((330 + 10.0 * k / 4095) / to_mT * 1e4) / 1e4 * to_mT);
        EXPECT_TRUE(pairspec::fit::FieldAxis(field).uniform()) << to_mT;
        field[2000] += 0.1 * 10.0 / 4095;
        EXPECT_FALSE(pairspec::fit::FieldAxis(field).uniform()) << to_mT;
    }
}

TEST(FitLinearTerms, NonNegativeWeightsAndFreeBaseline) {
    // Data = 2 a - 0.5 b + 3: the weight of b stays at zero and the fit is
    // that of a and the constant alone, solved apart.
    const int n = 50;
    Eigen::VectorXd a(n), b(n), data(n);
    for (int k = 0; k < n; ++k) {
        a[k] = std::exp(-0.01 * (k - 20) * (k - 20));
        b[k] = std::exp(-0.01 * (k - 30) * (k - 30));
        data[k] = 2 * a[k] - 0.5 * b[k] + 3;
    }
    const pairspec::fit::LinearTerms terms(data, Eigen::MatrixXd::Ones(n, 1));
    const pairspec::fit::LinearSolution s = terms.solve({a, b});
    EXPECT_EQ(s.weights[1], 0.0);
    Eigen::MatrixXd A(n, 2);
    A.col(0) = a;
    A.col(1) = Eigen::VectorXd::Ones(n);
    const Eigen::VectorXd c = A.colPivHouseholderQr().solve(data);
    EXPECT_NEAR(s.weights[0], c[0], 1e-10);
    EXPECT_NEAR(s.baseline[0], c[1], 1e-10);
    EXPECT_NEAR(s.rss, (data - A * c).squaredNorm(), 1e-9);
    // One spectrum keeps a free sign.
    const pairspec::fit::LinearSolution one = pairspec::fit::LinearTerms(-data, Eigen::MatrixXd::Ones(n, 1)).solve({a});
    EXPECT_LT(one.weights[0], 0);
}

}  // namespace
