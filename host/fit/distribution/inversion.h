// The distance distribution from a spectrum: non-negative Tikhonov
// regularisation on the kernel (kernel.h), with the amount of the spins
// apart, the scale and the baseline solved with P.
//
// With A = K W (the kernel's columns times the trapezoidal weights, so that
// P is a density per angstrom), m the spins-apart column and B the baseline
// columns, the solution minimises
//     |A P + c m + B b - s y|^2 + alpha^2 |L P|^2,   P >= 0, c >= 0,
// L the second derivative on the grid (distance_grid.h), b free, s = +-1
// the better of the two signs (a spectrum may come with the opposite
// phase).  The baseline is projected out first (it has no penalty and no
// constraint); the rest is a non-negative least-squares problem on the
// normal equations (Lawson and Hanson, linear_terms.h).
//
// alpha is chosen over a scan of 8 values a decade, by generalised cross
// validation (the default), Akaike's criterion or the corner of the L-curve;
// all three are reported.  Their effective number of parameters is the
// trace of the influence matrix on the distances left free by the
// constraint, (A_F^T A_F + alpha^2 L_F^T L_F)^-1 A_F^T A_F, plus the
// baseline's and the spins-apart column's terms.
//
// The 95% band: a bootstrap over the residuals (resampled with
// replacement, widened by sqrt(N / (N - effective parameters)) for what the
// fit took up, added to the fit and inverted again, each resample choosing
// its alpha by the same rule within a decade of the data's; a fixed alpha
// or the L-curve's is kept).
// Its quantiles give the band on P(r) and the intervals of the mean, the
// width, each mode and the spins-apart fraction; since a regularised
// estimate is biased towards smoothness, the band is the "basic" bootstrap
// interval [2 P - q97.5, 2 P - q2.5] (cut at 0), which moves the quantiles'
// bias back onto the estimate, rather than the quantiles themselves.
// Where the constraint holds P at zero in nearly every resample, the
// interval also holds that of the linear problem at the same alpha.
//
// The resamples carry the noise only: the intervals of the mean, the width,
// the modes and the spins-apart share are widened for the estimate's bias
// too, on the side it points to: by the statistics at the alphas the
// resamples chose, and by half the difference from the same inversion on
// every other distance of the grid (the bias of representing a continuous
// P by its values on a grid whose steps move the spectrum by more than a
// linewidth at the short end, which falls at least threefold as the step
// halves).
#ifndef PAIRSPEC_FIT_DISTRIBUTION_INVERSION_H
#define PAIRSPEC_FIT_DISTRIBUTION_INVERSION_H

#include <Eigen/Dense>
#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

namespace pairspec::fit {

enum class AlphaRule { gcv, aic, lcurve, fixed };

struct InversionOptions {
    AlphaRule rule = AlphaRule::gcv;
    double alpha = 0;          // the value taken when rule is fixed (in the units of the scan below)
    int bootstrap = 200;       // resamplings for the band; 0: none
    unsigned seed = 1;
    bool non_negative = true;  // false: plain Tikhonov (for comparison)
    // The intervals of the mean, the width, the modes and the spins-apart
    // share widened for the estimate's bias (below); false: the noise's
    // part only.
    bool bias_allowance = true;
    // Optional: set from any thread to stop the inversion at its next
    // resample (it throws Cancelled); counts the resamples as they finish.
    const std::atomic<bool> *cancel = nullptr;
    std::atomic<std::size_t> *resampled = nullptr;
};

// The scan: alpha is in units of sqrt(tr(A^T A) / tr(L^T L)) of the problem
// normalised to a largest kernel value and a largest data value of 1, so
// that the same number means the same smoothing for any kernel.
struct AlphaScan {
    std::vector<double> alpha, rss, penalty, effective, gcv, aic, curvature;
    std::size_t gcv_best = 0, aic_best = 0, lcurve_best = 0;
};

// A mode of P: a local maximum that stands out from the minima on either
// side by at least 10% of P's largest value.
// How far an interval was widened, below and above, for the estimate's bias.
struct BiasAllowance {
    double below = 0, above = 0;
};

struct Mode {
    double r = 0, height = 0;
    double low = 0, high = 0;  // 95% interval of its position
    double uncertainty = 0;    // standard deviation of its position over the resamplings
    BiasAllowance bias;
};

struct Inversion {
    std::vector<double> r, P, lower, upper;  // P per angstrom, int P dr = 1 over the grid
    double spins_apart = 0, spins_apart_low = 0, spins_apart_high = 0;  // share of the signal's pairs
    double mean = 0, mean_low = 0, mean_high = 0, mean_uncertainty = 0;
    double width = 0, width_low = 0, width_high = 0, width_uncertainty = 0;  // standard deviation of P
    BiasAllowance mean_bias, width_bias, spins_apart_bias;
    // The alphas of the scan that the resamples chose (2.5% to 97.5% of
    // their choices; the chosen one alone for a fixed alpha or the L-curve).
    double alpha_plausible_low = 0, alpha_plausible_high = 0;
    std::vector<Mode> modes;
    double alpha = 0, alpha_gcv = 0, alpha_aic = 0, alpha_lcurve = 0;
    std::string rule;  // "gcv", "aic", "lcurve" or "fixed"
    bool alpha_at_scan_end = false;
    AlphaScan scan;
    double effective_parameters = 0;  // at alpha, the baseline's included
    double sign = 1;
    // The fit in the data's units: sum_i amount_i K_i + spins_apart_amount m + baseline.
    Eigen::VectorXd fit, amounts, baseline;
    double spins_apart_amount = 0;
    double rss = 0, noise = 0;  // noise: sqrt(rss / (N - effective parameters))
    int resamplings = 0;
};

// K: data points x distances, m: the spins-apart column (empty: none), y the
// data, baseline: data points x terms (may have no columns), r the grid.
Inversion invert_distribution(const Eigen::MatrixXd &K, const Eigen::VectorXd &m, const Eigen::VectorXd &y,
                              const Eigen::MatrixXd &baseline, const std::vector<double> &r,
                              const InversionOptions &options = {});

// Mean and standard deviation of a density on the grid (trapezoidal).
void moments(const std::vector<double> &r, const std::vector<double> &P, double &mean, double &sd);

// The modes of a density on the grid (see Mode), by position.
std::vector<Mode> find_modes(const std::vector<double> &r, const std::vector<double> &P);

}  // namespace pairspec::fit

#endif
