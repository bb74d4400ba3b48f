// The levels of an N-level Hermitian matrix with the eigenvectors of only
// two of them: the matrix reduced to a real symmetric tridiagonal one by
// Householder reflections, its eigenvalues by the root-free QL iteration of
// Pal, Walker and Kahan (squared off-diagonals, no square root per
// rotation, no vectors), and each of the two vectors by inverse iteration
// on the tridiagonal matrix at its eigenvalue, then carried back by the
// reflections.  A full solve accumulates every rotation of its QR steps
// into all N vectors; a line needs two.  The reduction works on the real
// and imaginary parts apart, one reciprocal per reflection, no complex
// division.  Where either level lies too near another for inverse
// iteration to part them, or its residual is not at rounding, the caller
// falls back to the full solve; where the QL iteration does not settle,
// Eigen's implicit QR takes the same tridiagonal matrix.
#ifndef PAIRSPEC_CORE_TRIDIAGONAL_LEVELS_H
#define PAIRSPEC_CORE_TRIDIAGONAL_LEVELS_H

#include <Eigen/Dense>
#include <vector>

namespace pairspec {

class TridiagonalLevels {
public:
    // The eigenvalues of H (only its lower triangle is read), ascending,
    // each within a few rounding errors of ||H|| of the exact ones:
    // reduce(H), then values().
    void compute(const Eigen::MatrixXcd &H);
    void reduce(const Eigen::MatrixXcd &H);
    void values();
    const Eigen::VectorXd &eigenvalues() const { return values_; }
    // The normalised eigenvectors of levels i and j into the columns of
    // out (N x 2), after compute(); false where they cannot be had to
    // rounding this way.
    bool vectors(int i, int j, Eigen::MatrixXcd &out);

    // After reduce() alone: level k (0 the lowest) from a guess of its
    // value, its value and its vector on the tridiagonal matrix; false
    // where it is not shown to be level k, parted from its neighbours, to
    // rounding.
    bool level(int k, double guess, double &value, Eigen::VectorXd &y);
    // A vector of the tridiagonal matrix carried back to H's, into column col.
    void carry_back(const Eigen::VectorXd &y, Eigen::MatrixXcd &out, int col);
    // The partition sum over all levels, sum_k exp(-(E_k - c)/kT), from
    // the reduced matrix alone; false where its levels spread too far
    // against kT for the series (the caller then takes values()).
    bool partition(double kT, double c, double &z) const;
    // tr H / N, a reference energy inside the levels.
    double mean_diagonal() const;

private:
    bool root_free_ql();
    double norm() const;
    bool inverse_iteration(double lambda, int solves, Eigen::VectorXd &y, double norm) const;
    double residual(double lambda, const Eigen::VectorXd &y) const;
    void fixed_start(Eigen::VectorXd &y) const;
    int below(double x) const;
    bool tridiagonal_vector(int k, Eigen::VectorXd &y);

    int n_ = 0;
    // The matrix being reduced (column-major, lower triangle), then the
    // reflections: v_i (v_i[0] = 1 left implicit) in column i below row i+1.
    std::vector<double> re_, im_, tau_re_, tau_im_, p_re_, p_im_, w_re_, w_im_;
    Eigen::VectorXd diagonal_, subdiagonal_, values_;
    std::vector<double> squares_;
    mutable std::vector<double> work_, moments_;
    mutable std::vector<char> swapped_;
    Eigen::SelfAdjointEigenSolver<Eigen::MatrixXcd> values_only_;
};

}  // namespace pairspec

#endif
