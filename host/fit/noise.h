// The noise level of a measured spectrum, from the data alone.
//
// White noise of standard deviation s gives k-th differences
// D_k y_i = sum_m (-1)^m C(k, m) y_{i+m} of standard deviation
// s sqrt(C(2k, k)), while a line sampled by several points per width has
// k-th differences that fall roughly as (pi / points per width)^k.  The
// robust spread of the k-th differences (1.4826 times their median absolute
// value, which ignores the minority of points where the signal still
// shows) divided by sqrt(C(2k, k)) therefore overestimates s by the
// signal's share, less and less as k grows.  The white estimate is the
// median of those for k = 1..6 from the first order on whose successor no
// longer falls by 10% (the orders where the signal has gone).  Lines
// narrower than about two points per width leave signal in every
// difference and are read as noise in part.
//
// A spectrometer's time-constant filter correlates neighbouring points:
// the differences then see only what passes the filter, far less than the
// noise of each point, and the white estimate falls short by as much as
// the filter is steep.  So the quiet stretches of the sweep are measured
// directly as well: blocks of the data (16, of 64 to 512 points each),
// each less its least-squares quadratic.  The quieter half of the blocks
// decides: the noise is correlated where their median lag-1 correlation is
// above 0.2 (and four standard errors of white noise's) and their lags
// extrapolate to the whole variance at lag 0 (median rho1^2 / rho2 above
// 0.75, as a filter's exponential gives; a line left in a block gives a
// white part beside a smooth one instead).  Then the quiet blocks (within
// 2.5 times the quieter half's median variance) are pooled: their
// autocorrelation freed of what the quadratic took out (the residual
// (I - H) n has the covariance (I - H) R (I - H), H the projection, R the
// noise's correlation matrix; a fixed-point iteration finds the R whose
// residual shows the autocorrelation observed) and their variance with it
// put back (times m / (m - tr(H R))).  The level of correlated noise is the
// larger of the two estimates.
#ifndef PAIRSPEC_FIT_NOISE_H
#define PAIRSPEC_FIT_NOISE_H

#include <vector>

namespace pairspec::fit {

struct NoiseEstimate {
    double sigma = 0;  // standard deviation of one point's noise
    // The noise's autocorrelation at lags 0, 1, ... (1 at lag 0), up to the
    // lag where it has fallen below 0.05; {1} for white noise.
    std::vector<double> autocorrelation = {1.0};
    bool correlated = false;
    double white_sigma = 0;  // the difference estimate alone
};

NoiseEstimate estimate_noise_level(const std::vector<double> &y);

// The data's estimate confirmed on the residual of a fit.  A line that fills
// every block of the sweep is smooth within a block, as correlated noise
// is, and so white noise under it can pass for correlated; the residual of
// a fit has the lines taken out.  Correlated only where the residual says
// so too, at the lower of the two levels (the residual's blocks may hold
// what the model misses); else white, at the lower of the data's and the
// residual's white estimates (the data's differences keep a share of the
// lines where they are dense).
NoiseEstimate confirm_noise(const NoiseEstimate &from_data, const std::vector<double> &residual);

// estimate_noise_level(y).sigma
double estimate_noise(const std::vector<double> &y);

// The factor by which correlated noise of this autocorrelation widens the
// variance of a least-squares estimate whose Jacobian column is J (one
// value per point), against white noise of the same level:
// J^T R J / J^T J, R the correlation matrix (1 for white noise).
double correlation_factor(const std::vector<double> &autocorrelation, const double *J, std::size_t n,
                          std::size_t stride = 1);

}  // namespace pairspec::fit

#endif
