// A fit of a pair with nuclei gives the same result, bit for bit, on one
// thread and on several: each species' nuclear treatments are chosen once,
// at the start point and before the fit forks its chains, so that no
// chain's spectra depend on which point some thread met first.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "config_json.h"
#include "fit.h"
#include "lines/nuclear_treatment.h"
#include "powder/field_range.h"
#include "sample/simulate.h"

namespace {

using namespace pairspec;

// A nitroxide biradical at 34 GHz with two 14N: the nuclear Zeeman term
// tilts each nitrogen's axes apart in its electron's two manifolds, so
// that the estimates take one exactly (not all first order).
const char *kPair = R"("gA": [2.0089, 2.0061, 2.0027], "gB": [2.0089, 2.0061, 2.0027], "r_angstrom": [3, 9, 14],
                       "J_MHz": 20, "nucleiA": ["nitroxide-14N"], "nucleiB": ["nitroxide-14N"], "mw_GHz": 34,
                       "orientations": 6)";

TEST(FitNuclei, SameResultOnOneAndOnThreeThreads) {
    Config truth = parse_config(std::string("{") + kPair + R"(, "linewidth_mT": 0.8, "points": 96})");
    complete_field_range(truth);
    const NuclearTreatments chosen = choose_treatments(truth, false);
    ASSERT_TRUE(std::find(chosen.exact.begin(), chosen.exact.end(), true) != chosen.exact.end() ||
                std::find(chosen.resolved.begin(), chosen.resolved.end(), true) != chosen.resolved.end());
    const Spectrum s = simulate(truth, {2});
    MeasuredSpectrum data;
    data.field_mT = s.field_mT;
    data.intensity = s.intensity;
    const fit::FitDocument doc = fit::read_fit_document(
        std::string("{") + kPair + R"(, "linewidth_mT": 0.6, "fit": {"vary": {"linewidth_mT": [0.3, 1.5],
                                       "J_MHz": [-40, 40]}, "global_evaluations": 4, "local_starts": 2}})");
    const fit::FitResult one = fit::fit_spectrum(doc, data, {1});
    const fit::FitResult three = fit::fit_spectrum(doc, data, {3});
    EXPECT_EQ(one.best, three.best);
    EXPECT_EQ(one.rss, three.rss);
    EXPECT_EQ(one.low95, three.low95);
    EXPECT_EQ(one.high95, three.high95);
    EXPECT_EQ(one.simulations, three.simulations);
}

}  // namespace
