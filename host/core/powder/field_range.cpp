#include "powder/field_range.h"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>

#include "config/config_limits.h"
#include "config/constants.h"
#include "config/geometry.h"

namespace pairspec {

bool Config::gB_is_diagonal() const {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            if (i != j && gB[i][j] != 0.0) return false;
    return true;
}

double Config::line_fwhm_mT() const {
    if (lineshape != Lineshape::voigt) return linewidth_mT;
    const double g = linewidth_mT, l = lorentzian_fwhm_mT;
    return 0.5346 * l + std::sqrt(0.2166 * l * l + g * g);
}

Vector3 principal_values_gB(const Config &c) {
    Eigen::Matrix3d g;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) g(i, j) = c.gB[i][j];
    const Eigen::Vector3d s = Eigen::JacobiSVD<Eigen::Matrix3d>(g).singularValues();  // descending
    return {s[2], s[1], s[0]};
}

std::array<double, 2> automatic_field_range_mT(const Config &c) {
    const Vector3 gB = principal_values_gB(c);
    double gmin = HUGE_VAL, gmax = 0;
    for (int i = 0; i < 3; ++i) {
        gmin = std::min({gmin, std::fabs(c.gA[i]), gB[i]});
        gmax = std::max({gmax, std::fabs(c.gA[i]), gB[i]});
    }
    // The closest distance of the distribution, if there is one, sets the widest splitting.
    const double r = c.r_sigma_angstrom > 0
                         ? std::max(norm(c.r_angstrom) - 4 * c.r_sigma_angstrom, limits::kMinSpreadDistance_angstrom)
                         : norm(c.r_angstrom);
    const double hv = c.mw_GHz * kGHzToWavenumber;
    const double dipolar = kDipolarConstant * gmax * gmax / (r * r * r);  // cm^-1
    const double spread = 3.0 * dipolar / (gmin * kBohrWavenumberPerGauss) / 10.0;
    // Each nucleus moves lines by up to I |A| (here as a field for g = gmin).
    double hyperfine_G = 0;
    for (const auto *list : {&c.nucleiA, &c.nucleiB})
        for (const Nucleus &n : *list)
            hyperfine_G += n.spin * std::max({std::fabs(n.A_MHz[0]), std::fabs(n.A_MHz[1]), std::fabs(n.A_MHz[2])}) *
                           kMHzToWavenumber / (gmin * kBohrWavenumberPerGauss);
    const double margin = spread + hyperfine_G / 10.0 + 10.0 * c.line_fwhm_mT() + c.modulation_mT;
    return {std::max(0.0, hv / (gmax * kBohrWavenumberPerGauss) / 10.0 - margin),
            hv / (gmin * kBohrWavenumberPerGauss) / 10.0 + margin};
}

void complete_field_range(Config &c) {
    if (c.field_range_given()) return;
    auto range = automatic_field_range_mT(c);
    if (!c.components.empty()) {
        // A mixture: every component's lines (each at the mixture's frequency).
        range = {HUGE_VAL, 0.0};
        for (Config one : c.components) {
            one.mw_GHz = c.mw_GHz;
            one.modulation_mT = c.modulation_mT;
            const auto r = automatic_field_range_mT(one);
            range = {std::min(range[0], r[0]), std::max(range[1], r[1])};
        }
    }
    c.field_min_mT = range[0];
    c.field_max_mT = range[1];
}

}  // namespace pairspec
