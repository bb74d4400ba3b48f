// The spin pair and its fixed operators, and the Hamiltonian of one field
// direction.
//
//   H(B) = fieldmat(gA, s B n) + C sum_ij B n_i gB(i,j) S^B_j
//          + t couplemat(gA, gB, r, |r|) + J S_A.S_B
//
// in spin A's principal-axis frame, energies in cm^-1, B in gauss, C
// today's muB/hc; s and t carry the libraries' own constants over to
// today's (constants.h).  The
// Zeeman terms are linear in B, so H(B) = F + B Z(n): the field-free part
// F (dipolar coupling and exchange) and the transition-moment operators
// are built once per pair, Z(n) = dH/dB once per direction.  This file
// and intensity.cpp are the only callers of the three libraries.
#ifndef PAIRSPEC_CORE_SPIN_SYSTEM_H
#define PAIRSPEC_CORE_SPIN_SYSTEM_H

#include <Eigen/Dense>
#include <array>

#include "config/config.h"

namespace pairspec {

using Matrix4 = Eigen::Matrix4cd;

// Spin operators S^A_j and S^B_j over the basis (A up B up, A up B down,
// A down B up, A down B down), S = sigma/2.
const std::array<Matrix4, 3> &spin_A();
const std::array<Matrix4, 3> &spin_B();

// A split complex array pair (column-major) as a matrix, and back.
Matrix4 from_split(const double re[16], const double im[16]);
void to_split(const Matrix4 &m, double re[16], double im[16]);

// One nucleus in one configuration of the nuclei: its m_I, the same in
// both manifolds of its electron; or, with the manifolds resolved
// (nuclear_manifolds.h), m_I along its axis in the electron's upper
// manifold and m_lower along that of the lower one.
struct NuclearLevel {
    double m = 0;
    double m_lower = 0;
    bool resolved = false;
};
// One configuration of the nuclei: spin A's nuclei first.
using NuclearState = std::vector<NuclearLevel>;

// Every configuration of the nuclei, each of equal weight, none resolved.
std::vector<NuclearState> nuclear_states(const Config &config);

class SpinSystem {
public:
    // The pair with its nuclei (if any) in the configuration `state`.  Each
    // nucleus acts on its electron to first order as a fixed local field
    // m_I A.k, with the nuclear quantisation axis k along the hyperfine
    // field A u of the electron quantised along u = g n / |g n|: the
    // hyperfine energy m_S m_I |A u| of the high-field limit, with the
    // pair's own coupling left exact.  The second-order shift of each
    // electron transition (from the parts of A normal to the electron's
    // axis; a^2 (I(I+1) - m_I^2) / 2 h nu for an isotropic coupling) is
    // added along that axis.  A nucleus whose manifolds are resolved acts
    // as the local field of nuclear_manifolds.h along u, its normal part
    // and second-order shift taken as above with the mean of the two
    // manifolds' nuclear spins; its configuration's lines carry the share
    // of the electron's intensity that the overlap of the two manifolds'
    // nuclear states gives (share()).
    explicit SpinSystem(const Config &config, const NuclearState &state = {});

    const Config &config() const { return config_; }
    // The configuration of the nuclei it was built for.
    const NuclearState &state() const { return state_; }
    // Field-free part F: dipolar coupling (couplemat) plus exchange.
    const Matrix4 &field_free() const { return field_free_; }
    // Transition-moment operators mu_i = gA_i S^A_i + sum_j gB(i,j) S^B_j.
    const std::array<Matrix4, 3> &moment() const { return moment_; }
    // dH/dB along the unit direction n, cm^-1 per gauss.
    Matrix4 zeeman_per_gauss(const Vector3 &n) const;
    // The nuclei's local fields along n (cm^-1), zero without nuclei: the
    // operator, and the field on each electron (A, B).
    Matrix4 hyperfine(const Vector3 &n) const;
    std::array<Eigen::Vector3d, 2> local_fields(const Vector3 &n) const;
    bool has_nuclei() const { return !coupled_.empty(); }
    // The share of this configuration's lines along n: the product over
    // resolved nuclei of their overlaps' squares; 1 with none.
    double share(const Vector3 &n) const;
    bool has_resolved() const { return resolved_; }

private:
    Config config_;
    NuclearState state_;
    Matrix4 field_free_;
    std::array<Matrix4, 3> moment_;
    std::array<Matrix4, 3> spinB_zeeman_;  // C sum_j gB(i,j) S^B_j per axis i
    struct Coupled {
        bool spin_b;
        double I, m;
        Eigen::Matrix3d A;  // cm^-1, in A's frame
        double g_n = 0;
        double m_lower = 0;
        bool resolved = false;
    };
    std::vector<Coupled> coupled_;
    bool resolved_ = false;
};

// The axis g n of spin A's or B's electron along the field direction n (not
// normalised: its length is the electron's g along n).
Eigen::Vector3d electron_axis(const Config &config, bool on_spin_b, const Vector3 &n);

// The nuclear Zeeman frequency g_n muN B (cm^-1) at the electron's own
// resonance field h nu / (g muB), g = |g n| the length of its axis; 0 where
// g is 0.
double nuclear_frequency(double g_n, double hv, double g);

// sum_j f_A,j S^A_j + f_B,j S^B_j for local fields f_A and f_B.
Matrix4 local_field_operator(const std::array<Eigen::Vector3d, 2> &fields);

// One part of a spectrum that is a weighted sum over spin systems (the
// configurations of the nuclei, say) seen along the same field directions.
struct Part {
    const SpinSystem *system;
    double weight;
};

// H(B) = F(n) + B Z(n) along one direction: F(n) the field-free part and
// the nuclei's local fields.
class OrientedHamiltonian {
public:
    OrientedHamiltonian(const SpinSystem &system, const Vector3 &n);

    Matrix4 at(double B) const { return field_free_ + B * slope_; }
    const Matrix4 &slope() const { return slope_; }
    const Matrix4 &field_free() const { return field_free_; }
    // dF/dn_i: how the nuclei's local fields turn with the direction.
    const Matrix4 &field_free_gradient(int i) const { return field_free_gradient_[i]; }
    const Vector3 &direction() const { return n_; }
    const SpinSystem &system() const { return *system_; }

private:
    const SpinSystem *system_;
    Vector3 n_;
    Matrix4 slope_, field_free_;
    std::array<Matrix4, 3> field_free_gradient_;
};

}  // namespace pairspec

#endif
