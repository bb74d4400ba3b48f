// Distance distributions recovered from cw spectra.  The measurements are
// made here: powder spectra of the pair at fixed distances, 0.1 angstrom
// apart, each simulated on its own and summed with the weights of a known
// P(r) (Gaussian, two Gaussians, a broad one, one beyond the resolution),
// with Gaussian noise of a known level and fixed seeds.  What is checked is
// what the inversion does not compute itself: the known P, its mean, its
// modes, and whether the 95% band holds it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "axis.h"
#include "config_json.h"
#include "distribution/distance_grid.h"
#include "distribution/distribution.h"
#include "distribution/inversion.h"
#include "distribution/kernel.h"
#include "fit.h"
#include "lines/nuclear_treatment.h"
#include "sample/simulate.h"

namespace {

using namespace pairspec;
using namespace pairspec::fit;

constexpr int kThreads = 4;
constexpr int kPoints = 512;
constexpr double kFineStep = 0.1;  // of the distances the measurements are summed over

// Two spins of one isotropic g (a nitroxide's average, without its
// nitrogen): the dipolar Pake pattern under a 0.3 mT line, whose spectrum
// the direction of r changes only through its angle with the field (one
// geometry per distance).  Random direction, the field range covering the
// widest splitting of the grid.
const std::string kPair =
    R"({"gA": [2.0034, 2.0034, 2.0034], "gB": [2.0034, 2.0034, 2.0034], "r_angstrom": [0, 0, 15],
        "r_direction": "random", "mw_GHz": 9.5, "linewidth_mT": 0.3, "field_mT": [322.8, 354.8], "points": 512})";

Config pair() { return parse_config(kPair); }

// The pair's spectrum at distance r, simulated on its own.
std::vector<double> spectrum_at(double r) {
    Config c = pair();
    c.r_angstrom = {0, 0, r};
    return simulate(c, {1}).intensity;
}

struct Fixture {
    Config config = pair();
    std::vector<double> field;
    std::unique_ptr<FieldAxis> axis;
    DistanceKernel kernel;
    std::map<long, std::vector<double>> fine;  // by r / kFineStep
};

// One of each, shared by the tests (the kernel and the fine spectra are the
// cost): the fine spectra from 4 to 34 angstrom, on threads side by side.
const Fixture &fixture() {
    static const Fixture f = [] {
        Fixture f;
        for (int k = 0; k < kPoints; ++k)
            f.field.push_back(f.config.field_min_mT + k * (f.config.field_max_mT - f.config.field_min_mT) / (kPoints - 1));
        f.axis = std::make_unique<FieldAxis>(f.field);
        const std::vector<double> r = distance_grid(6, 30, 0.5, "grid");
        f.kernel = build_kernel(f.config, r, true, *f.axis, true, kThreads);
        std::vector<long> keys;
        for (long k = std::lround(4 / kFineStep); k <= std::lround(34 / kFineStep); ++k) keys.push_back(k);
        std::vector<std::vector<double>> spectra(keys.size());
        std::vector<std::thread> pool;
        for (int t = 0; t < kThreads; ++t)
            pool.emplace_back([&, t] {
                for (std::size_t j = static_cast<std::size_t>(t); j < keys.size(); j += kThreads) spectra[j] = spectrum_at(keys[j] * kFineStep);
            });
        for (std::thread &t : pool) t.join();
        for (std::size_t j = 0; j < keys.size(); ++j) f.fine[keys[j]] = spectra[j];
        return f;
    }();
    return f;
}

struct Truth {
    std::string name;
    std::vector<std::pair<double, double>> peaks;  // (mean, sd), equal weights unless `share`
    std::vector<double> share;
    double density(double r) const {
        double p = 0;
        for (std::size_t i = 0; i < peaks.size(); ++i) {
            const double z = (r - peaks[i].first) / peaks[i].second;
            p += (share.empty() ? 1.0 / peaks.size() : share[i]) * std::exp(-0.5 * z * z) / (peaks[i].second * std::sqrt(2 * M_PI));
        }
        return p;
    }
};

// The measurement: the fine spectra summed with P's weights (the truth cut
// to the grid's range, 6 to 30 angstrom, and normalised there), scaled to a
// largest value of 1, plus noise of `noise` (of that largest value).
Eigen::VectorXd measurement(const Truth &t, double noise, unsigned seed) {
    const Fixture &f = fixture();
    Eigen::VectorXd y = Eigen::VectorXd::Zero(kPoints);
    for (const auto &[k, s] : f.fine) {
        const double r = k * kFineStep;
        if (r < 6 - 1e-9 || r > 30 + 1e-9) continue;
        const double w = (std::fabs(r - 6) < 1e-9 || std::fabs(r - 30) < 1e-9 ? 0.5 : 1.0) * kFineStep * t.density(r);
        y += w * Eigen::Map<const Eigen::VectorXd>(s.data(), kPoints);
    }
    y /= y.cwiseAbs().maxCoeff();
    std::mt19937_64 random(seed);
    std::normal_distribution<double> gauss(0.0, noise);
    for (Eigen::Index k = 0; k < y.size(); ++k) y[k] += gauss(random);
    return y;
}

// The truth's own moments on the grid's range, by a fine trapezoidal rule.
void true_moments(const Truth &t, double &mean, double &sd) {
    std::vector<double> r, p;
    for (double x = 6; x <= 30 + 1e-9; x += 0.01) r.push_back(x), p.push_back(t.density(x));
    moments(r, p, mean, sd);
}

Inversion invert(const Eigen::VectorXd &y, const InversionOptions &options = {}) {
    const Fixture &f = fixture();
    return invert_distribution(f.kernel.columns, f.kernel.monomer, y, Eigen::MatrixXd(kPoints, 0), f.kernel.r, options);
}

// The share of the grid where the truth (normalised on the grid's range)
// lies within the band; values are compared to 0.5% of the truth's peak.
double coverage(const Truth &t, const Inversion &inv) {
    std::vector<double> r, p;
    for (double x = 6; x <= 30 + 1e-9; x += 0.01) r.push_back(x), p.push_back(t.density(x));
    const Eigen::VectorXd w = quadrature_weights(r);
    double area = 0;
    for (std::size_t i = 0; i < r.size(); ++i) area += w[static_cast<Eigen::Index>(i)] * p[i];
    const double peak = *std::max_element(p.begin(), p.end()) / area, slack = 0.005 * peak;
    int inside = 0;
    for (std::size_t i = 0; i < inv.r.size(); ++i) {
        const double truth = t.density(inv.r[i]) / area;
        if (truth >= inv.lower[i] - slack && truth <= inv.upper[i] + slack) ++inside;
    }
    return static_cast<double>(inside) / static_cast<double>(inv.r.size());
}

const Truth kUnimodal{"unimodal", {{12, 1.5}}, {}};
const Truth kBimodal{"bimodal", {{10, 1.0}, {16, 1.0}}, {0.6, 0.4}};
const Truth kBroad{"broad", {{15, 4}}, {}};
const Truth kFar{"far", {{27, 1.5}}, {}};

TEST(DistanceGrid, DefaultGridAndRefusals) {
    const std::vector<double> r = distance_grid(6, 30, 0.5, "k");
    EXPECT_EQ(r.front(), 6);
    EXPECT_EQ(r.back(), 30);
    EXPECT_NEAR(r[1] - r[0], 0.5, 1e-12);
    EXPECT_NEAR(r[14] - r[13], 0.5 * r[13] / 12, 1e-12);  // beyond twice the shortest: steps as r
    EXPECT_LE(r.size(), 50u);
    for (auto [from, to, step] : {std::tuple{30.0, 6.0, 0.5}, {6.0, 6.0, 0.5}, {2.0, 30.0, 0.5}, {6.0, 30.0, 0.0},
                                  {3.0, 500.0, 0.01}}) {
        try {
            (void)distance_grid(from, to, step, "distribution.range_angstrom");
            ADD_FAILURE() << from << " " << to << " " << step;
        } catch (const FitError &e) {
            EXPECT_EQ(e.key, "distribution.range_angstrom");
        }
    }
    EXPECT_THROW(check_distance_grid({6, 8, 7}, "k"), FitError);
    EXPECT_THROW(check_distance_grid({}, "k"), FitError);
    // The operators: the quadrature integrates a line exactly, the second
    // difference annihilates one.
    const Eigen::VectorXd w = quadrature_weights(r);
    Eigen::VectorXd line(static_cast<Eigen::Index>(r.size()));
    for (std::size_t i = 0; i < r.size(); ++i) line[static_cast<Eigen::Index>(i)] = 2 + 3 * r[i];
    EXPECT_NEAR(w.dot(line), 2 * 24 + 1.5 * (900 - 36), 1e-9);
    EXPECT_LT((second_difference(r) * line).cwiseAbs().maxCoeff(), 1e-12);
}

// The columns beyond two linewidths' splitting interpolated in the coupling
// (9 spectra for 12 distances here) against the same columns simulated
// each on its own: within 0.05% of each column's largest value (they came
// within 0.03%; with 7 nodes 0.4%).
TEST(DistanceKernel, InterpolatedInTheCouplingFarOut) {
    const Fixture &f = fixture();
    const double from = 21.0 / std::cbrt(2.0);  // 3/2 d(r) = 0.6 mT
    const DistanceKernel k = build_kernel(f.config, f.kernel.r, true, *f.axis, false, kThreads, nullptr, false, from);
    ASSERT_GE(k.interpolated, 9u);
    EXPECT_EQ(k.spectra, f.kernel.r.size() - k.interpolated + kCouplingNodes);
    for (std::size_t i = 0; i < k.r.size(); ++i) {
        const Eigen::Index c = static_cast<Eigen::Index>(i);
        const double peak = f.kernel.columns.col(c).cwiseAbs().maxCoeff();
        EXPECT_LT((k.columns.col(c) - f.kernel.columns.col(c)).cwiseAbs().maxCoeff(), 5e-4 * peak) << k.r[i];
    }
}

// A kernel's nuclei at the shortest distance: two rhombic nitroxides with
// their 14N, where a run's direct check at 6 angstrom takes B's nitrogen
// exactly.  The kernel's column resolves it instead: the same spectrum as
// the run with it resolved, not the run's own, and what that misses
// there is said; a treatment the configuration names is left alone.
TEST(DistanceKernel, ResolvesWhatARunWouldTakeExactly) {
    Config c = parse_config(R"({"gA": [2.0089, 2.0061, 2.0027], "gB": [2.0061, 2.0027, 2.0089],
        "nucleiA": ["nitroxide-14N"], "nucleiB": ["nitroxide-14N"], "mw_GHz": 9.5, "linewidth_mT": 0.3,
        "r_angstrom": [2.6, 4.0, 5.6], "field_mT": [320, 357], "points": 256})");
    const double length = std::sqrt(2.6 * 2.6 + 4.0 * 4.0 + 5.6 * 5.6);
    for (double &x : c.r_angstrom) x *= 6 / length;  // the column's own distance
    const KernelNuclei k = kernel_nuclei(c, {6, 10});
    EXPECT_TRUE(k.demoted);
    EXPECT_EQ(k.at_r, 6);
    EXPECT_GT(k.miss, 0.005);
    const FieldAxis axis([&] {
        std::vector<double> b;
        for (int i = 0; i < 256; ++i) b.push_back(320 + 37.0 * i / 255);
        return b;
    }());
    const DistanceKernel kernel = build_kernel(c, {6}, false, axis, false, kThreads);
    const NuclearTreatments chosen = choose_treatments(c);
    ASSERT_TRUE(chosen.exact[1]);
    RunOptions resolved{kThreads};
    for (std::size_t n = 0; n < 2; ++n)
        resolved.treatments.push_back(chosen.exact[n] || chosen.resolved[n] ? NuclearTreatment::resolved
                                                                            : NuclearTreatment::first_order);
    const std::vector<double> both = simulate(c, resolved).intensity, own = simulate(c, {kThreads}).intensity;
    double apart = 0, from_own = 0;
    for (std::size_t i = 0; i < both.size(); ++i) {
        apart = std::max(apart, std::fabs(kernel.columns(static_cast<Eigen::Index>(i), 0) - both[i]));
        from_own = std::max(from_own, std::fabs(kernel.columns(static_cast<Eigen::Index>(i), 0) - own[i]));
    }
    double peak = 0;
    for (double v : both) peak = std::max(peak, std::fabs(v));
    EXPECT_LT(apart, 1e-9 * peak);  // r rescaled to 6 angstrom: its last bits
    EXPECT_GT(from_own, 1e-3 * peak);
    c.hyperfine = Hyperfine::first_order;
    EXPECT_FALSE(kernel_nuclei(c, {6, 10}).demoted);
}

// The mean within 0.5 angstrom of the truth, the truth inside the band at
// 90% of the grid at least, for the unimodal, bimodal and broad P at 1% and
// 3% noise; the bimodal P in two modes at 1%, near their centres.
TEST(Distribution, RecoversKnownDistributions) {
    for (const Truth &t : {kUnimodal, kBimodal, kBroad})
        for (double noise : {0.01, 0.03}) {
            const Inversion inv = invert(measurement(t, noise, 7));
            double mean, sd;
            true_moments(t, mean, sd);
            SCOPED_TRACE(t.name + " at noise " + std::to_string(noise));
            EXPECT_NEAR(inv.mean, mean, 0.5);
            EXPECT_GE(coverage(t, inv), 0.9);
            EXPECT_LT(inv.spins_apart, 0.1);
            EXPECT_TRUE(inv.mean_low <= mean + 0.5 && inv.mean_high >= mean - 0.5)
                << inv.mean_low << " " << inv.mean_high << " vs " << mean;
            if (t.name == "bimodal" && noise == 0.01) {
                ASSERT_EQ(inv.modes.size(), 2u);
                EXPECT_NEAR(inv.modes[0].r, 10, 0.7);
                EXPECT_NEAR(inv.modes[1].r, 16, 0.7);
            }
            if (t.name == "unimodal") {
                EXPECT_NEAR(inv.width, sd, 0.5);
                ASSERT_EQ(inv.modes.size(), 1u);
                EXPECT_NEAR(inv.modes[0].r, 12, 0.5);
            }
            for (std::size_t i = 0; i < inv.P.size(); ++i) EXPECT_GE(inv.P[i], 0);
        }
}


// The 95% intervals of the mean, the width and the modes against the truth
// over noise seeds, pooled over the unimodal, bimodal and broad P at 1% and
// 3% noise (10 seeds each: 60 intervals of each statistic): each holds the
// truth in 90% of them or more.  With the noise's part alone (the
// resamples) they held it in 68% (mean) and 58% (width) of 120 such
// intervals: the bias of an estimate on the grid is the larger part at 1%.
// The band still holds the truth at 90% of the grid in 90% of the runs.
TEST(Distribution, IntervalsCoverTheTruthOverSeeds) {
    constexpr int kSeeds = 10;
    struct Run { const Truth *truth; double noise; unsigned seed; Inversion inv; };
    std::vector<Run> runs;
    for (const Truth *t : {&kUnimodal, &kBimodal, &kBroad})
        for (double noise : {0.01, 0.03})
            for (int k = 0; k < kSeeds; ++k) runs.push_back({t, noise, 200u + static_cast<unsigned>(k), {}});
    std::vector<std::thread> pool;
    for (int th = 0; th < kThreads; ++th)
        pool.emplace_back([&, th] {
            InversionOptions options;
            options.bootstrap = 100;
            for (std::size_t j = static_cast<std::size_t>(th); j < runs.size(); j += kThreads)
                runs[j].inv = invert(measurement(*runs[j].truth, runs[j].noise, runs[j].seed), options);
        });
    for (std::thread &t : pool) t.join();
    int mean_in = 0, width_in = 0, modes_in = 0, modes = 0, band_in = 0;
    for (const Run &run : runs) {
        const Inversion &inv = run.inv;
        double mean, sd;
        true_moments(*run.truth, mean, sd);
        mean_in += inv.mean_low <= mean && mean <= inv.mean_high;
        width_in += inv.width_low <= sd && sd <= inv.width_high;
        band_in += coverage(*run.truth, inv) >= 0.9;
        // Each peak of the truth against the mode found nearest it, within
        // its sd.
        for (const auto &[centre, sd_peak] : run.truth->peaks) {
            const pairspec::fit::Mode *nearest = nullptr;
            for (const pairspec::fit::Mode &m : inv.modes)
                if (std::fabs(m.r - centre) < sd_peak && (!nearest || std::fabs(m.r - centre) < std::fabs(nearest->r - centre)))
                    nearest = &m;
            if (!nearest) continue;
            ++modes;
            modes_in += nearest->low <= centre && centre <= nearest->high;
        }
    }
    const double n = static_cast<double>(runs.size());
    EXPECT_GE(mean_in / n, 0.9) << mean_in;
    EXPECT_GE(width_in / n, 0.9) << width_in;
    ASSERT_GT(modes, 0);
    EXPECT_GE(static_cast<double>(modes_in) / modes, 0.9) << modes_in << " of " << modes;
    EXPECT_GE(band_in / n, 0.9) << band_in;
}
}  // namespace

namespace {

MeasuredSpectrum as_measured(const Eigen::VectorXd &y) {
    MeasuredSpectrum m;
    m.field_mT = fixture().field;
    m.intensity.assign(y.data(), y.data() + y.size());
    return m;
}

DistributionDocument document(const std::string &block) {
    return read_distribution_document(
        R"({"gA": [2.0034, 2.0034, 2.0034], "gB": [2.0034, 2.0034, 2.0034], "r_direction": "random", "mw_GHz": 9.5,
            "linewidth_mT": 0.3, "distribution": )" + block + "}");
}

// P beyond 25 angstrom: the spectrum cannot place it, and says so; the
// resolution limit for a 0.3 mT line is where 3/2 d(r) = 0.3 mT (d(20 A) =
// 0.2319 mT for g = 2.0034: 21.0 angstrom), and P at 12 angstrom is not
// flagged.
TEST(Distribution, FlagsWhatLiesBeyondTheResolution) {
    const DistributionDocument doc = document("{}");
    for (double noise : {0.01, 0.03}) {
        const DistributionResult far = distribution_of(doc, as_measured(measurement(kFar, noise, 3)), {kThreads});
        EXPECT_NEAR(far.resolution_limit, 21.0, 0.1);
        EXPECT_GT(far.signal_unresolved, 0.5);
        ASSERT_FALSE(far.warnings.empty());
        EXPECT_NE(far.warnings[0].find("cannot tell"), std::string::npos);
        for (std::size_t i = 0; i < far.unresolved.size(); ++i) EXPECT_EQ(far.unresolved[i], far.inversion.r[i] > 21.0);
        const DistributionResult near = distribution_of(doc, as_measured(measurement(kUnimodal, noise, 3)), {kThreads});
        EXPECT_LT(near.signal_unresolved, 0.1);
        EXPECT_TRUE(near.warnings.empty());
    }
}

// The one-Gaussian model (r_sigma_angstrom) fitted to the unimodal data
// gives the mean and width that the distribution gives.
TEST(Distribution, AgreesWithTheParametricGaussianFit) {
    const Eigen::VectorXd y = measurement(kUnimodal, 0.01, 11);
    const Inversion inv = invert(y);
    const FitDocument doc = read_fit_document(
        R"({"gA": [2.0034, 2.0034, 2.0034], "gB": [2.0034, 2.0034, 2.0034], "r_angstrom": [0, 0, 11], "r_sigma_angstrom": 1.2,
            "r_direction": "random", "mw_GHz": 9.5, "linewidth_mT": 0.3,
            "fit": {"vary": {"distance_angstrom": [8, 16], "r_sigma_angstrom": [0.3, 4]}, "global_evaluations": 0}})");
    const FitResult fit = fit_spectrum(doc, as_measured(y), {kThreads});
    EXPECT_NEAR(fit.best[0], 12, 0.2);
    EXPECT_NEAR(fit.best[1], 1.5, 0.2);
    EXPECT_NEAR(inv.mean, fit.best[0], 0.3);
    EXPECT_NEAR(inv.width, fit.best[1], 0.3);
}

// A store that hands back a kernel of another model is not used: the kernel
// is built again, and the same one comes back from a store that keeps it.
TEST(Distribution, KernelStoreIsCheckedByItsKey) {
    const DistributionDocument doc = document(R"({"range_angstrom": [8, 20], "step_angstrom": 1, "bootstrap": 20})");
    const MeasuredSpectrum data = as_measured(measurement(kUnimodal, 0.01, 5));
    std::optional<DistanceKernel> kept;
    std::size_t loads = 0;
    KernelStore store;
    store.load = [&](const std::string &) { ++loads; return kept; };
    store.store = [&](const DistanceKernel &k) { kept = k; return std::string(); };
    const DistributionResult first = distribution_of(doc, data, {kThreads}, store);
    EXPECT_FALSE(first.kernel_from_store);
    EXPECT_GT(first.kernel_spectra, 0u);
    const DistributionResult second = distribution_of(doc, data, {kThreads}, store);
    EXPECT_TRUE(second.kernel_from_store);
    EXPECT_EQ(second.kernel_spectra, 0u);
    EXPECT_EQ(second.inversion.P, first.inversion.P);
    // Another linewidth: another key; the kept kernel (of 0.3 mT) is refused.
    DistributionDocument wider = doc;
    wider.config["linewidth_mT"] = 0.35;
    kept->key = first.kernel_key;
    const DistributionResult third = distribution_of(wider, data, {kThreads}, store);
    EXPECT_FALSE(third.kernel_from_store);
    EXPECT_NE(third.kernel_key, first.kernel_key);
    EXPECT_EQ(loads, 3u);
}

// The line's width fitted around the inversion.  With pairs alone a wider
// P trades for a narrower line (the criterion changes by under 1% from
// 0.32 to 0.40 mT); spins apart, whose line is not broadened by P, fix it.
// The measurement: the unimodal P and a single spin of the same g (simulated
// as one spin), from a configuration 10% too wide.
TEST(Distribution, FitsTheLinewidthAroundTheInversion) {
    Config one = parse_config(R"({"spins": 1, "gA": [2.0034, 2.0034, 2.0034], "mw_GHz": 9.5, "linewidth_mT": 0.3,
                                  "field_mT": [322.8, 354.8], "points": 512})");
    const std::vector<double> single = simulate(one, {1}).intensity;
    Eigen::VectorXd y = measurement(kUnimodal, 0.0, 1);
    const Eigen::Map<const Eigen::VectorXd> s(single.data(), kPoints);
    y += 0.5 * s / s.cwiseAbs().maxCoeff();
    y /= y.cwiseAbs().maxCoeff();
    std::mt19937_64 random(9);
    std::normal_distribution<double> gauss(0.0, 0.01);
    for (Eigen::Index k = 0; k < y.size(); ++k) y[k] += gauss(random);

    DistributionDocument doc = document(R"({"vary": {"linewidth_mT": [0.24, 0.45]}, "bootstrap": 50})");
    doc.config["linewidth_mT"] = 0.33;
    const DistributionResult r = distribution_of(doc, as_measured(y), {kThreads});
    EXPECT_NEAR(r.linewidth, 0.30, 0.01);
    EXPECT_NEAR(r.inversion.mean, 12, 0.5);
    EXPECT_GT(r.inversion.spins_apart, 0.01);  // a narrow line of high peak: a small share of the pairs
    EXPECT_EQ(r.configuration["linewidth_mT"].get<double>(), r.linewidth);
    EXPECT_GT(r.linewidth_tried.size(), 5u);
    // A range beyond what the sticks can be broadened to is refused.
    doc.config["linewidth_mT"] = 0.2;
    EXPECT_THROW((void)distribution_of(doc, as_measured(y), {kThreads}), FitError);
}

// The line's width, the detection phase and a field offset fitted together
// around the inversion, each from a start away from its truth.  The
// measurement is made here as the others are, from spectra at fixed
// distances 0.1 angstrom apart (the unimodal P, 6 to 18 angstrom), each
// simulated on its own with the true line: width 0.30 mT, phase 8 degrees,
// the field swept 0.05 mT higher than the data's axis says (the data at B
// are the spectrum at B + 0.05); a single spin's line beside them (which
// fixes the width, as above), 1% noise.  The start: 0.33 mT, 0 degrees,
// no offset.
TEST(Distribution, FitsTheLineShapeAroundTheInversion) {
    constexpr double kWidth = 0.30, kPhase = 8, kOffset = 0.05;
    const Fixture &f = fixture();
    auto true_line = [&](Config c) {
        c.linewidth_mT = kWidth;
        c.phase_deg = kPhase;
        c.field_min_mT += kOffset;
        c.field_max_mT += kOffset;
        return c;
    };
    std::vector<double> r;
    for (long k = std::lround(6 / kFineStep); k <= std::lround(18 / kFineStep); ++k) r.push_back(k * kFineStep);
    std::vector<Eigen::VectorXd> spectra(r.size());
    std::vector<std::thread> pool;
    for (int t = 0; t < kThreads; ++t)
        pool.emplace_back([&, t] {
            for (std::size_t j = static_cast<std::size_t>(t); j < r.size(); j += kThreads) {
                Config c = true_line(f.config);
                c.r_angstrom = {0, 0, r[j]};
                const std::vector<double> y = simulate(c, {1}).intensity;
                spectra[j] = Eigen::Map<const Eigen::VectorXd>(y.data(), kPoints);
            }
        });
    for (std::thread &t : pool) t.join();
    Eigen::VectorXd y = Eigen::VectorXd::Zero(kPoints);
    for (std::size_t j = 0; j < r.size(); ++j) y += kUnimodal.density(r[j]) * spectra[j];
    y /= y.cwiseAbs().maxCoeff();
    Config one = true_line(parse_config(R"({"spins": 1, "gA": [2.0034, 2.0034, 2.0034], "mw_GHz": 9.5,
                                            "linewidth_mT": 0.3, "field_mT": [322.8, 354.8], "points": 512})"));
    const std::vector<double> single = simulate(one, {1}).intensity;
    const Eigen::Map<const Eigen::VectorXd> s(single.data(), kPoints);
    y += 0.5 * s / s.cwiseAbs().maxCoeff();
    y /= y.cwiseAbs().maxCoeff();
    std::mt19937_64 random(13);
    std::normal_distribution<double> gauss(0.0, 0.01);
    for (Eigen::Index k = 0; k < y.size(); ++k) y[k] += gauss(random);

    DistributionDocument doc = document(
        R"({"range_angstrom": [8, 18], "vary": {"linewidth_mT": [0.24, 0.45], "phase_deg": [-20, 20], "field_offset_mT": [-0.08, 0.08]},
            "bootstrap": 20})");
    doc.config["linewidth_mT"] = 0.33;
    const DistributionResult fitted = distribution_of(doc, as_measured(y), {kThreads});
    ASSERT_EQ(fitted.vary_values.size(), 3u);
    EXPECT_NEAR(fitted.vary_values[0], kWidth, 0.01);
    EXPECT_NEAR(fitted.vary_values[1], kPhase, 1.0);
    EXPECT_NEAR(fitted.vary_values[2], kOffset, 0.005);
    EXPECT_NEAR(fitted.field_offset_mT, kOffset, 0.005);
    EXPECT_NEAR(fitted.inversion.mean, 12, 0.3);
    EXPECT_EQ(fitted.configuration["phase_deg"].get<double>(), fitted.vary_values[1]);
    // An offset beyond what the sticks' margin holds, and a parameter that
    // would rebuild the kernel at every step, are refused by name.
    DistributionDocument far = document(R"({"vary": {"field_offset_mT": [-50, 50]}})");
    try {
        (void)distribution_of(far, as_measured(y), {kThreads});
        ADD_FAILURE() << "an offset of 50 mT";
    } catch (const FitError &e) {
        EXPECT_EQ(e.key, "distribution.vary.field_offset_mT");
    }
}

TEST(Distribution, BlockRefusals) {
    for (const auto &[block, key] : std::vector<std::pair<std::string, std::string>>{
             {R"({"range_angstrom": [30, 6]})", "distribution.range_angstrom"},
             {R"({"range_angstrom": [2, 30]})", "distribution.range_angstrom"},
             {R"({"range_angstrom": [6, 30], "step_angstrom": 0.01})", "distribution.range_angstrom"},
             {R"({"grid_angstrom": []})", "distribution.grid_angstrom"},
             {R"({"grid_angstrom": [10, 9, 8]})", "distribution.grid_angstrom"},
             {R"({"alpha": "best"})", "distribution.alpha"},
             {R"({"bootstrap": -1})", "distribution.bootstrap"},
             {R"({"colour": 1})", "distribution.colour"},
             {R"({"vary": {"J_MHz": [0, 1]}})", "distribution.vary.J_MHz"},
             {R"({"vary": {"linewidth_mT": [0.4, 0.3]}})", "distribution.vary.linewidth_mT"}}) {
        try {
            (void)document(block);
            ADD_FAILURE() << block;
        } catch (const FitError &e) {
            EXPECT_EQ(e.key, key) << block;
        }
    }
    try {
        (void)document(R"({"alpha": "gcv", "alpha": "aic"})");
        ADD_FAILURE() << "a key given twice";
    } catch (const ConfigError &e) {
        EXPECT_EQ(e.key, "alpha");
    }
}

}  // namespace
