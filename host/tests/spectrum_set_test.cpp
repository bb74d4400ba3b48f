// Fits of several spectra together, series, and the fitted curves, against
// measurements made here: spectra simulated with known parameters at X
// (9.5 GHz) and Q band (34 GHz), Gaussian noise of known level added with
// fixed seeds.  What is checked is what the fit does not compute itself:
// the true parameters, the noise levels put in, and the spectrum that
// pairspec's simulation gives for the reported configuration.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "config_json.h"
#include "fit.h"
#include "model.h"
#include "refine.h"
#include "sample/simulate.h"
#include "series.h"
#include "uncertainty.h"

namespace {

using pairspec::MeasuredSpectrum;
using pairspec::fit::Document;
using pairspec::fit::FitDocument;
using pairspec::fit::FitResult;

constexpr int kThreads = 4;
constexpr double kLevel95 = 3.841458820694124;  // the chi-square quantile of one degree of freedom

// Two radicals without hyperfine structure, rhombic g with the principal
// axes of B permuted against A's (exchange mixes the states), r along z.
std::string pair(double r, double J, double linewidth, const std::string &extra = "") {
    char text[512];
    std::snprintf(text, sizeof text,
                  R"({"gA": [2.0089, 2.0061, 2.0027], "gB": [2.0061, 2.0027, 2.0089], "r_angstrom": [0, 0, %.17g],
                      "J_MHz": %.17g, "linewidth_mT": %.17g%s})",
                  r, J, linewidth, extra.c_str());
    return text;
}

struct Band {
    double mw_GHz, lo, hi;
};
const Band kX{9.5, 333.5, 341.5}, kQ{34.0, 1203.5, 1216.5};

// The spectrum of r, J, linewidth at `band` on `points` fields, shifted by
// `offset_mT` (the data at B show the spectrum at B + offset), scaled to a
// largest magnitude `peak`, plus Gaussian noise of standard deviation
// `noise` (its seed `seed`).
MeasuredSpectrum measurement(double r, double J, double linewidth, const Band &band, int points, double peak,
                             double noise, unsigned seed, double offset_mT = 0) {
    char range[160];
    std::snprintf(range, sizeof range, R"(, "mw_GHz": %.17g, "field_mT": [%.17g, %.17g], "points": %d)", band.mw_GHz,
                  band.lo + offset_mT, band.hi + offset_mT, points);
    const pairspec::Spectrum s = pairspec::simulate(pairspec::parse_config(pair(r, J, linewidth, range)), {kThreads});
    double top = 0;
    for (double v : s.intensity) top = std::max(top, std::fabs(v));
    std::mt19937_64 random(seed);
    std::normal_distribution<double> gauss(0.0, noise);
    MeasuredSpectrum m;
    for (std::size_t k = 0; k < s.intensity.size(); ++k) {
        m.field_mT.push_back(s.field_mT[k] - offset_mT);
        m.intensity.push_back(s.intensity[k] * peak / top + gauss(random));
    }
    m.format = "arrays";
    return m;
}

std::size_t index_of(const FitResult &r, const std::string &key) {
    const auto at = std::find(r.keys.begin(), r.keys.end(), key);
    if (at == r.keys.end()) {
        ADD_FAILURE() << key << " is not among the keys";
        return 0;
    }
    return static_cast<std::size_t>(at - r.keys.begin());
}

// The local minima of a profile over the whole range below `level`.
std::size_t profile_minima(const FitResult &r, const std::string &key, double level) {
    for (const pairspec::fit::Profile &p : r.profiles) {
        if (p.key != key || !p.asked) continue;
        std::size_t minima = 0;
        const std::vector<double> &d = p.delta_chi_square;
        for (std::size_t k = 0; k < d.size(); ++k) {
            const bool left = k == 0 || d[k] <= d[k - 1], right = k + 1 == d.size() || d[k] <= d[k + 1];
            // Equal neighbours (the best point beside a step) count once.
            if (left && right && d[k] < level && !(k > 0 && d[k] == d[k - 1])) ++minima;
        }
        return minima;
    }
    ADD_FAILURE() << "no profile of " << key << " was asked for";
    return 0;
}

// ---------------------------------------------------------------------------
// The curve: scale times the unnormalised simulation of the reported
// configuration plus the baseline is the fit.

TEST(FitCurve, ScaleTimesTheSimulationOfTheConfigurationPlusBaselineIsTheFit) {
    MeasuredSpectrum data = measurement(16, 12, 0.4, kX, 200, 800, 8, 3, 0.06);
    for (std::size_t k = 0; k < data.field_mT.size(); ++k) data.intensity[k] += 40 + 25 * (data.field_mT[k] - 337);
    const FitDocument doc = pairspec::fit::read_fit_document(
        pair(16, 10, 0.5, R"(, "mw_GHz": 9.5, "fit": {"vary": {"J_MHz": [0, 20], "linewidth_mT": [0.2, 0.8],
             "field_offset_mT": [-0.2, 0.2]}, "baseline": "linear", "global_evaluations": 0})"));
    const FitResult r = pairspec::fit::fit_spectrum(doc, data, {kThreads});
    ASSERT_EQ(r.spectra.size(), 1u);
    const pairspec::fit::SpectrumFit &s = r.spectra[0];
    EXPECT_NEAR(s.field_offset_mT, 0.06, 0.02);
    const pairspec::Spectrum y = pairspec::simulate(pairspec::parse_config(r.configuration.dump()), {kThreads});
    ASSERT_EQ(y.intensity.size(), data.field_mT.size());
    ASSERT_EQ(s.baseline.size(), 2u);
    double worst = 0, top = 0;
    for (std::size_t k = 0; k < y.intensity.size(); ++k) {
        const double B = data.field_mT[k];
        const double fit = r.scale * y.intensity[k] + s.baseline[0] + s.baseline[1] * (B - s.baseline_centre_mT);
        worst = std::max(worst, std::fabs(fit - s.model[k]));
        top = std::max(top, std::fabs(s.model[k]));
        EXPECT_NEAR(y.field_mT[k], B + s.field_offset_mT, 1e-9);
    }
    EXPECT_LT(worst, 1e-9 * top) << "the curve rebuilt from the result differs from the fit";
    EXPECT_EQ(r.scale, s.scale);
    EXPECT_EQ(r.baseline, s.baseline);
    // The CSV: the comment, the header, a row per point.
    const std::string csv = pairspec::fit::curve_csv(s);
    EXPECT_EQ(csv.rfind("# fit(B) = scale * y(B)", 0), 0u);
    EXPECT_NE(csv.find("\nfield_mT,data,fit,residual\n"), std::string::npos);
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 2 + static_cast<long>(data.field_mT.size()));
}

TEST(FitCurve, AMixturesComponentsAsTheFitWeighsThemAddUpToTheFit) {
    // Copper-free: a coupled pair and a lone radical, their weights solved.
    const std::string mixture = R"({"mw_GHz": 9.5, "linewidth_mT": 0.35, "field_mT": [334, 341], "points": 160,
        "components": [{"gA": [2.0089, 2.0061, 2.0027], "gB": [2.0061, 2.0027, 2.0089], "r_angstrom": [0, 0, 15]},
                       {"spins": 1, "gA": [2.0089, 2.0061, 2.0027], "weight": 0.3}]})";
    const pairspec::Spectrum s = pairspec::simulate(pairspec::parse_config(mixture), {kThreads});
    MeasuredSpectrum data;
    std::mt19937_64 random(9);
    std::normal_distribution<double> gauss(0.0, 0.002);
    data.field_mT = s.field_mT;
    for (double v : s.intensity) data.intensity.push_back(v + gauss(random));
    Document config = Document::parse(mixture);
    config.erase("field_mT");
    config.erase("points");
    config["components"][1]["weight"] = 1.0;
    config["fit"] = Document::parse(R"({"vary": {"linewidth_mT": [0.2, 0.6]}, "global_evaluations": 0})");
    const FitResult r = pairspec::fit::fit_spectrum(pairspec::fit::read_fit_document(config.dump()), data, {kThreads});
    const pairspec::fit::SpectrumFit &sp = r.spectra.at(0);
    ASSERT_EQ(sp.components.size(), 2u);
    ASSERT_EQ(r.weights.size(), 2u);
    EXPECT_NEAR(r.weights[1].fraction, 0.3 / 1.3, 0.02);
    double worst = 0, top = 0;
    for (std::size_t k = 0; k < sp.model.size(); ++k) {
        worst = std::max(worst, std::fabs(sp.components[0][k] + sp.components[1][k] - sp.model[k]));
        top = std::max(top, std::fabs(sp.model[k]));
    }
    EXPECT_LT(worst, 1e-9 * top);
    // And the configuration with its fractions, simulated, times the scale.
    const pairspec::Spectrum y = pairspec::simulate(pairspec::parse_config(r.configuration.dump()), {kThreads});
    worst = 0;
    for (std::size_t k = 0; k < sp.model.size(); ++k) worst = std::max(worst, std::fabs(r.scale * y.intensity[k] - sp.model[k]));
    EXPECT_LT(worst, 1e-6 * top);
}

// ---------------------------------------------------------------------------
// X and Q band together.

// r = 25 angstrom, J = 8 MHz: at X band alone the exchange has two minima
// (J near 7 and near -4 MHz) and the distance runs to its bound; at Q band
// the g anisotropy separates the lines four times as far and decides.
TEST(FitJoint, QBandDecidesTheDistanceAndExchangeThatXBandLeavesAmbiguous) {
    const double r = 25, J = 8, w = 0.5;
    const MeasuredSpectrum x = measurement(r, J, w, kX, 256, 1000, 100, 1);
    const MeasuredSpectrum q = measurement(r, J, w, kQ, 256, 1000, 100, 2);
    const std::string block = R"("vary": {"distance_angstrom": [10, 30], "J_MHz": [-40, 40], "linewidth_mT": [0.2, 1.0]},
                                 "profile": "J_MHz")";
    // Started away from the truth: 22 angstrom, J of the other sign.
    const FitResult alone = pairspec::fit::fit_spectrum(
        pairspec::fit::read_fit_document(pair(22, -10, 0.5, R"(, "mw_GHz": 9.5, "fit": {)" + block + "}")), x, {kThreads});
    EXPECT_EQ(profile_minima(alone, "J_MHz", kLevel95), 2u) << "X band alone should leave J ambiguous";
    EXPECT_FALSE(alone.ambiguous.empty());

    const FitDocument doc = pairspec::fit::read_fit_document(pair(22, -10, 0.5, R"(, "fit": {)" + block + R"(,
        "spectra": [{"file": "x", "name": "X", "mw_GHz": 9.5}, {"file": "q", "name": "Q", "mw_GHz": 34}]})"));
    const FitResult joint = pairspec::fit::fit_spectra(doc, {x, q}, {kThreads});
    ASSERT_EQ(joint.spectra.size(), 2u);
    const std::size_t d = index_of(joint, "distance_angstrom"), j = index_of(joint, "J_MHz");
    EXPECT_NEAR(joint.best[d], r, 2 * joint.uncertainty[d]);
    EXPECT_NEAR(joint.best[j], J, 2 * joint.uncertainty[j]);
    EXPECT_LT(joint.uncertainty[j], 1.0);
    EXPECT_EQ(profile_minima(joint, "J_MHz", kLevel95), 1u);
    EXPECT_TRUE(joint.ambiguous.empty());
    for (const pairspec::fit::SpectrumFit &s : joint.spectra) {
        EXPECT_NEAR(s.rms_residual / s.noise, 1.0, 0.15) << s.name;
        EXPECT_FALSE(s.lack_of_fit) << s.name;
        EXPECT_EQ(s.points, 256u);
    }
    EXPECT_EQ(joint.spectra[1].mw_GHz, 34.0);
    EXPECT_EQ(joint.points, 512u);
}

// The joint covariance with correlated noise: the spectra's noises are
// independent, so the joint residual's correlation matrix is block
// diagonal, each spectrum's autocorrelation over its own rows.  Against
// the sandwich s^2 A J^T R J A (A = (J^T J)^-1) with R written out as a
// dense matrix, J taken by central differences as the covariance takes it.
TEST(FitJointNoise, TheJointCovarianceTakesEachSpectrumsNoiseCorrelationOnItsOwnRows) {
    const MeasuredSpectrum x = measurement(25, 8, 0.5, kX, 96, 1000, 100, 1);
    const MeasuredSpectrum q = measurement(25, 8, 0.5, kQ, 64, 1000, 100, 2);
    const FitDocument doc = pairspec::fit::read_fit_document(pair(24, 6, 0.55, R"(, "fit": {
        "vary": {"distance_angstrom": [10, 30], "J_MHz": [-40, 40], "linewidth_mT": [0.2, 1.0]},
        "spectra": [{"file": "x", "name": "X", "mw_GHz": 9.5}, {"file": "q", "name": "Q", "mw_GHz": 34}]})"));
    std::vector<std::string> notes;
    pairspec::fit::Model model(doc, std::vector<MeasuredSpectrum>{x, q}, {kThreads}, notes);
    ASSERT_EQ(model.points(), 160u);
    const std::vector<double> u = model.start_u();
    const std::vector<double> rhoX = {1.0, 0.6, 0.3, 0.1}, rhoQ = {1.0, -0.2};
    const pairspec::fit::Covariance cov =
        pairspec::fit::covariance(model, u, 2.0, {{0, 96, rhoX}, {96, 64, rhoQ}});

    const Eigen::Index n = 160, p = 3;
    Eigen::MatrixXd J(n, p);
    for (Eigen::Index i = 0; i < p; ++i) {
        std::vector<double> up = u, down = u;
        up[static_cast<std::size_t>(i)] += pairspec::fit::kDifferenceStep;
        down[static_cast<std::size_t>(i)] -= pairspec::fit::kDifferenceStep;
        const Eigen::VectorXd a = model.evaluate(up).residual, b = model.evaluate(down).residual;
        J.col(i) = (a - b) / (2 * pairspec::fit::kDifferenceStep);
    }
    Eigen::MatrixXd R = Eigen::MatrixXd::Zero(n, n);
    for (const auto &[first, rows, rho] : {std::tuple{0, 96, rhoX}, std::tuple{96, 64, rhoQ}})
        for (int a = 0; a < rows; ++a)
            for (int b = 0; b < rows; ++b)
                if (static_cast<std::size_t>(std::abs(a - b)) < rho.size()) R(first + a, first + b) = rho[static_cast<std::size_t>(std::abs(a - b))];
    const Eigen::MatrixXd A = (J.transpose() * J).inverse();
    const Eigen::MatrixXd expected = 2.0 * A * J.transpose() * R * J * A;
    double log_sum = 0;
    for (Eigen::Index i = 0; i < p; ++i) {
        ASSERT_FALSE(cov.undetermined[static_cast<std::size_t>(i)]);
        for (Eigen::Index j = 0; j < p; ++j)
            EXPECT_NEAR(cov.u(i, j), expected(i, j), 1e-7 * std::sqrt(expected(i, i) * expected(j, j))) << i << ", " << j;
        log_sum += std::log(expected(i, i) / (2.0 * A(i, i)));
    }
    EXPECT_NEAR(cov.noise_factor, std::exp(log_sum / 3), 1e-7);
    EXPECT_GT(std::fabs(cov.noise_factor - 1), 0.05);  // the correlation shows
}

// Each band its own linewidth (per_spectrum) and field offset (its own by
// default), the exchange shared.
TEST(FitJoint, PerSpectrumLinewidthsAndOffsetsAreRecovered) {
    const double r = 16, J = 12;
    const MeasuredSpectrum x = measurement(r, J, 0.4, kX, 160, 1000, 10, 4, 0.05);
    const MeasuredSpectrum q = measurement(r, J, 0.8, kQ, 160, 500, 5, 5, -0.12);
    const FitDocument doc = pairspec::fit::read_fit_document(pair(r, 5, 0.6, R"(, "fit": {
        "vary": {"J_MHz": [0, 30], "linewidth_mT": [0.2, 1.2], "field_offset_mT": [-0.3, 0.3]},
        "per_spectrum": ["linewidth_mT"], "global_evaluations": 8,
        "spectra": [{"file": "x", "name": "X", "mw_GHz": 9.5}, {"file": "q", "name": "Q", "mw_GHz": 34}]})"));
    const FitResult r2 = pairspec::fit::fit_spectra(doc, {x, q}, {kThreads});
    const std::vector<std::string> keys = {"J_MHz", "linewidth_mT@X", "linewidth_mT@Q", "field_offset_mT@X",
                                           "field_offset_mT@Q"};
    ASSERT_EQ(r2.keys, keys);
    const std::vector<double> truth = {J, 0.4, 0.8, 0.05, -0.12};
    for (std::size_t i = 0; i < keys.size(); ++i) {
        EXPECT_NEAR(r2.best[i], truth[i], 3 * r2.uncertainty[i]) << keys[i];
        EXPECT_TRUE(std::isfinite(r2.uncertainty[i])) << keys[i];
    }
    EXPECT_NEAR(r2.spectra[0].field_offset_mT, r2.best[3], 1e-12);
    EXPECT_NEAR(r2.spectra[1].field_offset_mT, r2.best[4], 1e-12);
    EXPECT_EQ(r2.spectra[1].configuration["linewidth_mT"].get<double>(), r2.best[2]);
}

// Two X-band spectra of one sample, the second in units ten times larger
// and five times noisier relative to its signal (signal to noise 20
// against 100): weighted by its noise it adds a twenty-fifth to the first
// one's information; unweighted it would swamp the joint residual.
TEST(FitJoint, ANoisySpectrumIsWeightedDownByItsNoise) {
    const double r = 16, J = 12;
    const MeasuredSpectrum x = measurement(r, J, 0.5, kX, 160, 1000, 10, 6);
    const MeasuredSpectrum q = measurement(r, J, 0.5, kX, 160, 10000, 500, 7);
    const std::string vary = R"("vary": {"J_MHz": [0, 30], "linewidth_mT": [0.2, 1.0]}, "global_evaluations": 0)";
    const FitResult alone = pairspec::fit::fit_spectrum(
        pairspec::fit::read_fit_document(pair(r, 9, 0.6, R"(, "mw_GHz": 9.5, "fit": {)" + vary + "}")), x, {kThreads});
    const FitDocument doc = pairspec::fit::read_fit_document(pair(r, 9, 0.6, R"(, "fit": {)" + vary + R"(,
        "spectra": [{"file": "x", "mw_GHz": 9.5}, {"file": "noisy", "mw_GHz": 9.5}]})"));
    const FitResult joint = pairspec::fit::fit_spectra(doc, {x, q}, {kThreads});
    ASSERT_EQ(joint.spectra.size(), 2u);
    for (const auto &s : joint.spectra)
        std::printf("spectrum %s: noise %.4g, rms %.4g, reduced chi-square %.3g, weight %.3g\n", s.name.c_str(), s.noise,
                    s.rms_residual, s.reduced_chi_square, s.weight);
    EXPECT_NEAR(joint.spectra[0].noise, 10, 2);
    EXPECT_NEAR(joint.spectra[1].noise, 500, 100);
    EXPECT_NEAR(joint.spectra[0].weight / joint.spectra[1].weight, 50, 12);
    // Each residual over the noise as confirmed on it at the best fit (noise.h).
    for (const auto &s : joint.spectra) EXPECT_DOUBLE_EQ(s.weight, 1 / s.noise) << s.name;
    // A chi-square: about one per degree of freedom, each spectrum at its noise.
    // (The noise estimate of 160 points is good to some 20%.)
    EXPECT_NEAR(joint.reduced_chi_square, 1.0, 0.35);
    EXPECT_FALSE(joint.lack_of_fit);
    const std::size_t j = index_of(joint, "J_MHz");
    // The first one's information and a twenty-fifth of it more: the
    // uncertainty 1 / sqrt(1.04) of the first one's alone.
    EXPECT_LE(joint.uncertainty[j], 1.1 * alone.uncertainty[j]);
    EXPECT_GT(joint.uncertainty[j], 0.9 * alone.uncertainty[j]);
    EXPECT_NEAR(joint.best[j], alone.best[j], alone.uncertainty[j]);
    EXPECT_NEAR(joint.best[j], J, 3 * joint.uncertainty[j]);
}

// ---------------------------------------------------------------------------
// A series: six spectra along a trend in J, each fitted on its own.

TEST(FitSeries, ATrendInExchangeIsRecoveredPointByPoint) {
    const std::vector<double> trend = {2, 6, 10, 14, 18, 22};
    std::vector<MeasuredSpectrum> data;
    for (std::size_t k = 0; k < trend.size(); ++k)
        data.push_back(measurement(16, trend[k], 0.5, kX, 160, 1000, 10, 40 + static_cast<unsigned>(k)));
    const FitDocument doc = pairspec::fit::read_fit_document(pair(16, 12, 0.6, R"(, "mw_GHz": 9.5, "fit": {
        "vary": {"J_MHz": [-5, 30], "linewidth_mT": [0.2, 1.0]}})"));
    std::vector<pairspec::fit::SeriesRow> rows(trend.size());
    pairspec::fit::run_series(trend.size(), kThreads, [&](std::size_t k, int threads) {
        rows[k].name = std::to_string(k + 1);
        rows[k].result = pairspec::fit::fit_spectrum(doc, data[k], {threads});
        rows[k].ok = true;
    });
    for (std::size_t k = 0; k < trend.size(); ++k) {
        const FitResult &r = rows[k].result;
        EXPECT_NEAR(r.best[0], trend[k], 3 * r.uncertainty[0]) << "spectrum " << k + 1;
        std::printf("J %g: %.4g +- %.3g, alternatives %zu\n", trend[k], r.best[0], r.uncertainty[0], r.alternatives.size());
        EXPECT_LT(r.uncertainty[0], 1.0) << "spectrum " << k + 1;
    }
    // The same fit alone, on the threads the series gave it, is the same fit.
    const FitResult once = pairspec::fit::fit_spectrum(doc, data[3], {1});
    EXPECT_EQ(once.best, rows[3].result.best);
    rows[2].ok = false;
    rows[2].error = "x.txt: no such file";
    const std::string table = pairspec::fit::series_table({"J_MHz", "linewidth_mT"}, rows);
    EXPECT_EQ(table.rfind("position,name,file,status,J_MHz,J_MHz_uncertainty,linewidth_mT,linewidth_mT_uncertainty,"
                          "rms_residual,noise,rms_over_noise,reduced_chi_square,lack_of_fit,warnings\n", 0), 0u);
    EXPECT_NE(table.find("\n3,3,,failed: x.txt: no such file,,,,,,,,,,\n"), std::string::npos) << table;
    EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), 7);
}

// ---------------------------------------------------------------------------
// Blocks that cannot be fitted are refused by name.

TEST(FitJointSetUp, BadSpectraAndKeysAreRefusedByName) {
    const MeasuredSpectrum x = measurement(16, 12, 0.5, kX, 64, 1000, 10, 1);
    const MeasuredSpectrum q = measurement(16, 12, 0.5, kQ, 64, 1000, 10, 2);
    auto refusal = [&](const std::string &extra, const std::string &spectra) -> std::string {
        try {
            const FitDocument doc = pairspec::fit::read_fit_document(
                pair(16, 10, 0.5, R"(, "fit": {"vary": {"J_MHz": [0, 30])" + extra + ", " + spectra + "}"));
            (void)pairspec::fit::fit_spectra(doc, {x, q}, {kThreads});
        } catch (const pairspec::fit::FitError &e) {
            return e.key + ": " + e.what();
        }
        return "accepted";
    };
    const std::string both = R"("spectra": [{"file": "x", "name": "X", "mw_GHz": 9.5}, {"file": "q", "name": "Q", "mw_GHz": 34}])";
    EXPECT_EQ(refusal(R"(, "linewidth_mT@W": [0.2, 1]})", both),
              "fit.vary.linewidth_mT@W: there is no spectrum named \"W\" (the spectra are X, Q)");
    EXPECT_EQ(refusal("}", R"("spectra": [{"file": "x", "name": "X", "mw_GHz": 9.5}, {"file": "q", "name": "Q"}])"),
              "fit.spectra.Q.mw_GHz: spectrum Q: the data (arrays) carry no microwave frequency: give \"mw_GHz\" in its "
              "entry of \"spectra\" or in the configuration");
    EXPECT_EQ(refusal(R"(}, "per_spectrum": ["linewidth_mT"])", both),
              "fit.per_spectrum: \"linewidth_mT\" is not among the varied parameters");
    EXPECT_EQ(refusal("}", R"("spectra": [{"file": "x", "name": "X"}, {"file": "q", "name": "X"}])"),
              "fit.spectra[1].name: \"X\" names two spectra");
}

}  // namespace
