#include "spin/hermitian4.h"

#include <algorithm>
#include <cmath>

namespace pairspec {

namespace {

// One rotation of a pair of elements (x, y) of the columns p and q: the
// phase conj(e) on column q, then the plane rotation (c, s).
inline void turn(double &xr, double &xi, double &yr, double &yi, double c, double s, double er, double ei) {
    const double ar = xr, ai = xi;
    const double br = yr * er + yi * ei, bi = yi * er - yr * ei;
    xr = c * ar - s * br;
    xi = c * ai - s * bi;
    yr = s * ar + c * br;
    yi = s * ai + c * bi;
}

// Jacobi rotations on the Hermitian matrix (re, im: both triangles; d: the
// diagonal) until it is diagonal, the rotations accumulated into the
// columns of (vr, vi) where `vectors`; `warm`: the matrix is near diagonal.
void jacobi(double (&re)[4][4], double (&im)[4][4], double (&d)[4], double (&vr)[4][4], double (&vi)[4][4],
            bool vectors, double norm2, bool warm) {
    // Below this an element moves no eigenvalue by a rounding error of the
    // norm (and a zero matrix is diagonal).
    const double norm = std::sqrt(norm2), negligible = 1e-17 * norm;
    for (int sweep = 0; sweep < 50; ++sweep) {
        double off = 0;
        for (int p = 0; p < 3; ++p)
            for (int q = p + 1; q < 4; ++q) off += std::fabs(re[p][q]) + std::fabs(im[p][q]);
        if (off == 0) break;
        // The first sweeps of a matrix far from diagonal rotate only the
        // larger elements.
        const double threshold = !warm && sweep < 3 ? 0.2 * off / 16 : 0.0;
        for (int p = 0; p < 3; ++p)
            for (int q = p + 1; q < 4; ++q) {
                const double g2 = re[p][q] * re[p][q] + im[p][q] * im[p][q];
                // An element small against the gap of its two diagonal
                // entries, |a_pq| = g << |h|, shifts them by g^2 / h and
                // mixes their vectors by g / h: near the diagonal, dropped
                // once the shift is under a rounding error of the norm and
                // the mixing under 1e-8 (intensities are single precision;
                // slopes and expectation values see the mixing squared).
                const double h = d[q] - d[p];
                if (g2 <= negligible * negligible || (warm && g2 <= 1e-16 * h * h && g2 <= 1e-17 * norm * std::fabs(h)) ||
                    (sweep > 3 && std::fabs(d[p]) + 100 * std::sqrt(g2) == std::fabs(d[p]) &&
                     std::fabs(d[q]) + 100 * std::sqrt(g2) == std::fabs(d[q]))) {
                    re[p][q] = im[p][q] = re[q][p] = im[q][p] = 0;
                    continue;
                }
                const double g = std::sqrt(g2);
                if (g <= threshold) continue;
                // a_pq = g e; the phase conj(e) on column q makes it g.
                const double er = re[p][q] / g, ei = im[p][q] / g;
                double t;
                if (std::fabs(h) + 100 * g == std::fabs(h)) {
                    t = g / h;
                } else {
                    const double theta = 0.5 * h / g;
                    t = 1 / (std::fabs(theta) + std::sqrt(1 + theta * theta));
                    if (theta < 0) t = -t;
                }
                const double c = 1 / std::sqrt(1 + t * t), s = t * c;
                d[p] -= t * g;
                d[q] += t * g;
                re[p][q] = im[p][q] = re[q][p] = im[q][p] = 0;
                for (int r = 0; r < 4; ++r) {
                    if (r == p || r == q) continue;
                    turn(re[r][p], im[r][p], re[r][q], im[r][q], c, s, er, ei);
                    re[p][r] = re[r][p];
                    im[p][r] = -im[r][p];
                    re[q][r] = re[r][q];
                    im[q][r] = -im[r][q];
                }
                if (!vectors) continue;
                for (int r = 0; r < 4; ++r) turn(vr[r][p], vi[r][p], vr[r][q], vi[r][q], c, s, er, ei);
            }
    }
}

// The eigenpairs in ascending order of the eigenvalues (a stable insertion
// sort of four).
void sorted(const double (&d)[4], const double (&vr)[4][4], const double (&vi)[4][4], bool vectors,
            Eigen::Vector4d &values, Eigen::Matrix4cd &out) {
    int order[4] = {0, 1, 2, 3};
    for (int i = 1; i < 4; ++i)
        for (int j = i; j > 0 && d[order[j]] < d[order[j - 1]]; --j) std::swap(order[j], order[j - 1]);
    for (int k = 0; k < 4; ++k) {
        values[k] = d[order[k]];
        if (vectors)
            for (int r = 0; r < 4; ++r) out(r, k) = {vr[r][order[k]], vi[r][order[k]]};
    }
}

void identity(double (&vr)[4][4], double (&vi)[4][4]) {
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) vr[i][j] = i == j ? 1.0 : 0.0, vi[i][j] = 0.0;
}

// The lower triangle of m, made exactly Hermitian, with `shift` added to
// its diagonal; returns its squared Frobenius norm.
double load(const Eigen::Matrix4cd &m, const Eigen::Vector4d &shift, double (&re)[4][4], double (&im)[4][4],
            double (&d)[4]) {
    double norm2 = 0;
    for (int i = 0; i < 4; ++i) {
        d[i] = m(i, i).real() + shift[i];
        norm2 += d[i] * d[i];
        for (int j = 0; j < i; ++j) {
            re[i][j] = m(i, j).real();
            im[i][j] = m(i, j).imag();
            re[j][i] = re[i][j];
            im[j][i] = -im[i][j];
            norm2 += 2 * (re[i][j] * re[i][j] + im[i][j] * im[i][j]);
        }
    }
    return norm2;
}

}  // namespace

void HermitianEigen4::compute(const Eigen::Matrix4cd &m, bool vectors) {
    double re[4][4], im[4][4], d[4], vr[4][4], vi[4][4];
    const double norm2 = load(m, Eigen::Vector4d::Zero(), re, im, d);
    identity(vr, vi);
    jacobi(re, im, d, vr, vi, vectors, norm2, false);
    sorted(d, vr, vi, vectors, values_, vectors_);
}

void HermitianEigen4::compute(const Eigen::Matrix4cd &F, const Eigen::Matrix4cd &Z, double B, bool vectors) {
    // The parts of one direction share Z; a part's fields share F too.
    const bool same_zeeman = prepared_ && Z == Z_;
    if (!same_zeeman) {
        HermitianEigen4 zeeman;
        zeeman.compute(Z, true);
        basis_ = zeeman.eigenvectors();
        zeeman_ = zeeman.eigenvalues();
        Z_ = Z;
    }
    if (!same_zeeman || F != F_) {
        F_in_basis_ = basis_.adjoint() * F * basis_;
        F_ = F;
    }
    prepared_ = true;
    double re[4][4], im[4][4], d[4], vr[4][4], vi[4][4];
    const double norm2 = load(F_in_basis_, B * zeeman_, re, im, d);
    identity(vr, vi);
    jacobi(re, im, d, vr, vi, vectors, norm2, true);
    Eigen::Matrix4cd local;
    sorted(d, vr, vi, vectors, values_, local);
    if (vectors) vectors_ = basis_ * local;
}

}  // namespace pairspec
