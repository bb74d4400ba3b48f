#include "lines/tridiagonal_levels.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace pairspec {

using Eigen::MatrixXcd;
using Eigen::VectorXd;

void TridiagonalLevels::compute(const MatrixXcd &H) {
    // As Eigen's full solve does it: the lower triangle scaled to [-1, 1],
    // reduced in place, the tridiagonal matrix's eigenvalues scaled back.
    const Eigen::Index n = H.rows();
    reflections_ = H.triangularView<Eigen::Lower>();
    double scale = reflections_.cwiseAbs().maxCoeff();
    if (scale == 0.0) scale = 1.0;
    reflections_.triangularView<Eigen::Lower>() /= scale;
    scale_ = scale;
    diagonal_.resize(n);
    subdiagonal_.resize(n - 1);
    coefficients_.resize(n - 1);
    Eigen::internal::tridiagonalization_inplace(reflections_, diagonal_, subdiagonal_, coefficients_, false);
    values_only_.computeFromTridiagonal(diagonal_, subdiagonal_, Eigen::EigenvaluesOnly);
    values_ = values_only_.eigenvalues() * scale;
}

bool TridiagonalLevels::tridiagonal_vector(int k, VectorXd &y) const {
    // Inverse iteration on T - lambda: Gaussian elimination with partial
    // pivoting of the tridiagonal matrix (a second superdiagonal from the
    // row exchanges), a pivot at rounding replaced by eps ||T||, three
    // solves from a fixed start, each normalised.
    const int n = static_cast<int>(diagonal_.size());
    const double lambda = values_[k] / scale_;
    double norm = 0;
    for (int r = 0; r < n; ++r)
        norm = std::max(norm, std::fabs(diagonal_[r]) + (r > 0 ? std::fabs(subdiagonal_[r - 1]) : 0.0) +
                                  (r + 1 < n ? std::fabs(subdiagonal_[r]) : 0.0));
    const double tiny = std::numeric_limits<double>::epsilon() * std::max(norm, 1e-300);
    // Levels nearer than this to a neighbour are left to the full solve: the
    // vector's error is rounding over the gap.
    const double parted = 1e-7 * norm;
    if ((k > 0 && values_[k] - values_[k - 1] < parted * scale_) ||
        (k + 1 < n && values_[k + 1] - values_[k] < parted * scale_))
        return false;
    std::vector<double> u0(n), u1(n), u2(n), m(n), b(n);
    std::vector<char> swapped(n, 0);
    double x0 = diagonal_[0] - lambda, x1 = n > 1 ? subdiagonal_[0] : 0.0, x2 = 0;
    for (int r = 0; r + 1 < n; ++r) {
        const double c = subdiagonal_[r], d = diagonal_[r + 1] - lambda, e = r + 2 < n ? subdiagonal_[r + 1] : 0.0;
        double p0, p1, p2, o0, o1, o2;
        if (std::fabs(c) > std::fabs(x0)) {
            p0 = c, p1 = d, p2 = e, o0 = x0, o1 = x1, o2 = x2;
            swapped[r] = 1;
        } else {
            p0 = x0, p1 = x1, p2 = x2, o0 = c, o1 = d, o2 = e;
        }
        if (std::fabs(p0) < tiny) p0 = tiny;
        const double f = o0 / p0;
        u0[r] = p0, u1[r] = p1, u2[r] = p2, m[r] = f;
        x0 = o1 - f * p1, x1 = o2 - f * p2, x2 = 0;
    }
    if (std::fabs(x0) < tiny) x0 = tiny;
    u0[n - 1] = x0;
    y.resize(n);
    // A fixed start of exact binary fractions, with no symmetry of T's.
    for (int r = 0; r < n; ++r) y[r] = 1.0 + 0.125 * ((5 * r) % 7);
    for (int iter = 0; iter < 3; ++iter) {
        for (int r = 0; r < n; ++r) b[r] = y[r];
        for (int r = 0; r + 1 < n; ++r) {
            if (swapped[r]) std::swap(b[r], b[r + 1]);
            b[r + 1] -= m[r] * b[r];
        }
        for (int r = n - 1; r >= 0; --r) {
            double s = b[r];
            if (r + 1 < n) s -= u1[r] * y[r + 1];
            if (r + 2 < n) s -= u2[r] * y[r + 2];
            y[r] = s / u0[r];
        }
        double squares = 0;  // in order, the same bits on every build
        for (int r = 0; r < n; ++r) squares += y[r] * y[r];
        const double length = std::sqrt(squares);
        if (!(length > 0) || !std::isfinite(length)) return false;
        for (int r = 0; r < n; ++r) y[r] /= length;
    }
    // The residual at rounding, or the full solve.
    double residual = 0;
    for (int r = 0; r < n; ++r) {
        double t = (diagonal_[r] - lambda) * y[r];
        if (r > 0) t += subdiagonal_[r - 1] * y[r - 1];
        if (r + 1 < n) t += subdiagonal_[r] * y[r + 1];
        residual = std::max(residual, std::fabs(t));
    }
    return residual <= 64 * std::numeric_limits<double>::epsilon() * norm * n;
}

bool TridiagonalLevels::vectors(int i, int j, MatrixXcd &out) {
    const Eigen::Index n = diagonal_.size();
    VectorXd yi, yj;
    if (!tridiagonal_vector(i, yi) || !tridiagonal_vector(j, yj)) return false;
    out.resize(n, 2);
    out.col(0) = yi.cast<std::complex<double>>();
    out.col(1) = yj.cast<std::complex<double>>();
    // H/scale = Q T Q^H: the reflections carry T's vectors back.
    using Reflections = Eigen::HouseholderSequence<MatrixXcd, Eigen::VectorXcd>;
    const Eigen::VectorXcd conjugated = coefficients_.conjugate();
    out.applyOnTheLeft(Reflections(reflections_, conjugated).setLength(n - 1).setShift(1));
    return true;
}

}  // namespace pairspec
