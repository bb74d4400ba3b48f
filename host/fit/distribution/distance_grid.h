// The distances a distribution P(r) is resolved on, and the two operators
// that act on it there: the quadrature that turns P (per angstrom) into the
// amounts of the kernel's columns, and the second derivative that the
// regularisation penalises.
//
// The default grid runs from 6 to 30 angstrom: steps of 0.5 angstrom up to
// twice the shortest distance, where the dipolar splitting (as 1/r^3) moves
// the spectrum's features by about a linewidth per step, then steps that
// grow in proportion to r (uniform in ln r), as the splitting changes ever
// more slowly: 36 distances.
#ifndef PAIRSPEC_FIT_DISTRIBUTION_DISTANCE_GRID_H
#define PAIRSPEC_FIT_DISTRIBUTION_DISTANCE_GRID_H

#include <Eigen/Dense>
#include <string>
#include <vector>

namespace pairspec::fit {

constexpr double kShortestGridDistance_angstrom = 3.0;  // the core's cut for spread distances
constexpr std::size_t kMostGridDistances = 400;

// From `from` to `to` (angstrom): steps of `step` up to 2 from, then
// growing as r (the last step shortened to end at `to`).  Throws FitError
// on `key` for an empty or reversed range, a step that is not positive, a
// distance below 3 angstrom or more than 400 distances.
std::vector<double> distance_grid(double from, double to, double step, const std::string &key);

// An explicit grid checked as above: strictly increasing, at least 3
// distances, none below 3 angstrom, at most 400.
void check_distance_grid(const std::vector<double> &r, const std::string &key);

// Trapezoidal weights: sum_i w_i f(r_i) ~ int f dr over [r_0, r_last].
Eigen::VectorXd quadrature_weights(const std::vector<double> &r);

// The second derivative on the (non-uniform) grid, row i for the interior
// distance i + 1, each row times the square root of its span, so that
// |L P|^2 ~ int P''(r)^2 dr.
Eigen::MatrixXd second_difference(const std::vector<double> &r);

}  // namespace pairspec::fit

#endif
