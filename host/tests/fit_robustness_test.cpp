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
#include "fit.h"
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

}  // namespace
