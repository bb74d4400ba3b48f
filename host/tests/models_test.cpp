// The models a configuration can describe beyond one pair, and the
// constants the host's energies use.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "config/config.h"
#include "config_json.h"
#include "powder/field_range.h"
#include "lines/resonances.h"
#include "sample/simulate.h"
#include "sample/sample_parts.h"
#include "spin/spin_system.h"

namespace {

using pairspec::Config;

// h nu / (g muB) in mT, from CODATA 2018 written out here.
double resonance_mT(double g, double GHz) {
    const double h = 6.62607015e-34, muB = 9.2740100783e-24;
    return h * GHz * 1e9 / (g * muB) * 1e3;
}

// Where a first-derivative spectrum crosses zero going down between its
// largest and its smallest value (the centre of a symmetric line), by
// linear interpolation between points.
std::vector<double> zero_crossings(const pairspec::Spectrum &s) {
    const auto &y = s.intensity;
    const std::size_t top = std::max_element(y.begin(), y.end()) - y.begin();
    const std::size_t bottom = std::min_element(y.begin(), y.end()) - y.begin();
    std::vector<double> out;
    for (std::size_t k = top; k < bottom; ++k) {
        const double a = y[k], b = y[k + 1];
        if (a > 0 && b <= 0) out.push_back(s.field_mT[k] + (s.field_mT[k + 1] - s.field_mT[k]) * a / (a - b));
    }
    return out;
}

Config isotropic(double g) {
    Config c;
    c.gA = {g, g, g};
    c.gB = {{{g, 0, 0}, {0, g, 0}, {0, 0, g}}};
    c.r_angstrom = {0, 0, 1000};  // dipolar coupling ~4e-10 cm^-1: none at this precision
    return c;
}

// An isotropic g = 2.0023 line sits where h nu = g muB B with today's
// constants, to a millionth: from the resonance search and from the zero
// crossing of the simulated first-derivative spectrum.
TEST(TodaysConstants, IsotropicLineAtTodaysField) {
    const double g = 2.0023;
    for (double GHz : {9.5, 94.0}) {
        const double want = resonance_mT(g, GHz);
        Config c = isotropic(g);
        c.mw_GHz = GHz;
        const pairspec::SpinSystem system(c);
        const pairspec::OrientedHamiltonian H(system, {0.6, 0.0, 0.8});
        pairspec::SearchWorkspace ws(64);
        pairspec::Resonance found[8];
        const double hv = GHz / 29.9792458;
        const auto r = pairspec::find_resonances(H, hv, 9.0 * want, 11.0 * want, ws, found, 8);
        ASSERT_GT(r.found, 0);
        for (int k = 0; k < r.found; ++k) EXPECT_NEAR(found[k].field_G / 10.0 / want, 1.0, 1e-6) << GHz << " GHz";

        c.linewidth_mT = 0.05 * GHz / 9.5;
        c.field_min_mT = want - 10 * c.linewidth_mT;
        c.field_max_mT = want + 10 * c.linewidth_mT;
        c.points = 8001;
        pairspec::validate(c);
        const auto s = pairspec::simulate(c);
        const auto zeros = zero_crossings(s);
        ASSERT_EQ(zeros.size(), 1u);
        EXPECT_NEAR(zeros[0] / want, 1.0, 1e-6) << GHz << " GHz";
    }
}


pairspec::Spectrum run(const std::string &json) {
    Config c = pairspec::parse_config(json);
    pairspec::complete_field_range(c);
    return pairspec::simulate(c, {2});
}

double peak_of(const std::vector<double> &y) {
    double top = 0;
    for (double v : y) top = std::max(top, std::fabs(v));
    return top;
}

// A single spin with an axial g (no nuclei), absorption: the powder
// pattern against its closed form.  Along cos(theta) = c the line lies at
// B(c) = h nu / (g(c) muB), g(c)^2 = g_par^2 c^2 + g_perp^2 (1 - c^2), with
// the perpendicular-detection transition moment (tr g^2 - |g u|^2) / 8 for
// u = g n / |g n| and the factor 1/g that turns a density in energy into
// one in field; uniform in c over the sphere.  The closed form is
// broadened by quadrature over c.  Fine bins (0.0125 mT) and knots (40 per
// 90 degrees): the binned density and the interpolated powder average
// converge here to well under the tolerance.
TEST(SingleSpin, AxialPowderPatternMatchesItsClosedForm) {
    const double gperp = 2.05, gpar = 2.25, GHz = 9.5, fwhm = 1.0;
    pairspec::Spectrum s = run(R"({"spins": 1, "gA": [2.05, 2.05, 2.25], "linewidth_mT": 1.0, "harmonic": 0, "knots": 40,
                                   "field_mT": [290, 345], "points": 4401})");
    const double sigma = fwhm / (2 * std::sqrt(2 * std::log(2.0)));
    std::vector<double> want(s.field_mT.size(), 0.0);
    const int n = 20000;
    const double step = s.field_mT[1] - s.field_mT[0];
    for (int k = 0; k < n; ++k) {
        const double c = (k + 0.5) / n, g2 = gpar * gpar * c * c + gperp * gperp * (1 - c * c), g = std::sqrt(g2);
        const double gu2 = (std::pow(gpar, 4) * c * c + std::pow(gperp, 4) * (1 - c * c)) / g2;
        const double weight = (2 * gperp * gperp + gpar * gpar - gu2) / 8 / g;
        const double B = resonance_mT(g, GHz);
        const long lo = std::max(0L, static_cast<long>((B - 8 * sigma - s.field_mT[0]) / step));
        const long hi = std::min(static_cast<long>(want.size()) - 1, static_cast<long>((B + 8 * sigma - s.field_mT[0]) / step) + 1);
        for (long i = lo; i <= hi; ++i) {
            const double x = (s.field_mT[i] - B) / sigma;
            want[i] += weight * std::exp(-0.5 * x * x);
        }
    }
    const double a = peak_of(s.intensity), b = peak_of(want);
    double worst = 0;
    for (std::size_t i = 0; i < want.size(); ++i) worst = std::max(worst, std::fabs(s.intensity[i] / a - want[i] / b));
    EXPECT_LT(worst, 1e-3);
    // A single spin is one spin's worth of intensity: half that of a pair
    // of distant spins of the same g.
    const pairspec::Spectrum pair = run(R"({"gA": [2.05, 2.05, 2.25], "gB": [2.05, 2.05, 2.25], "r_angstrom": [0, 0, 1000],
                                            "linewidth_mT": 1.0, "harmonic": 0, "field_mT": [290, 345], "points": 4401})");
    EXPECT_NEAR(peak_of(pair.intensity) / a, 2.0, 2e-3);
}

// Copper in natural abundance against 63Cu and 65Cu simulated apart and
// added in their abundances (69.15% and 30.85%; A of 65Cu 1.0713 times
// that of 63Cu, the ratio of their nuclear g-values).
TEST(NaturalAbundance, CopperIsTheWeightedSumOfItsIsotopes) {
    // First order: the weighting is the point here, not the treatment.
    const std::string common = R"("spins": 1, "gA": [2.05, 2.05, 2.25], "linewidth_mT": 1.5, "field_mT": [270, 350], "points": 801,
                                  "hyperfine": "first-order")";
    const pairspec::Spectrum nat = run("{" + common + R"(, "nucleiA": [{"isotopes": "copper", "A_MHz": [60, 60, 540]}]})");
    const double r = 1.0713;
    char cu65[128];
    std::snprintf(cu65, sizeof cu65, R"([{"I": 1.5, "A_MHz": [%.9g, %.9g, %.9g], "g_n": 1.5878}])", 60 * r, 60 * r, 540 * r);
    const pairspec::Spectrum a = run("{" + common + R"(, "nucleiA": [{"I": 1.5, "A_MHz": [60, 60, 540], "g_n": 1.4824}]})");
    const pairspec::Spectrum b = run("{" + common + R"(, "nucleiA": )" + cu65 + "}");
    const double top = peak_of(nat.intensity);
    double worst = 0;
    for (std::size_t i = 0; i < nat.intensity.size(); ++i)
        worst = std::max(worst, std::fabs(nat.intensity[i] - (0.6915 * a.intensity[i] + 0.3085 * b.intensity[i])) / top);
    EXPECT_LT(worst, 1e-9);
    // The named forms are the same nucleus.
    const pairspec::Spectrum named = run("{" + common + R"(, "nucleiA": ["copper-nat"]})");
    EXPECT_EQ(named.intensity, nat.intensity);
}


// Mixtures: the spectrum is the sum of the components', each times its
// weight; a component inherits the top level's keys and overrides them.
TEST(Mixture, SpectrumIsTheWeightedSumOfItsComponents) {
    const std::string sweep = R"("field_mT": [335, 342], "points": 701, "linewidth_mT": 0.4)";
    const std::string pair = R"("gA": [2.0089, 2.0061, 2.0027], "gB": [2.0061, 2.0027, 2.0089], "r_angstrom": [0, 0, 14])";
    const std::string single = R"("spins": 1, "gA": [2.0089, 2.0061, 2.0027])";
    const pairspec::Spectrum mix = run("{" + sweep + R"(, "components": [{)" + pair + R"(, "weight": 0.25}, {)" + single +
                                       R"(, "weight": 1.5, "linewidth_mT": 0.6}]})");
    const std::string sweep_only = R"("field_mT": [335, 342], "points": 701)";
    const pairspec::Spectrum a = run("{" + sweep + ", " + pair + "}");
    const pairspec::Spectrum b = run("{" + sweep_only + ", " + single + R"(, "linewidth_mT": 0.6})");
    const double top = peak_of(mix.intensity);
    for (std::size_t i = 0; i < mix.intensity.size(); ++i)
        EXPECT_NEAR(mix.intensity[i] / top, (0.25 * a.intensity[i] + 1.5 * b.intensity[i]) / top, 1e-12) << i;
}

// Bad models are refused with one line naming the key.
TEST(ModelKeys, BadModelsAreRefusedByName) {
    const std::string pair = R"("gA": [2, 2, 2], "gB": [2, 2, 2], "r_angstrom": [0, 0, 15])";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"components": [{)" + pair + R"(, "weight": -1}]})", "components[0].weight"},
        {R"({"components": [{)" + pair + R"(, "weight": 0}, {)" + pair + R"(, "weight": 0}]})", "components"},
        {R"({"components": []})", "components"},
        {R"({"components": [{)" + pair + R"(}, {)" + pair + R"(, "field_mT": [330, 340]}]})", "components[1].field_mT"},
        {R"({"components": [{)" + pair + R"(, "mw_GHz": 34}]})", "components[0].mw_GHz"},
        {R"({"components": [{)" + pair + R"(, "components": [{}]}]})", "components[0].components"},
        {R"({"components": [{"gA": [2, 2, 2]}]})", "components[0].gB"},
        {R"({"components": [{)" + pair + R"(, "spins": 3}]})", "components[0].spins"},
        {"{" + pair + R"(, "weight": 2})", "weight"},
        {R"({"spins": 1, "gA": [2, 2, 2], "gB": [2, 2, 2]})", "gB"},
        {R"({"spins": 1, "gA": [2, 2, 2], "J_MHz": 3})", "J_MHz"},
        {R"({"spins": 1})", "gA"},
        {R"({"spins": 1, "gA": [2, 2, 2], "nucleiA": [{"isotopes": "zinc", "A_MHz": 5}]})", "nucleiA"},
        {R"({"spins": 1, "gA": [2, 2, 2], "nucleiA": [{"isotopes": "copper", "I": 1.5, "A_MHz": 5}]})", "nucleiA"},
        {R"({"spins": 1, "gA": [2, 2, 2], "nucleiA": ["copper-nat", "brass"]})", "nucleiA"},
        {R"({"spins": 1, "gA": [2, 2, 2], "mI_linewidth_mT": [0.1, 0, 0]})", "mI_linewidth_mT"},
        {R"({"spins": 1, "gA": [2, 2, 2], "nucleiA": [{"I": 1, "A_MHz": 40}], "mI_linewidth_mT": [0.1, 0.2, 0]})", "mI_linewidth_mT"},
        {R"({"spins": 1, "gA": [2, 2, 2], "nucleiA": ["copper"], "mI_linewidth_mT": [0.1, 0, 0]})", "mI_linewidth_mT"},
    };
    for (const auto &[json, key] : cases) {
        try {
            (void)pairspec::parse_config(json);
            ADD_FAILURE() << json << ": accepted";
        } catch (const pairspec::ConfigError &e) {
            EXPECT_EQ(e.key, key) << json << ": " << e.what();
            EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos);
        }
    }
    // A single-spin component does not take the top level's pair keys.
    const Config c = pairspec::parse_config("{" + pair + R"(, "components": [{"weight": 2}, {"spins": 1}]})");
    ASSERT_EQ(c.components.size(), 2u);
    EXPECT_EQ(c.components[0].spins, 2);
    EXPECT_EQ(c.components[1].spins, 1);
    EXPECT_EQ(c.components[0].weight, 2.0);
    // Written back and read again: the same mixture.
    const Config again = pairspec::parse_config(pairspec::config_document(c));
    EXPECT_EQ(pairspec::config_document(again), pairspec::config_document(c));
}


// Widths that follow m_I (a + b m + c m^2) on a solution nitroxide with
// Gaussian lines well apart: each line's full width at half maximum,
// measured on the spectrum, is its own width, and (equal areas) its
// height goes as 1/width.
TEST(MIWidths, EachLineHasItsOwnWidth) {
    const double a = 0.2, b = 0.03, c = 0.05;
    const pairspec::Spectrum s = run(R"({"spins": 1, "gA": [2.0058, 2.0058, 2.0058], "nucleiA": [{"I": 1, "A_MHz": 42}],
        "linewidth_mT": 0.2, "mI_linewidth_mT": [0.2, 0.03, 0.05], "harmonic": 0, "field_mT": [334, 342], "points": 8001})");
    const auto &y = s.intensity;
    // The three maxima, low field first: m_I = +1, 0, -1 (a > 0).
    std::vector<std::size_t> top;
    for (std::size_t k = 1; k + 1 < y.size(); ++k)
        if (y[k] > 0.2 * peak_of(y) && y[k] >= y[k - 1] && y[k] > y[k + 1]) top.push_back(k);
    ASSERT_EQ(top.size(), 3u);
    double width[3], height[3];
    for (int j = 0; j < 3; ++j) {
        const std::size_t p = top[j];
        const double half = 0.5 * y[p];
        std::size_t lo = p, hi = p;
        while (y[lo] > half) --lo;
        while (y[hi] > half) ++hi;
        const double x_lo = s.field_mT[lo] + (half - y[lo]) / (y[lo + 1] - y[lo]) * (s.field_mT[lo + 1] - s.field_mT[lo]);
        const double x_hi = s.field_mT[hi - 1] + (half - y[hi - 1]) / (y[hi] - y[hi - 1]) * (s.field_mT[hi] - s.field_mT[hi - 1]);
        width[j] = x_hi - x_lo;
        height[j] = y[p];
    }
    for (int j = 0; j < 3; ++j) {
        const double m = 1 - j, w = a + b * m + c * m * m;
        EXPECT_NEAR(width[j], w, 2e-3) << "m_I " << m;
        EXPECT_NEAR(height[j] / height[1], a / w, 5e-3) << "m_I " << m;
    }
}

}  // namespace
