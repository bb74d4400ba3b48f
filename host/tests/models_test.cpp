// The models a configuration can describe beyond one pair, and the
// constants the host's energies use.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "config.h"
#include "config_json.h"
#include "field_range.h"
#include "resonances.h"
#include "simulate.h"
#include "spin_system.h"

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

}  // namespace
