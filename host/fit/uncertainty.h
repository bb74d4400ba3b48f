// Uncertainties at the best fit, and profiles where the landscape is not
// quadratic.
//
// Covariance: the Jacobian of the projected residual by central
// differences of 1e-3 of each range (one-sided at a bound), then
// s^2 (J^T J)^-1 with s^2 = RSS / (N - p - L) (for correlated noise the
// sandwich with the noise's correlation matrix, below); the linear terms are profiled
// out because the residual is already projected.  The inverse goes through
// the eigen-decomposition of J^T J scaled to a unit diagonal: a direction
// the data leave flat (relative eigenvalue below 1e-12) makes the
// parameters that take part in it undetermined.  Correlations are the
// covariance over the product of the two standard deviations.
//
// Profiles: chi-square is RSS / v with v the larger of the noise variance
// estimated from the data and RSS / (N - p - L) (a fit that stays above the
// noise widens its intervals accordingly).  A parameter is stepped away
// from the best value, in steps of its standard uncertainty growing by 1.6
// after the second, with the others re-optimised from the previous step,
// until delta chi-square passes 3.84 or the bound is reached; the 68% and
// 95% intervals are where delta chi-square crosses 1 and 3.84 (interpolated
// linearly in its square root, exact for a quadratic profile), or the
// bound when it does not.
#ifndef PAIRSPEC_FIT_UNCERTAINTY_H
#define PAIRSPEC_FIT_UNCERTAINTY_H

#include <Eigen/Dense>
#include <vector>

#include "model.h"

namespace pairspec::fit {

constexpr double kLevel68 = 1.0, kLevel95 = 3.841458820694124;  // chi-square quantiles, one degree of freedom

struct Covariance {
    Eigen::MatrixXd u;                             // in the unit box
    std::vector<bool> undetermined;
    std::vector<std::vector<double>> correlation;  // NaN where undetermined
    // What correlated noise did to the variances: the geometric mean over
    // the determined parameters of each variance against the white-noise
    // one (1 for white noise); the chi-square of the profiles is taken
    // against the noise variance times this.
    double noise_factor = 1;
};

// autocorrelation: the noise's at lags 0, 1, ... (noise.h); for correlated
// noise the covariance is the sandwich s^2 (J^T J)^-1 J^T R J (J^T J)^-1,
// R the noise's correlation matrix, which for white noise ({1}) is
// s^2 (J^T J)^-1.
Covariance covariance(Model &model, const std::vector<double> &u, double s2,
                      const std::vector<double> &autocorrelation = {1.0});

// Rows of the residual whose noise has one autocorrelation: each spectrum's
// of a fit of several (independent of the others'), the correlation matrix
// R block diagonal.
struct NoiseRows {
    std::size_t first = 0, rows = 0;
    std::vector<double> autocorrelation = {1.0};
};
// The same sandwich with R of these blocks; the rows must cover the
// residual.  One block over all rows is the covariance above.
Covariance covariance(Model &model, const std::vector<double> &u, double s2, const std::vector<NoiseRows> &noise);

// Correlations from a covariance matrix; NaN where a variance is not positive
// or a parameter is undetermined.
std::vector<std::vector<double>> correlation_of(const Eigen::MatrixXd &cov, const std::vector<bool> &undetermined);

struct ProfileCurve {
    std::vector<double> x, delta_chi_square;  // in the parameter's units, ordered by x
    std::vector<std::vector<double>> u;       // the re-optimised points (unit box)
};

struct Walk {
    double low68, high68, low95, high95;  // the parameter's units
    bool open_low = false, open_high = false;  // the level is not crossed before the bound
    ProfileCurve curve;                        // the points stepped, with the best
    std::vector<double> better_u;              // a point below the best found on the way (else empty)
    double better_rss = HUGE_VAL;
};

// The walks of the parameters `which`, their sides run beside each other
// (chains.h); sigma_u: each one's standard uncertainty in the unit box
// (infinite or NaN when unknown).
std::vector<Walk> walk_profiles(Model &model, const std::vector<std::size_t> &which, const std::vector<double> &sigma_u,
                                const std::vector<double> &u_best, double rss_best, double variance);

// The profile over the whole range of parameter i, at `count` values,
// continued outward from the best point.  cheap_path: the others are
// re-optimised on cheap spectra (Model::set_preview) and each point's delta
// chi-square is taken from one full spectrum there, a simulation per point
// instead of one per Jacobian column and step.
ProfileCurve full_profile(Model &model, std::size_t i, const std::vector<double> &u_best, double rss_best,
                          double variance, int count = 25, int iterations = 10, bool cheap_path = false);
// The same for several parameters, their sides run beside each other
// (chains.h); the curves in the order of `which`.
std::vector<ProfileCurve> full_profiles(Model &model, const std::vector<std::size_t> &which,
                                        const std::vector<double> &u_best, double rss_best, double variance,
                                        int count = 25, int iterations = 10, bool cheap_path = false);

// The points of a profile that lie lower than their neighbours (ends
// included), other than the one nearest the best: where other minima lie.
std::vector<std::vector<double>> profile_dips(const ProfileCurve &c, double best_x);

}  // namespace pairspec::fit

#endif
