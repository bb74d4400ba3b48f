#include "distribution/resolution.h"

#include <cmath>

#include "config/constants.h"

namespace pairspec::fit {

namespace {

double isotropic(const Vector3 &g) { return (std::fabs(g[0]) + std::fabs(g[1]) + std::fabs(g[2])) / 3; }

double width_mT(const Config &c) { return std::hypot(c.line_fwhm_mT(), c.modulation_mT); }

}  // namespace

double perpendicular_splitting_mT(const Config &c, double r) {
    const double ga = isotropic(c.gA), gb = (std::fabs(c.gB[0][0]) + std::fabs(c.gB[1][1]) + std::fabs(c.gB[2][2])) / 3;
    const double d_wavenumber = kDipolarConstant * ga * gb / (r * r * r);
    const double d_mT = d_wavenumber / (0.5 * (ga + gb) * kBohrWavenumberPerGauss) / 10.0;
    return 1.5 * d_mT;
}

double resolution_limit_angstrom(const Config &c) {
    // 3/2 d falls as r^-3: the distance where it meets the width.
    const double at_one = perpendicular_splitting_mT(c, 1.0);
    return std::cbrt(at_one / width_mT(c));
}

}  // namespace pairspec::fit
