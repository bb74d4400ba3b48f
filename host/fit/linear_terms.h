// The linear part of the model, solved at every evaluation (variable
// projection): the data are fitted by a weighted sum of spectra plus a
// baseline polynomial, the weights and baseline coefficients by linear least
// squares, so that the nonlinear search never sees them.
//
// One spectrum has a free scale (its sign included: a measurement may come
// with the opposite phase).  Several spectra (the components of a mixture)
// get weights of one sign, each of them 0 or more in magnitude: the problem
// with the baseline projected out is solved by the Lawson-Hanson
// active-set method on its normal equations (a handful of columns), once
// for each overall sign, the better kept; the baseline is then fitted to
// what remains.
//
// The weights' covariance per unit noise variance, for the spectra as
// they are (the nonlinear parameters held), is (S^T S)^-1 over the weights
// that are not at zero, S the spectra with the baseline projected out; a
// weight held at zero by its constraint has none (its row and column are 0).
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
    // Per spectrum: its weight is held at zero by the constraint.
    std::vector<bool> at_zero;
    // The weights' covariance for unit noise variance, the spectra held;
    // +infinity on the diagonal where the free spectra are linearly dependent.
    Eigen::MatrixXd covariance;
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
