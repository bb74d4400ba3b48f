// Eigenvalues and eigenvectors of a 4x4 complex Hermitian matrix, by cyclic
// Jacobi rotations; and of the pair's Hamiltonian F + B Z at many fields B,
// each started from the eigenbasis of the Zeeman operator Z.
//
// Each rotation acts in one plane (p, q): a phase turns a_pq real, and a
// real plane rotation by theta, tan(2 theta) = 2 |a_pq| / (a_qq - a_pp),
// zeroes it.  Rotations in later planes fill it in again, but the sum of
// the squared off-diagonal moduli falls with each one, and quadratically
// once it is small against the gaps (Rutishauser's form: the rotation
// from t = tan(theta), the diagonal updated by -t |a_pq| and +t |a_pq|, an
// element dropped once adding it to both diagonals changes neither).
// Jacobi is accurate to a few rounding errors of the matrix's norm in every
// eigenvalue, and its eigenvectors, a product of unitary rotations, are
// orthonormal to the same order; it needs only + - * / and sqrt (the same
// bits on every platform).
//
// In the eigenbasis U of Z the Hamiltonian is U^H F U + B diag(z): at the
// fields of a spectrum the Zeeman term dominates, so that only the
// couplings (exchange, dipolar, hyperfine local fields: small against it)
// are off the diagonal, and Jacobi converges in a sweep or two where, from
// the product basis, it takes five.  There an element is also left once
// it shifts no eigenvalue by a rounding error of the norm (|a_pq|^2 / gap)
// and mixes the two vectors by under 1e-8 (intensities are single
// precision; slopes and expectation values see the mixing squared).  U is
// kept for the last Z (the parts of one direction share it), U^H F U for
// the last F (a part's fields share it).
#ifndef PAIRSPEC_CORE_HERMITIAN4_H
#define PAIRSPEC_CORE_HERMITIAN4_H

#include <Eigen/Dense>

namespace pairspec {

class HermitianEigen4 {
public:
    // The eigenvalues of m in ascending order, and with `vectors` its
    // eigenvectors as the columns of eigenvectors(), in the same order.
    // Only the lower triangle of `m` is read.
    void compute(const Eigen::Matrix4cd &m, bool vectors = true);
    // The same for F + B Z (both Hermitian, read whole).
    void compute(const Eigen::Matrix4cd &F, const Eigen::Matrix4cd &Z, double B, bool vectors = true);
    const Eigen::Vector4d &eigenvalues() const { return values_; }
    const Eigen::Matrix4cd &eigenvectors() const { return vectors_; }

private:
    Eigen::Vector4d values_;
    Eigen::Matrix4cd vectors_;
    // The last pencil's Zeeman eigenbasis, its eigenvalues and F in it.
    bool prepared_ = false;
    Eigen::Matrix4cd F_, Z_, basis_, F_in_basis_;
    Eigen::Vector4d zeeman_;
};

}  // namespace pairspec

#endif
