// The noise level of a measured spectrum, from the data alone.
//
// White noise of standard deviation s gives k-th differences
// D_k y_i = sum_m (-1)^m C(k, m) y_{i+m} of standard deviation
// s sqrt(C(2k, k)), while a line sampled by several points per width has
// k-th differences that fall roughly as (pi / points per width)^k.  The
// robust spread of the k-th differences (1.4826 times their median absolute
// value, which ignores the minority of points where the signal still
// shows) divided by sqrt(C(2k, k)) therefore overestimates s by the
// signal's share, less and less as k grows.  The estimate is the median of
// those for k = 1..6 from the first order on whose successor no longer falls
// by 10% (the orders where the signal has gone).  Lines narrower than about
// two points per width leave signal in every difference and are read as
// noise in part.
#ifndef PAIRSPEC_FIT_NOISE_H
#define PAIRSPEC_FIT_NOISE_H

#include <vector>

namespace pairspec::fit {

double estimate_noise(const std::vector<double> &y);

}  // namespace pairspec::fit

#endif
