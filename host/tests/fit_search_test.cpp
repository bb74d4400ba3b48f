// The fit's search and its honesty on synthetic measurements spread over
// wide bounds: a nitroxide-like spin B (g 2.0089, 2.0061, 2.0027) and an
// isotropic spin A (2.0023), r tilted out of the axes, 512 points over
// 333-344 mT, signal-to-noise 50, a constant offset.  The measurements are
// simulated on a powder grid twice as fine as the fit's; the fit starts at
// 20 angstrom, J = 0 and 0.8 mT lines whatever the truth.  What is checked
// is what the fit cannot compute itself: the truth, and the noise added.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "config_json.h"
#include "fit.h"
#include "sample/simulate.h"

namespace {

using pairspec::MeasuredSpectrum;
using pairspec::fit::FitResult;

constexpr int kThreads = 2;
constexpr double kPeak = 1000, kNoise = 20, kOffset = 100;

struct Truth {
    double distance, J, linewidth;
};

std::string pair(double distance, double J, double linewidth, const std::string &extra) {
    // r along (0.42, 0.55, 0.72), scaled to the distance.
    const double n = std::sqrt(0.42 * 0.42 + 0.55 * 0.55 + 0.72 * 0.72), f = distance / n;
    char text[768];
    std::snprintf(text, sizeof text,
                  R"({"gA": [2.0023, 2.0023, 2.0023], "gB": [2.0089, 2.0061, 2.0027], "r_angstrom": [%.17g, %.17g, %.17g],
                      "J_MHz": %.17g, "linewidth_mT": %.17g, "mw_GHz": 9.5%s})",
                  0.42 * f, 0.55 * f, 0.72 * f, J, linewidth, extra.c_str());
    return text;
}

MeasuredSpectrum measurement(const std::string &config, unsigned seed) {
    const pairspec::Spectrum s = pairspec::simulate(pairspec::parse_config(config), {kThreads});
    double top = 0;
    for (double v : s.intensity) top = std::max(top, std::fabs(v));
    std::mt19937_64 random(seed);
    std::normal_distribution<double> noise(0.0, kNoise);
    MeasuredSpectrum m;
    m.field_mT = s.field_mT;
    for (double v : s.intensity) m.intensity.push_back(v * kPeak / top + kOffset + noise(random));
    return m;
}

const std::string kData = R"(, "field_mT": [333, 344], "points": 512, "knots": 12)";
const std::string kFit = R"(, "knots": 6, "fit": {"vary": {"distance_angstrom": [8, 30], "J_MHz": [-200, 200],
                                                           "linewidth_mT": [0.1, 2]}, "baseline": "constant"})";

FitResult fit(const MeasuredSpectrum &data, const std::string &extra = kFit) {
    return pairspec::fit::fit_spectrum(pairspec::fit::read_fit_document(pair(20, 0, 0.8, extra)), data, {kThreads});
}

// Within three standard uncertainties on the side of the truth: three
// times the distance to the 68% limit, or 3/1.96 times that to the 95% limit
// (the same for a quadratic profile; the wider of the two where the profile
// flattens away from the best, as it does towards a bound of J).
bool within_three(const FitResult &r, std::size_t i, double truth) {
    const double up = std::max(r.high68[i] - r.best[i], (r.high95[i] - r.best[i]) / 1.96);
    const double down = std::max(r.best[i] - r.low68[i], (r.best[i] - r.low95[i]) / 1.96);
    return truth >= r.best[i] - 3 * down && truth <= r.best[i] + 3 * up;
}

class FitTable : public ::testing::TestWithParam<Truth> {};

TEST_P(FitTable, TruthIsRecoveredOrListedAsAnAlternativeAndAPoorFitIsFlagged) {
    const Truth t = GetParam();
    const auto begin = std::chrono::steady_clock::now();
    const MeasuredSpectrum data = measurement(pair(t.distance, t.J, t.linewidth, kData), 17);
    const FitResult r = fit(data);
    const std::vector<double> truth = {t.distance, t.J, t.linewidth};

    std::string report;  // the values with their 68% intervals
    bool recovered = true;
    for (std::size_t i = 0; i < 3; ++i) {
        char line[200];
        std::snprintf(line, sizeof line, "  %s = %.5g 68%% [%.5g, %.5g] 95%% [%.5g, %.5g] (true %.5g)\n",
                      r.keys[i].c_str(), r.best[i], r.low68[i], r.high68[i], r.low95[i], r.high95[i], truth[i]);
        report += line;
        recovered = recovered && within_three(r, i, truth[i]);
    }
    // Else an alternative holds the truth, in the same sense, with the parameters where it differs marked.
    bool listed = false;
    for (const pairspec::fit::Alternative &a : r.alternatives) {
        bool all = true;
        for (std::size_t i = 0; i < 3; ++i) {
            const double width = std::max(r.high68[i] - r.low68[i], 1e-9);
            all = all && std::fabs(a.values[i] - truth[i]) <= 3 * width;
        }
        for (const std::string &k : a.differs)
            all = all && std::count(r.ambiguous.begin(), r.ambiguous.end(), k) == 1;
        char line[200];
        std::snprintf(line, sizeof line, "  or %.5g, %.5g, %.5g (delta chi-square %.2f)\n", a.values[0], a.values[1],
                      a.values[2], a.delta_chi_square);
        report += line;
        listed = listed || all;
    }
    EXPECT_TRUE(recovered || listed) << report << "profiles: " << pairspec::fit::result_document(r)["profiles"].dump();
    // A residual above 1.5 times the noise comes with the warning.
    if (r.rms_residual > 1.5 * kNoise) EXPECT_TRUE(r.lack_of_fit) << report;
    EXPECT_EQ(r.lack_of_fit, !r.warnings.empty());
    EXPECT_NEAR(r.noise, kNoise, 0.2 * kNoise);
    std::printf("%s  rms %.4g, noise %.4g, reduced chi-square %.3g, %zu simulations, %.1f s\n", report.c_str(),
                r.rms_residual, r.noise, r.reduced_chi_square, r.simulations,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
}

// Spread over the bounds: short and long distances, J of both signs from
// small to near the bounds, narrow and broad lines (the first five are the
// measurements of the issue that the old search got wrong or right).
INSTANTIATE_TEST_SUITE_P(SpreadOverTheBounds, FitTable,
                         ::testing::Values(Truth{14.0, 30, 0.40}, Truth{11.93, -4.9, 0.53}, Truth{9.98, -54.2, 0.24},
                                           Truth{21.16, 91.3, 0.54}, Truth{18.38, 119.2, 0.67}, Truth{9.0, -150, 0.30},
                                           Truth{26.0, -120, 1.2}, Truth{16.0, 170, 0.9}, Truth{28.0, 60, 1.6},
                                           Truth{12.5, 190, 0.15}));

TEST(FitLackOfFit, HyperfineStructureFittedWithoutNucleiIsFlagged) {
    // Spin B carries the 14N nucleus of a nitroxide; the fit knows none.
    const std::string nucleus = R"(, "nucleiB": ["nitroxide-14N"])";
    const MeasuredSpectrum data = measurement(pair(15, 20, 0.4, nucleus + kData), 5);
    const FitResult r = fit(data);
    std::printf("rms %.4g, noise %.4g, reduced chi-square %.3g\n", r.rms_residual, r.noise, r.reduced_chi_square);
    EXPECT_TRUE(r.lack_of_fit);
    ASSERT_EQ(r.warnings.size(), 1u);
    EXPECT_NE(r.warnings[0].find("above the noise"), std::string::npos) << r.warnings[0];
    EXPECT_NEAR(r.noise, kNoise, 0.2 * kNoise);
}

TEST(FitUndeterminedExchange, JFarBelowTheLinewidthGetsAWideInterval) {
    // J = 0.5 MHz under 1.2 mT (34 MHz) lines at 25 angstrom: J hardly shows.
    const MeasuredSpectrum data = measurement(pair(25, 0.5, 1.2, kData), 9);
    const FitResult r = fit(data, R"(, "knots": 6, "fit": {"vary": {"distance_angstrom": [8, 30], "J_MHz": [-20, 20],
                                                         "linewidth_mT": [0.1, 2]}, "baseline": "constant",
                                                         "global_evaluations": 24, "local_starts": 2})");
    const std::size_t j = 1;
    std::printf("J_MHz = %g, 68%% [%g, %g], 95%% [%g, %g]\n", r.best[j], r.low68[j], r.high68[j], r.low95[j], r.high95[j]);
    ASSERT_TRUE(r.profiled[j]);
    EXPECT_LE(r.low95[j], 0.5);
    EXPECT_GE(r.high95[j], 0.5);
    EXPECT_GT(r.high95[j] - r.low95[j], 5.0);  // a quarter of the range at least
    EXPECT_FALSE(r.lack_of_fit);
}

}  // namespace
