// A sample expanded into its parts: a mixture's components, a component's
// m_I-width groups and a species' isotopologues, and the sample's spectrum
// as the weighted sum of its parts' spectra, each simulated as a species
// of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "config_json.h"
#include "powder/field_range.h"
#include "sample/sample_parts.h"
#include "sample/simulate.h"

namespace {

using namespace pairspec;

// Component 0: a nitroxide pair, one nitrogen in natural abundance (14N
// 99.636%, 15N with A 1.40275 times and I = 1/2), weight 2.  Component 1: a
// monoradical whose 14N lines have widths 0.3 + 0.05 m + 0.02 m^2 mT.
const char *kMixture = R"({"mw_GHz": 9.5, "field_mT": [330, 345], "points": 601, "harmonic": 1, "knots": 8,
  "components": [
    {"weight": 2, "gA": [2.0089, 2.0061, 2.0027], "gB": [2.0089, 2.0061, 2.0027], "r_angstrom": [6, 3, 12],
     "nucleiA": ["nitroxide-nat"], "linewidth_mT": 0.4},
    {"weight": 1, "spins": 1, "gA": [2.0089, 2.0061, 2.0027], "nucleiA": ["nitroxide-14N"],
     "mI_linewidth_mT": [0.3, 0.05, 0.02]}]})";

TEST(SampleParts, AMixtureExpandsIntoComponentsWidthGroupsAndIsotopologues) {
    const Config c = parse_config(kMixture);
    const std::vector<SamplePart> parts = sample_parts(c);
    ASSERT_EQ(parts.size(), 4u);
    // The biradical: one part of its component's weight, two isotopologues.
    EXPECT_EQ(parts[0].component, 0u);
    EXPECT_FALSE(parts[0].by_mI);
    EXPECT_EQ(parts[0].weight, 2.0);
    ASSERT_EQ(parts[0].isotopologues.size(), 2u);
    const Isotopologue &n14 = parts[0].isotopologues[0], &n15 = parts[0].isotopologues[1];
    EXPECT_NEAR(n14.weight, 0.99636, 1e-9);
    EXPECT_NEAR(n14.weight + n15.weight, 1.0, 1e-15);
    EXPECT_EQ(n14.config.nucleiA[0].spin, 1.0);
    EXPECT_EQ(n15.config.nucleiA[0].spin, 0.5);
    EXPECT_NEAR(std::fabs(n15.config.nucleiA[0].A_MHz[2] / n14.config.nucleiA[0].A_MHz[2]), 0.56638 / 0.40376, 1e-4);
    // The monoradical: one group per m_I of its nitrogen, a third of its
    // weight each, every group a plain species of one width.
    for (int j = 0; j < 3; ++j) {
        const SamplePart &p = parts[1 + j];
        const double m = j - 1.0;
        EXPECT_EQ(p.component, 1u);
        EXPECT_TRUE(p.by_mI);
        EXPECT_EQ(p.group, static_cast<std::size_t>(j));
        EXPECT_EQ(p.groups, 3u);
        EXPECT_NEAR(p.weight, 1.0 / 3, 1e-15);
        EXPECT_TRUE(p.config.components.empty());
        EXPECT_FALSE(p.config.mI_widths);
        EXPECT_TRUE(p.config.nucleiA[0].fixed);
        EXPECT_EQ(p.config.nucleiA[0].m, m);
        EXPECT_NEAR(p.config.linewidth_mT, 0.3 + 0.05 * m + 0.02 * m * m, 1e-12);
        EXPECT_EQ(p.isotopologues.size(), 1u);
    }
}

TEST(SampleParts, TheSamplesSpectrumIsItsPartsSpectraWeighted) {
    Config c = parse_config(kMixture);
    complete_field_range(c);
    const Spectrum whole = simulate(c, {2});
    std::vector<double> sum(whole.intensity.size(), 0.0);
    for (const SamplePart &p : sample_parts(c)) {
        // Each part on its own, its isotopologues weighted here.
        for (const Isotopologue &iso : p.isotopologues) {
            const Spectrum one = simulate(iso.config, {2});
            ASSERT_EQ(one.intensity.size(), sum.size());
            for (std::size_t k = 0; k < sum.size(); ++k) sum[k] += p.weight * iso.weight * one.intensity[k];
        }
    }
    double peak = 0;
    for (double v : whole.intensity) peak = std::max(peak, std::fabs(v));
    ASSERT_GT(peak, 0);
    for (std::size_t k = 0; k < sum.size(); ++k) EXPECT_NEAR(whole.intensity[k], sum[k], 1e-12 * peak) << "point " << k;
}

}  // namespace
