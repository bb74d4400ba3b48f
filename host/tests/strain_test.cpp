// g- and A-strain against explicit averages over distributions of g and A:
// each node of a Gauss-Hermite product rule over the spread principal
// values is a simulation without strain, and their weighted sum is the
// spectrum of the distribution of centres.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "config/config.h"
#include "config_json.h"
#include "sample/simulate.h"

namespace {

using pairspec::Config;

constexpr double kPi = 3.14159265358979323846;
constexpr double kFwhmPerSigma = 2.35482004503094938202;

// Gauss-Hermite nodes and weights for the standard normal distribution
// (the physicists' five- and seven-point rules, nodes times sqrt 2, weights
// over sqrt pi).
struct Rule {
    std::vector<double> z, w;
};
Rule normal_rule(int points) {
    const std::vector<double> x5 = {0, 0.9585724646138185, 2.0201828704560856},
                              w5 = {0.9453087204829419, 0.3936193231522412, 0.01995324205904591},
                              x7 = {0, 0.8162878828589647, 1.6735516287674714, 2.6519613568352334},
                              w7 = {0.8102646175568073, 0.4256072526101278, 0.05451558281912703, 0.0009717812450995192};
    const std::vector<double> &x = points == 5 ? x5 : x7, &w = points == 5 ? w5 : w7;
    const int m = static_cast<int>(x.size()) - 1;
    Rule r;
    for (int i = m; i >= 1; --i) r.z.push_back(-std::sqrt(2.0) * x[i]), r.w.push_back(w[i] / std::sqrt(kPi));
    for (int i = 0; i <= m; ++i) r.z.push_back(std::sqrt(2.0) * x[i]), r.w.push_back(w[i] / std::sqrt(kPi));
    return r;
}

// The average over standard normal z (one per dimension) of the spectrum
// of the configuration that `at` makes of z.
std::vector<double> average(int dims, int points, const std::function<Config(const std::vector<double> &)> &at) {
    const Rule r = normal_rule(points);
    const std::size_t n = r.z.size();
    std::size_t total = 1;
    for (int d = 0; d < dims; ++d) total *= n;
    std::vector<double> sum;
    for (std::size_t index = 0; index < total; ++index) {
        std::vector<double> z(dims);
        double weight = 1;
        std::size_t rest = index;
        for (int d = 0; d < dims; ++d, rest /= n) z[d] = r.z[rest % n], weight *= r.w[rest % n];
        const pairspec::Spectrum s = pairspec::simulate(at(z));
        if (sum.empty()) sum.assign(s.intensity.size(), 0.0);
        for (std::size_t k = 0; k < sum.size(); ++k) sum[k] += weight * s.intensity[k];
    }
    return sum;
}

double worst_difference(const std::vector<double> &a, const std::vector<double> &b, double &peak) {
    peak = 0;
    double worst = 0;
    for (std::size_t k = 0; k < a.size(); ++k) {
        peak = std::max(peak, std::fabs(b[k]));
        worst = std::max(worst, std::fabs(a[k] - b[k]));
    }
    return worst;
}

// A rhombic S = 1/2 with two of its g-values spread (strain widths of
// about 0.8 and 1.4 of the line's own): the strained spectrum against the
// average over the distribution of each g_i, within 1% of the peak.
TEST(Strain, RhombicGStrainIsTheAverageOverG) {
    const Config base = pairspec::parse_config(
        R"({"spins": 1, "gA": [2.02, 2.06, 2.2], "mw_GHz": 9.5, "field_mT": [285, 350], "points": 400,
            "linewidth_mT": 1.2, "knots": 6})");
    const pairspec::Vector3 strain{0.006, 0, 0.012};
    Config strained = base;
    strained.gA_strain = strain;
    const std::vector<double> model = pairspec::simulate(strained).intensity;
    const std::vector<double> reference = average(2, 7, [&](const std::vector<double> &z) {
        Config c = base;
        c.gA[0] += z[0] * strain[0] / kFwhmPerSigma;
        c.gA[2] += z[1] * strain[2] / kFwhmPerSigma;
        return c;
    });
    double peak;
    const double worst = worst_difference(model, reference, peak);
    EXPECT_LT(worst, 0.01 * peak);
    // Without the strain the difference is far beyond that.
    const double unstrained = worst_difference(pairspec::simulate(base).intensity, reference, peak);
    EXPECT_GT(unstrained, 0.1 * peak);
}

// Cu(II) with its g_par and A_par spread and correlated (coefficient rho):
// the average over the joint distribution, g = g0 + s_g z1,
// A = A0 + s_A (rho z1 + sqrt(1 - rho^2) z2).  The same model with the
// correlation's sign turned misses it.
TEST(Strain, CorrelatedCopperGAndAStrainIsTheAverageOverGAndA) {
    const Config base = pairspec::parse_config(
        R"({"spins": 1, "gA": [2.05, 2.05, 2.25], "nucleiA": [{"I": 1.5, "A_MHz": [60, 60, 540]}], "mw_GHz": 9.5,
            "field_mT": [262, 345], "points": 500, "linewidth_mT": 1.0, "knots": 6, "hyperfine": "first-order"})");
    const double sg = 0.01, sA = 40, rho = 0.8;
    Config strained = base;
    strained.gA_strain = {0, 0, sg};
    strained.nucleiA[0].A_strain_MHz = {0, 0, sA};
    strained.gA_strain_correlation = rho;
    const std::vector<double> model = pairspec::simulate(strained).intensity;
    const std::vector<double> reference = average(2, 5, [&](const std::vector<double> &z) {
        Config c = base;
        c.gA[2] += z[0] * sg / kFwhmPerSigma;
        c.nucleiA[0].A_MHz[2] += (rho * z[0] + std::sqrt(1 - rho * rho) * z[1]) * sA / kFwhmPerSigma;
        return c;
    });
    double peak;
    const double worst = worst_difference(model, reference, peak);
    EXPECT_LT(worst, 0.01 * peak);
    strained.gA_strain_correlation = -rho;
    const double turned = worst_difference(pairspec::simulate(strained).intensity, reference, peak);
    EXPECT_GT(turned, 0.03 * peak);
}

}  // namespace
