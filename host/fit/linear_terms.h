// The linear part of the model, solved at every evaluation (variable
// projection): the data are fitted by a weighted sum of spectra plus a
// baseline polynomial, the weights and baseline coefficients by linear least
// squares, so that the nonlinear search never sees them.
//
// One spectrum has a free scale (its sign included: a measurement may come
// with the opposite phase).  Several spectra (the components of a mixture)
// get non-negative weights: the problem with the baseline projected out is
// solved by the Lawson-Hanson active-set method on its normal equations
// (a handful of columns), and the baseline is then fitted to what remains.
#ifndef PAIRSPEC_FIT_LINEAR_TERMS_H
#define PAIRSPEC_FIT_LINEAR_TERMS_H

#include <Eigen/Dense>
#include <vector>

namespace pairspec::fit {

struct LinearSolution {
    Eigen::VectorXd weights;   // one per spectrum
    Eigen::VectorXd baseline;  // per baseline column
    Eigen::VectorXd residual;  // data - fit
    double rss = 0;
};

class LinearTerms {
public:
    // baseline: N x B columns (B may be 0), e.g. a constant and a line.
    LinearTerms(Eigen::VectorXd data, Eigen::MatrixXd baseline);

    std::size_t baseline_terms() const { return static_cast<std::size_t>(baseline_.cols()); }
    const Eigen::VectorXd &data() const { return data_; }

    // The best weights for `spectra` (each N values) and the baseline.
    LinearSolution solve(const std::vector<Eigen::VectorXd> &spectra) const;

private:
    Eigen::VectorXd data_;
    Eigen::MatrixXd baseline_;
    Eigen::MatrixXd baseline_q_;  // orthonormal basis of the baseline columns
};

// min |A w - b| subject to w >= 0, by Lawson and Hanson's active-set method
// on the normal equations G = A^T A, c = A^T b (G small and positive
// semi-definite).
Eigen::VectorXd non_negative_least_squares(const Eigen::MatrixXd &G, const Eigen::VectorXd &c);

}  // namespace pairspec::fit

#endif
