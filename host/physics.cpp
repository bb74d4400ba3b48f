/*
 * Assembles the 4x4 matrices of the spin pair in the product basis. The constructor does the work
 * that depends only on the field direction: the fixed energy part, the slope dH/dB and the moment
 * operators. at(B) then only scales the field terms and adds the fixed part, which keeps the many
 * evaluations along one direction cheap. Library routines exchange split real and imaginary
 * arrays, which from_split and to_split convert.
 */
#include "physics.h"

#include <cmath>

#include "spinpair.h"

namespace pairspec {

namespace {

// Kronecker product of one spin's operator with the other's identity. For j = 2 the diagonal is
// (0.5, 0.5, -0.5, -0.5) for A and (0.5, -0.5, 0.5, -0.5) for B.
std::array<Matrix4, 3> make_spin(bool spin_b) {
    using C = std::complex<double>;
    Eigen::Matrix2cd s[3];
    s[0] << 0, 0.5, 0.5, 0;
    s[1] << 0, C(0, -0.5), C(0, 0.5), 0;
    s[2] << 0.5, 0, 0, -0.5;
    const Eigen::Matrix2cd one = Eigen::Matrix2cd::Identity();
    std::array<Matrix4, 3> out;
    for (int j = 0; j < 3; ++j) {
        const Eigen::Matrix2cd &a = spin_b ? one : s[j];
        const Eigen::Matrix2cd &b = spin_b ? s[j] : one;
        for (int i = 0; i < 2; ++i)
            for (int k = 0; k < 2; ++k) out[j].block<2, 2>(2 * i, 2 * k) = a(i, k) * b;  // A the slower index
    }
    return out;
}

Matrix4 fieldmat_matrix(const std::array<double, 3> &gA, const std::array<double, 3> &field) {
    double re[16], im[16];
    fieldmat(gA.data(), field.data(), re, im);
    return from_split(re, im);
}

}  // namespace

const std::array<Matrix4, 3> &spin_A() {
    // A local static is initialised once even when several worker threads arrive together.
    static const std::array<Matrix4, 3> s = make_spin(false);
    return s;
}
const std::array<Matrix4, 3> &spin_B() {
    static const std::array<Matrix4, 3> s = make_spin(true);
    return s;
}

Matrix4 from_split(const double re[16], const double im[16]) {
    Matrix4 m;
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) m(r, c) = {re[c * 4 + r], im[c * 4 + r]};
    return m;
}

void to_split(const Matrix4 &m, double re[16], double im[16]) {
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) {
            re[c * 4 + r] = m(r, c).real();
            im[c * 4 + r] = m(r, c).imag();
        }
}

PairHamiltonian::PairHamiltonian(const Config &cfg, const std::array<double, 3> &n) : gA_(cfg.gA), n_(n) {
    const auto &SA = spin_A();
    const auto &SB = spin_B();

    // Dipolar coupling from the library; GB column-major.
    double gb[9];
    // Row i, column j goes to j * 3 + i, so gB[0][2] lands in gb[6].
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) gb[j * 3 + i] = cfg.gB[i][j];
    const auto &r = cfg.r_angstrom;
    const double R = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
    double re[16], im[16];
    couplemat(cfg.gA.data(), gb, r.data(), R, re, im);
    fixed_ = from_split(re, im);

    // Isotropic exchange J S_A.S_B; J > 0 puts the singlet lowest.
    const double J = cfg.J_MHz * kMHzToWavenumber;
    // S_A.S_B is 1/4 in the triplet and -3/4 in the singlet, so the two lie J apart.
    for (int j = 0; j < 3; ++j) fixed_ += J * (SA[j] * SB[j]);

    // Zeeman term of spin B per gauss: C sum_ij n_i gB(i,j) S^B_j.
    spinB_unit_.setZero();
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) spinB_unit_ += (kBohrWavenumberPerGauss * n[i] * cfg.gB[i][j]) * SB[j];
    // H is linear in B, so the field term for the unit vector n is already the slope per gauss.
    dHdB_ = fieldmat_matrix(gA_, n_) + spinB_unit_;

    for (int i = 0; i < 3; ++i) {
        // gA holds three principal values and needs one term per axis; gB is a full tensor.
        mu_[i] = cfg.gA[i] * SA[i];
        for (int j = 0; j < 3; ++j) mu_[i] += cfg.gB[i][j] * SB[j];
    }
}

Matrix4 PairHamiltonian::at(double B) const {
    const std::array<double, 3> field{B * n_[0], B * n_[1], B * n_[2]};
    return fieldmat_matrix(gA_, field) + B * spinB_unit_ + fixed_;
}

}  // namespace pairspec
