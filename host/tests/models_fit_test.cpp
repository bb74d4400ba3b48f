// Fit keys for any number a configuration holds, and ties; fits of model
// parameters against measurements made here with known truths and noise.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "config_json.h"
#include "fit.h"
#include "linear_terms.h"
#include "model.h"
#include "parameters.h"
#include "sample/simulate.h"

namespace {

using pairspec::MeasuredSpectrum;
using pairspec::fit::Document;
using pairspec::fit::FitError;
using pairspec::fit::ParameterKey;
using pairspec::fit::ParameterMap;

std::vector<ParameterKey> keys_of(const std::vector<std::string> &texts) {
    std::vector<ParameterKey> keys;
    for (const std::string &t : texts) keys.push_back(pairspec::fit::parse_key(t));
    return keys;
}

const Document kNested = Document::parse(R"({"gA": [2.0089, 2.0061, 2.0027], "gB": [2, 2, 2], "r_angstrom": [0, 0, 15],
    "nucleiA": [{"I": 1, "A_MHz": [16, 16, 98]}, {"I": 0.5, "A_MHz": 5}],
    "components": [{"weight": 2}, {"J_MHz": 3}]})");

// Dotted keys and JSON pointers reach the same numbers; absent last members
// are added.
TEST(FitKeys, DottedKeysAndPointersEditTheSameNumber) {
    struct Case {
        std::string dotted, pointer;
        double before;  // NaN: absent
    };
    const std::vector<Case> cases = {
        {"nucleiA[0].A_MHz[2]", "/nucleiA/0/A_MHz/2", 98},
        {"nucleiA[1].A_MHz", "/nucleiA/1/A_MHz", 5},
        {"components[0].weight", "/components/0/weight", 2},
        {"components[1].weight", "/components/1/weight", NAN},
        {"components[1].J_MHz", "/components/1/J_MHz", 3},
        {"gA[1]", "/gA/1", 2.0061},
    };
    for (const Case &c : cases)
        for (const std::string &text : {c.dotted, c.pointer}) {
            const ParameterMap map(kNested, keys_of({text}));
            const double now = map.current()[0];
            if (std::isnan(c.before))
                EXPECT_TRUE(std::isnan(now)) << text;
            else
                EXPECT_EQ(now, c.before) << text;
            double offset;
            const Document d = map.apply({7.25}, offset);
            EXPECT_EQ(d.at(Document::json_pointer(c.pointer)).get<double>(), 7.25) << text;
            Document rest = d;
            rest[Document::json_pointer(c.pointer)] = kNested.contains(Document::json_pointer(c.pointer))
                                                          ? kNested.at(Document::json_pointer(c.pointer))
                                                          : Document();
            if (std::isnan(c.before)) rest[Document::json_pointer(c.pointer.substr(0, c.pointer.rfind('/')))].erase("weight");
            EXPECT_EQ(rest, kNested) << text << ": something else changed";
        }
}

// A tie moves its members together, keeping their differences; its value
// is their mean.
TEST(FitKeys, TiedMembersMoveAsOne) {
    const std::vector<pairspec::fit::Tie> ties = pairspec::fit::read_ties(
        Document::parse(R"({"g_shift": ["gA[0]", "gA[1]", "/gA/2"], "A_perp": ["nucleiA[0].A_MHz[0]", "/nucleiA/0/A_MHz/1"]})"));
    const ParameterMap map(kNested, keys_of({"g_shift", "A_perp"}), ties);
    const std::vector<double> now = map.current();
    EXPECT_NEAR(now[0], (2.0089 + 2.0061 + 2.0027) / 3, 1e-15);
    EXPECT_EQ(now[1], 16.0);  // equal members: exactly their value
    double offset;
    const Document d = map.apply({2.0100, 20.5}, offset);
    const double shift = 2.0100 - now[0];
    const double g[3] = {2.0089, 2.0061, 2.0027};
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(d["gA"][i].get<double>(), g[i] + shift, 1e-15) << i;
    EXPECT_EQ(d["nucleiA"][0]["A_MHz"][0].get<double>(), 20.5);
    EXPECT_EQ(d["nucleiA"][0]["A_MHz"][1].get<double>(), 20.5);
    EXPECT_EQ(d["nucleiA"][0]["A_MHz"][2].get<double>(), 98.0);
}

// Bad keys and ties are refused with the key named.
TEST(FitKeys, BadKeysAndTiesAreRefusedByName) {
    struct Case {
        std::vector<std::string> vary;
        std::string tie;  // JSON of the tie block, or ""
        std::string key, message;
    };
    const std::vector<Case> cases = {
        {{"nucleiA[0].A_MHz[3]"}, "", "fit.vary.nucleiA[0].A_MHz[3]", "beyond the 3 elements of nucleiA[0].A_MHz"},
        {{"nucleiA[1].A_MHz[0]"}, "", "fit.vary.nucleiA[1].A_MHz[0]", "nucleiA[1].A_MHz is not an array"},
        {{"nucleiA[0].spin"}, "", "", ""},  // absent member: added (parse_config judges it)
        {{"nucleiA[2].I"}, "", "fit.vary.nucleiA[2].I", "beyond the 2 elements of nucleiA"},
        {{"nucleiB[0].I"}, "", "fit.vary.nucleiB[0].I", "nucleiB is not in the configuration"},
        {{"nucleiA[0].A_MHz"}, "", "fit.vary.nucleiA[0].A_MHz", "is an array"},
        {{"/nucleiA/x/I"}, "", "fit.vary./nucleiA/x/I", "nucleiA is an array"},
        {{"/gA/1", "gA[1]"}, "", "fit.vary.gA[1]", "varied twice"},
        {{"nucleiA[0]..I"}, "", "fit.vary.nucleiA[0]..I", "not a parameter key"},
        {{"/gA/"}, "", "fit.vary./gA/", "not a parameter key"},
        {{"g_iso"}, R"({"g_iso": ["gA[0]", "gA[3]"]})", "fit.tie.g_iso", "\"gA[3]\": index 3 is beyond"},
        {{"g_iso"}, R"({"g_iso": ["gA[0]", "nucleiB[0].I"]})", "fit.tie.g_iso", "\"nucleiB[0].I\": nucleiB is not in"},
        {{"g_iso"}, R"({"g_iso": ["gA[0]", "J_MHz"]})", "fit.tie.g_iso", "\"J_MHz\": J_MHz is not in the configuration"},
        {{"g_iso", "gA[1]"}, R"({"g_iso": ["gA[0]", "gA[1]"]})", "fit.vary.gA[1]", "varied twice"},
        {{"gA"}, R"({"gA": ["gA[0]", "gA[1]"]})", "fit.tie.gA", "is a key of the configuration"},
        {{"g_iso"}, R"({"g_iso": ["gA[0]"]})", "fit.tie.g_iso", "at least two keys"},
        {{"g_iso"}, R"({"g_iso": ["gA[0]", "distance_angstrom"]})", "fit.tie.g_iso", "only keys of the configuration"},
    };
    for (const Case &c : cases) {
        try {
            const auto ties = c.tie.empty() ? std::vector<pairspec::fit::Tie>{} : pairspec::fit::read_ties(Document::parse(c.tie));
            const ParameterMap map(kNested, keys_of(c.vary), ties);
            EXPECT_TRUE(c.key.empty()) << c.vary.back() << ": accepted";
        } catch (const FitError &e) {
            EXPECT_EQ(e.key, c.key) << c.vary.back() << ": " << e.what();
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.vary.back() << ": " << e.what();
            EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos);
        }
    }
}

// ---------------------------------------------------------------------------
// Fits of model parameters.

// The measurement of a configuration (JSON text with its field range and
// points): its spectrum scaled to a largest magnitude of 1000 with Gaussian
// noise of 1000/snr.
MeasuredSpectrum measure(const std::string &config, double snr, unsigned seed) {
    const pairspec::Spectrum s = pairspec::simulate(pairspec::parse_config(config), {2});
    double top = 0;
    for (double v : s.intensity) top = std::max(top, std::fabs(v));
    std::mt19937_64 random(seed);
    std::normal_distribution<double> noise(0.0, 1000.0 / snr);
    MeasuredSpectrum m;
    m.field_mT = s.field_mT;
    for (double v : s.intensity) m.intensity.push_back(v * 1000.0 / top + noise(random));
    return m;
}

std::size_t index_of(const pairspec::fit::FitResult &r, const std::string &key) {
    return static_cast<std::size_t>(std::find(r.keys.begin(), r.keys.end(), key) - r.keys.begin());
}

// A frozen nitroxide (one spin: rhombic g, axial 14N coupling, 0.3 mT
// lines): the large coupling A_zz and the g-tensor shifted as one (a tie of
// the g-values that keeps their differences) fitted from starts away from
// the truth, for truths spread over the bounds, land within three
// uncertainties, and the g-values keep their differences.
TEST(FitModels, NitroxideCouplingAndTiedG) {
    struct Case {
        double Azz, dg, start_Azz, start_dg;
    };
    const double g0[3] = {2.0089, 2.0061, 2.0027};
    for (const Case &c : {Case{92.0, -0.0006, 102.0, 0.0004}, Case{103.0, 0.0005, 94.0, -0.0005}}) {
        auto nitroxide = [&](double Azz, double dg, const std::string &extra) {
            char text[900];
            std::snprintf(text, sizeof text,
                          R"({"spins": 1, "gA": [%.17g, %.17g, %.17g], "nucleiA": [{"I": 1, "A_MHz": [16, 16, %.17g]}],
                              "linewidth_mT": 0.3, "mw_GHz": 9.5%s})",
                          g0[0] + dg, g0[1] + dg, g0[2] + dg, Azz, extra.c_str());
            return std::string(text);
        };
        const MeasuredSpectrum data = measure(nitroxide(c.Azz, c.dg, R"(, "field_mT": [332.0, 344.0], "points": 1024)"), 40, 7);
        const auto doc = pairspec::fit::read_fit_document(nitroxide(
            c.start_Azz, c.start_dg,
            R"(, "fit": {"vary": {"nucleiA[0].A_MHz[2]": [88, 108], "g_shift": [2.0050, 2.0070]},
                          "tie": {"g_shift": ["gA[0]", "gA[1]", "gA[2]"]}, "global_evaluations": 40})"));
        const auto r = pairspec::fit::fit_spectrum(doc, data, {2});
        const std::size_t a = index_of(r, "nucleiA[0].A_MHz[2]"), g = index_of(r, "g_shift");
        ASSERT_LT(a, r.keys.size());
        ASSERT_LT(g, r.keys.size());
        const double g_mean = (g0[0] + g0[1] + g0[2]) / 3 + c.dg;
        EXPECT_LE(std::fabs(r.best[a] - c.Azz), 3 * r.uncertainty[a]) << r.best[a] << " +- " << r.uncertainty[a];
        EXPECT_LE(std::fabs(r.best[g] - g_mean), 3 * r.uncertainty[g]) << r.best[g] << " +- " << r.uncertainty[g];
        EXPECT_LT(r.uncertainty[a], 1.0) << r.best[a] << " rms " << r.rms_residual;
        EXPECT_LT(r.uncertainty[g], 2e-5) << r.best[g] << " rms " << r.rms_residual;
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(r.configuration["gA"][i].get<double>() - r.best[g], g0[i] - (g0[0] + g0[1] + g0[2]) / 3, 1e-15);
    }
}

// A biradical (14 angstrom, its Pake pattern) with a fraction of monoradical
// (the same radical alone): the fraction recovered from a measurement made
// of the two spectra simulated apart, for fractions spread over the bounds,
// from starts away from them.  The biradical's weight is 1, the scale takes
// the overall amount; the monoradicals per biradical are fitted.
TEST(FitModels, MixtureWeightRecovered) {
    const std::string sweep = R"("field_mT": [333, 343], "points": 800, "mw_GHz": 9.5, "linewidth_mT": 0.35)";
    const std::string radical = R"("gA": [2.0089, 2.0061, 2.0027])";
    const std::string pair = radical + R"(, "gB": [2.0089, 2.0061, 2.0027], "r_angstrom": [0, 0, 14])";
    const pairspec::Spectrum bi = pairspec::simulate(pairspec::parse_config("{" + sweep + ", " + pair + "}"), {2});
    const pairspec::Spectrum mono = pairspec::simulate(pairspec::parse_config("{" + sweep + R"(, "spins": 1, )" + radical + "}"), {2});
    for (const double truth : {0.15, 0.8}) {
        std::vector<double> y(bi.intensity.size());
        for (std::size_t i = 0; i < y.size(); ++i) y[i] = bi.intensity[i] + truth * mono.intensity[i];
        double top = 0;
        for (double v : y) top = std::max(top, std::fabs(v));
        std::mt19937_64 random(11);
        std::normal_distribution<double> noise(0.0, 1000.0 / 50);
        MeasuredSpectrum data;
        data.field_mT = bi.field_mT;
        for (double v : y) data.intensity.push_back(v * 1000.0 / top + noise(random));
        const double start = truth < 0.5 ? 0.9 : 0.1;
        char block[400];
        std::snprintf(block, sizeof block,
                      R"({"mw_GHz": 9.5, "linewidth_mT": 0.35, "components": [{%s, "weight": 1}, {"spins": 1, %s, "weight": %g}],
                          "fit": {"vary": {"components[1].weight": [0, 1.2]}, "global_evaluations": 10}})",
                      pair.c_str(), radical.c_str(), start);
        const auto r = pairspec::fit::fit_spectrum(pairspec::fit::read_fit_document(block), data, {2});
        ASSERT_EQ(r.keys.size(), 1u);
        EXPECT_TRUE(r.weights.empty());  // a varied weight: the ratios are the configuration's
        EXPECT_LE(std::fabs(r.best[0] - truth), 3 * r.uncertainty[0]) << r.best[0] << " +- " << r.uncertainty[0];
        EXPECT_LT(r.uncertainty[0], 0.05);
    }
}

// Which fits solve a mixture's weights: every mixture unless the block
// keeps the configuration's ratios ("weights": "fixed", a weight varied or
// tied); each solved weight is a linear parameter of the degrees of freedom.
TEST(FitModels, WhichMixturesHaveTheirWeightsSolved) {
    const std::string pair = R"({"gA": [2, 2, 2], "gB": [2.1, 2.1, 2.1], "r_angstrom": [0, 0, 15]})";
    const std::string weighed = R"({"gA": [2, 2, 2], "gB": [2.1, 2.1, 2.1], "r_angstrom": [0, 0, 15], "weight": 0.5})";
    const std::string mixture = R"("mw_GHz": 9.5, "components": [)" + weighed + ", " + weighed + ", " + pair + "]";
    struct Case {
        std::string config, block;
        std::size_t solved;
    };
    const std::vector<Case> cases = {
        {mixture, R"("vary": {"linewidth_mT": [0.1, 1]})", 3},
        {mixture, R"("vary": {"linewidth_mT": [0.1, 1]}, "weights": "linear")", 3},
        {mixture, R"("vary": {"linewidth_mT": [0.1, 1]}, "weights": "fixed")", 0},
        {mixture, R"("vary": {"components[2].weight": [0, 1]})", 0},
        {mixture, R"("vary": {"w": [0, 1]}, "tie": {"w": ["components[0].weight", "/components/1/weight"]})", 0},
        {R"("mw_GHz": 9.5, "components": [)" + pair + "]", R"("vary": {"linewidth_mT": [0.1, 1]})", 0},
        {R"("mw_GHz": 9.5, "spins": 1, "gA": [2, 2, 2])", R"("vary": {"linewidth_mT": [0.1, 1]})", 0},
    };
    MeasuredSpectrum data;
    for (int k = 0; k < 100; ++k) data.field_mT.push_back(330 + 0.1 * k), data.intensity.push_back(k % 7);
    for (const Case &c : cases) {
        const auto doc = pairspec::fit::read_fit_document("{" + c.config + R"(, "fit": {)" + c.block + "}}");
        std::vector<std::string> notes;
        const pairspec::fit::Model model(doc, data, {}, notes);
        EXPECT_EQ(model.linear_weights(), c.solved) << c.block;
        EXPECT_EQ(model.degrees_of_freedom(), 100 - 1 - std::max<long>(1, static_cast<long>(c.solved))) << c.block;
    }
}

// The weights' covariance from the linear solve (the baseline projected
// out, the spectra normalised) against the textbook one of the whole
// design matrix, spectra and baseline columns together: (X^T X)^-1 over
// the free weights; a weight at zero has none.  Two spectra of all one
// sign take a negative overall sign.
TEST(FitLinearTerms, WeightCovarianceIsTheDesignMatrixOne) {
    const int n = 60;
    Eigen::VectorXd a(n), b(n), line(n);
    for (int k = 0; k < n; ++k) {
        a[k] = 3 * std::exp(-0.01 * (k - 20) * (k - 20));
        b[k] = 0.5 * std::exp(-0.02 * (k - 35) * (k - 35));
        line[k] = (k - 30) / 30.0;
    }
    Eigen::MatrixXd baseline(n, 2);
    baseline << Eigen::VectorXd::Ones(n), line;
    struct Case {
        double wa, wb;
        bool b_free;
    };
    for (const Case &c : {Case{2, 0.7, true}, Case{-2, -0.7, true}, Case{2, -0.5, false}}) {
        const Eigen::VectorXd data = c.wa * a + c.wb * b + 3 * Eigen::VectorXd::Ones(n) + 0.2 * line;
        const pairspec::fit::LinearSolution s = pairspec::fit::LinearTerms(data, baseline).solve({a, b});
        Eigen::MatrixXd X(n, c.b_free ? 4 : 3);
        if (c.b_free) X << a, b, baseline;
        else X << a, baseline;
        const Eigen::MatrixXd inverse = (X.transpose() * X).inverse();
        const Eigen::VectorXd w = X.colPivHouseholderQr().solve(data);
        EXPECT_NEAR(s.weights[0], w[0], 1e-9);
        EXPECT_EQ(s.at_zero[1], !c.b_free);
        EXPECT_NEAR(s.covariance(0, 0), inverse(0, 0), 1e-9 * inverse(0, 0));
        if (c.b_free) {
            EXPECT_NEAR(s.weights[1], w[1], 1e-9);
            EXPECT_NEAR(s.covariance(1, 1), inverse(1, 1), 1e-9 * inverse(1, 1));
            EXPECT_NEAR(s.covariance(0, 1), inverse(0, 1), 1e-9 * std::fabs(inverse(0, 1)));
        } else {
            EXPECT_EQ(s.weights[1], 0.0);
            EXPECT_EQ(s.covariance(1, 1), 0.0);
            EXPECT_EQ(s.covariance(0, 1), 0.0);
        }
    }
}

// The same biradical and monoradical, their weights now solved in closed
// form (no search parameter for them): a measurement made of the two
// spectra simulated apart, fractions spread over their range (one absent,
// one with the phase inverted), from a configuration whose weights are the
// truth's swapped, the distance and the linewidth started off.  The fractions land within
// three of their uncertainties and never below zero; an absent component
// is held at zero or lies within its noise.
TEST(FitModels, MixtureWeightsSolvedLinearly) {
    const std::string sweep = R"("field_mT": [333, 343], "points": 800, "mw_GHz": 9.5, "linewidth_mT": 0.35)";
    const std::string radical = R"("gA": [2.0089, 2.0061, 2.0027])";
    const std::string pair = radical + R"(, "gB": [2.0089, 2.0061, 2.0027], "r_angstrom": [0, 0, 14])";
    const pairspec::Spectrum bi = pairspec::simulate(pairspec::parse_config("{" + sweep + ", " + pair + "}"), {2});
    const pairspec::Spectrum mono = pairspec::simulate(pairspec::parse_config("{" + sweep + R"(, "spins": 1, )" + radical + "}"), {2});
    const std::string start = radical + R"(, "gB": [2.0089, 2.0061, 2.0027], "r_angstrom": [0, 0, 14.6])";
    struct Case {
        double bi, mono, phase;
        unsigned seed;
    };
    for (const Case &c : {Case{0.7, 0.3, 1, 11}, Case{0.2, 0.8, -1, 12}, Case{1.0, 0.0, 1, 15}}) {
        std::vector<double> y(bi.intensity.size());
        for (std::size_t i = 0; i < y.size(); ++i) y[i] = c.phase * (c.bi * bi.intensity[i] + c.mono * mono.intensity[i]);
        double top = 0;
        for (double v : y) top = std::max(top, std::fabs(v));
        std::mt19937_64 random(c.seed);
        std::normal_distribution<double> noise(0.0, 1000.0 / 50);
        MeasuredSpectrum data;
        data.field_mT = bi.field_mT;
        for (double v : y) data.intensity.push_back(v * 1000.0 / top + noise(random));
        char block[400];
        std::snprintf(block, sizeof block,
                      R"({"mw_GHz": 9.5, "linewidth_mT": 0.3, "components": [{%s, "weight": %g}, {"spins": 1, %s, "weight": %g}],
                          "fit": {"vary": {"linewidth_mT": [0.2, 0.6], "components[0].r_angstrom[2]": [12, 17]}, "global_evaluations": 0}})",
                      start.c_str(), c.mono, radical.c_str(), c.bi);
        const auto r = pairspec::fit::fit_spectrum(pairspec::fit::read_fit_document(block), data, {2});
        ASSERT_EQ(r.weights.size(), 2u);
        // The configuration written back (its weights the fractions), simulated
        // and times the scale, is the fit.
        const pairspec::Spectrum again = pairspec::simulate(pairspec::parse_config(r.configuration.dump()), {2});
        ASSERT_EQ(again.intensity.size(), r.model.size());
        double worst = 0;
        for (std::size_t i = 0; i < r.model.size(); ++i) worst = std::max(worst, std::fabs(r.scale * again.intensity[i] - r.model[i]));
        EXPECT_LT(worst, 1e-6 * 1000) << "the fractions and the scale do not make the fit";
        const double truth[2] = {c.bi, c.mono};
        for (std::size_t k = 0; k < 2; ++k) {
            const auto &w = r.weights[k];
            const std::string what = "component " + std::to_string(k) + ": " + std::to_string(w.fraction) + " +- " +
                                     std::to_string(w.fraction_uncertainty) + " for " + std::to_string(truth[k]);
            EXPECT_GE(w.fraction, 0.0) << what;
            EXPECT_EQ(w.at_zero, w.fraction == 0) << what;
            EXPECT_GE(w.scale * c.phase, 0.0) << what;
            EXPECT_NEAR(r.configuration["components"][k]["weight"].get<double>(), w.fraction, 1e-15) << what;
            if (w.at_zero) {
                EXPECT_EQ(truth[k], 0.0) << what;
                continue;
            }
            EXPECT_LE(std::fabs(w.fraction - truth[k]), 3 * w.fraction_uncertainty) << what;
            EXPECT_LT(w.fraction_uncertainty, 0.03) << what;
        }
    }
}

}  // namespace
