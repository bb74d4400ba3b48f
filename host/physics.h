// Constants and the spin-pair Hamiltonian H(B) of the host.
#ifndef PAIRSPEC_PHYSICS_H
#define PAIRSPEC_PHYSICS_H

#include <Eigen/Dense>
#include <array>

#include "config.h"

namespace pairspec {

// The libraries' constants: muB/hc (cm^-1 per gauss) and the dipolar
// constant C1*C2 (cm^-1 for angstrom), both from single-precision literals.
constexpr double kBohrWavenumberPerGauss = static_cast<double>(4.668909e-5f);
constexpr double kDipolarConstant = static_cast<double>(4.668909e-5f) * static_cast<double>(9274.01f);
constexpr double kGHzToWavenumber = 1.0 / 29.9792458;   // 1 cm^-1 = 29.9792458 GHz
constexpr double kMHzToWavenumber = 1.0 / 29979.2458;

using Matrix4 = Eigen::Matrix4cd;

// The pair Hamiltonian along one field direction n (unit vector in A's
// frame): H(B) = fieldmat(gA, B n) + C B n.gB.S_B + couplemat + J S_A.S_B,
// energies in cm^-1, B in gauss.  The field-independent part is assembled
// once per direction; dH/dB (per gauss) gives Hellmann-Feynman slopes.
class PairHamiltonian {
public:
    PairHamiltonian(const Config &config, const std::array<double, 3> &n);

    // H at field B (gauss).
    Matrix4 at(double B) const;
    // dH/dB, cm^-1 per gauss.
    const Matrix4 &slope() const { return dHdB_; }
    // Field-independent part: dipolar coupling plus exchange.
    const Matrix4 &fixed() const { return fixed_; }
    // Transition-moment operators mu_i = gA_i S^A_i + sum_j gB(i,j) S^B_j.
    const std::array<Matrix4, 3> &moment() const { return mu_; }

private:
    std::array<double, 3> gA_, n_;
    Matrix4 fixed_, spinB_unit_, dHdB_;
    std::array<Matrix4, 3> mu_;
};

// Spin operators S^A_j and S^B_j over the basis (A up B up, A up B down,
// A down B up, A down B down).
const std::array<Matrix4, 3> &spin_A();
const std::array<Matrix4, 3> &spin_B();

// A split complex array pair (column-major) as a matrix, and back.
Matrix4 from_split(const double re[16], const double im[16]);
void to_split(const Matrix4 &m, double re[16], double im[16]);

}  // namespace pairspec

#endif
