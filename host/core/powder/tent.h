// The density of a linear function over a triangle whose corners take the
// field values a <= b <= c (mT), per unit mass: a tent rising linearly from
// a to b and falling to c.  Its cumulative distribution and its moments
// over any interval where it is linear have closed forms; the histogram
// (histogram.h) uses them for the bins that hold a corner, and the tent's
// linear pieces for the whole bins in between.
#ifndef PAIRSPEC_CORE_TENT_H
#define PAIRSPEC_CORE_TENT_H

#include <algorithm>

namespace pairspec {

struct Tent {
    double a, b, c;
    // The density's slopes: 2 / (width (b - a)) rising from a to b,
    // 2 / (width (c - b)) falling from b to c (width = c - a > 0).
    double rise, fall;

    Tent(double a_, double b_, double c_, double width)
        : a(a_), b(b_), c(c_), rise(b > a ? 2 / (width * (b - a)) : 0.0), fall(c > b ? 2 / (width * (c - b)) : 0.0) {}

    // The cumulative distribution at x.
    double F(double x) const {
        if (x <= a) return 0.0;
        if (x >= c) return 1.0;
        if (x <= b) return 0.5 * rise * (x - a) * (x - a);
        return 1.0 - 0.5 * fall * (c - x) * (c - x);
    }

    // int (t - p)^j f(t) dt over [u, v], j = 1 and 2 (halved), added to m1
    // and m2, where the density f is linear (the rising or the falling piece).
    void piece(double u, double v, bool rising, double p, double &m1, double &m2) const {
        if (!(v > u)) return;
        auto f = [&](double x) { return rising ? rise * (x - a) : fall * (c - x); };
        const double fu = f(u), fv = f(v), L = v - u, tu = u - p, tv = v - p;
        m1 += L / 6 * (fu * (2 * tu + tv) + fv * (tu + 2 * tv));
        m2 += 0.5 * L / 12 * (fu * (3 * tu * tu + 2 * tu * tv + tv * tv) + fv * (tu * tu + 2 * tu * tv + 3 * tv * tv));
    }

    // The first two moments about `centre` over the bin [left, right], cut
    // by a, b and c into the pieces where the tent is linear.
    void bin_moments(double left, double right, double centre, double &m1, double &m2) const {
        m1 = 0, m2 = 0;
        const double u0 = std::max(left, a), u1 = std::min(right, b), u2 = std::max(left, b), u3 = std::min(right, c);
        piece(u0, u1, true, centre, m1, m2);
        piece(u2, u3, false, centre, m1, m2);
    }

    // The mean and the variance about `centre` of the whole tent:
    // (a + b + c) / 3 and (a^2 + b^2 + c^2 - ab - bc - ca) / 18.
    void mean_and_variance(double centre, double &mean, double &variance) const {
        const double ta = a - centre, tb = b - centre, tc = c - centre;
        mean = (ta + tb + tc) / 3.0;
        variance = (ta * ta + tb * tb + tc * tc - ta * tb - tb * tc - tc * ta) / 18.0;
    }
};

}  // namespace pairspec

#endif
