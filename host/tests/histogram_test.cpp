// The projection of a triangle's linear piece onto the field bins: per bin
// the mass of the tent density and its first two moments about the bin's
// centre, against the tent integrated numerically over each bin, for tents
// within one bin, over a few, over many, and running off either end.
#include <gtest/gtest.h>

#include <cmath>

#include "powder/histogram.h"

namespace {

using namespace pairspec;

TEST(Histogram, TentMassAndMomentsPerBinAreTheIntegralsOfItsDensity) {
    const Bins bins{100.0, 0.25, 40};  // bins centred at 100, 100.25, ..., 109.75
    const double lo = bins.first_mT - 0.5 * bins.step_mT;
    struct Case {
        double a, b, c;
    };
    for (const Case &t : {Case{101.02, 101.05, 101.11}, Case{101.1, 101.6, 101.7}, Case{100.3, 104.9, 107.35},
                          Case{102.0, 102.0, 106.5}, Case{103.1, 108.8, 108.8}, Case{98.0, 101.3, 102.2},
                          Case{106.0, 109.0, 112.5}}) {
        Histogram h(bins);
        const double mass = 2.5;
        h.tent(t.c, t.a, t.b, mass);  // any order of the corners
        PowderResult r;
        r.mass.assign(bins.count, 0.0);
        r.first = r.second = r.mass;
        h.add_to(r);
        // The tent: rising linearly from a to b, falling to c, of unit area.
        const double w = t.c - t.a;
        auto density = [&](double x) {
            if (x <= t.a || x >= t.c) return 0.0;
            if (x < t.b) return 2 * (x - t.a) / (w * (t.b - t.a));
            return 2 * (t.c - x) / (w * (t.c - t.b));
        };
        double inside = 0;
        for (int k = 0; k < bins.count; ++k) {
            // Simpson's rule on each linear piece within the bin (exact for
            // the cubics integrated), the pieces cut at a, b and c.
            const double left = lo + k * bins.step_mT, right = left + bins.step_mT, centre = bins.first_mT + k * bins.step_mT;
            double cuts[5] = {left, std::clamp(t.a, left, right), std::clamp(t.b, left, right), std::clamp(t.c, left, right), right};
            double m[3] = {0, 0, 0};
            for (int p = 0; p < 4; ++p) {
                const double u = cuts[p], v = cuts[p + 1];
                if (!(v > u)) continue;
                const double eps = 1e-12 * (v - u);  // stay on the piece's side of a corner
                auto f = [&](double x, int j) {
                    const double tau = x - centre;
                    return density(std::clamp(x, u + eps, v - eps)) * (j == 0 ? 1 : j == 1 ? tau : 0.5 * tau * tau);
                };
                for (int j = 0; j < 3; ++j) m[j] += (v - u) / 6 * (f(u, j) + 4 * f(0.5 * (u + v), j) + f(v, j));
            }
            inside += m[0];
            EXPECT_NEAR(r.mass[k], mass * m[0], 1e-12) << "bin " << k << " of the tent " << t.a << ", " << t.b << ", " << t.c;
            EXPECT_NEAR(r.first[k], mass * m[1], 1e-13) << "bin " << k << " of the tent " << t.a << ", " << t.b << ", " << t.c;
            EXPECT_NEAR(r.second[k], mass * m[2], 1e-14) << "bin " << k << " of the tent " << t.a << ", " << t.b << ", " << t.c;
        }
        EXPECT_NEAR(h.outside(), mass * (1 - inside), 1e-12);
    }
}

}  // namespace
