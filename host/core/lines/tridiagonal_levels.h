// The levels of an N-level Hermitian matrix with the eigenvectors of only
// two of them: the matrix reduced to a real symmetric tridiagonal one by
// Householder reflections (as in a full solve), its eigenvalues by implicit
// QR steps without vectors, and each of the two vectors by inverse
// iteration on the tridiagonal matrix at its eigenvalue, then carried back
// by the reflections.  A full solve accumulates every rotation of its QR
// steps into all N vectors (the larger part of its cost); a line needs two.
// Where either level lies too near another for inverse iteration to part
// them, or its residual is not at rounding, the caller falls back to the
// full solve.
#ifndef PAIRSPEC_CORE_TRIDIAGONAL_LEVELS_H
#define PAIRSPEC_CORE_TRIDIAGONAL_LEVELS_H

#include <Eigen/Dense>

namespace pairspec {

class TridiagonalLevels {
public:
    // The eigenvalues of H (only its lower triangle is read), ascending,
    // the same bits as Eigen::SelfAdjointEigenSolver's.
    void compute(const Eigen::MatrixXcd &H);
    const Eigen::VectorXd &eigenvalues() const { return values_; }
    // The normalised eigenvectors of levels i and j into the columns of
    // out (N x 2); false where they cannot be had to rounding this way.
    bool vectors(int i, int j, Eigen::MatrixXcd &out);

private:
    bool tridiagonal_vector(int k, Eigen::VectorXd &y) const;

    Eigen::MatrixXcd reflections_;  // the Householder vectors below the subdiagonal
    Eigen::VectorXcd coefficients_;
    Eigen::VectorXd diagonal_, subdiagonal_, values_;
    Eigen::SelfAdjointEigenSolver<Eigen::MatrixXcd> values_only_;
    double scale_ = 1;
};

}  // namespace pairspec

#endif
