// Each spin of the pair quantised along its own field, and the pair's
// operators in the product basis of the two spins' own states.
//
// Along a field direction n spin A sees the Zeeman field w_A(B) = B a_A + f_A
// (a_A = dw/dB from its g tensor along n, f_A its nuclei's local fields to
// first order), likewise B.  On its own it resonates where |w(B)| = h nu,
// the root of |a|^2 B^2 + 2 a.f B + |f|^2 - (h nu)^2 = 0; that field moves
// with n by dB/dn = -(w . dw/dn) / |w| / (d|w|/dB).
//
// With l the unit axis of w, the spin's states along l have <up|S|up> = l/2
// and <up|S|down> = s = (e1 - i e2)/2 for a right-handed frame (e1, e2, l).
// In the product basis (0: A up B up, 1: A up B down, 2: A down B up,
// 3: both down) a coupling S_A.T.S_B has the elements
// <a b|V|a' b'> = <a|S_A|a'>^T T <b|S_B|b'>, and the moment
// mu = gA.S_A + gB.S_B those of each spin's flip with the other's kept.
//
#ifndef PAIRSPEC_CORE_AB_SPINS_H
#define PAIRSPEC_CORE_AB_SPINS_H

#include <array>
#include <complex>

#include <Eigen/Dense>

#include "config/config.h"
#include "spin/spin_system.h"

namespace pairspec::ab {

using cd = std::complex<double>;
using C3 = Eigen::Vector3cd;
using V3 = Eigen::Vector3d;

// One configuration's operators: the Zeeman fields per gauss along the
// axes, the two spins' moment tensors.
struct Spins {
    std::array<V3, 3> zA, zB;  // d w / dB along e_i
    Eigen::Matrix3d gA, gB;    // mu_i = gA_ij S^A_j + gB_ij S^B_j
};
Spins spins_of(const SpinSystem &s);

// One spin along n: its Zeeman field w(B) = B a + f, its resonance field
// |w| = h nu and that field's gradient over n.
struct OneSpin {
    V3 a{0, 0, 0}, f{0, 0, 0};
    double B = 0;  // gauss; 0: none
    V3 dB_dn{0, 0, 0};
};

// |w(B)| and its slope in B.
double zeeman_size(const OneSpin &s, double B);
double zeeman_slope(const OneSpin &s, double B);

// Both spins' Zeeman field sizes |w| and their slopes d|w|/dB at one field.
struct Zeemans {
    double sA, sB, tA, tB;
};
Zeemans zeemans_at(const OneSpin &A, const OneSpin &B, double b);

// The resonance field of |B a + f| = hv (0 where there is none).
double resonance(const V3 &a, const V3 &f, double hv);

// The spin data of one configuration along n (gradients by central
// differences of the local fields, the Zeeman part being linear in n).
void one_spins(const SpinSystem &s, const Spins &z, const Vector3 &n, double hv, OneSpin &A, OneSpin &B);

// The flip element s of the spin's states along unit axis l.
C3 flip_vector(const V3 &l);

// The 4 x 4 coupling in the product basis.
using Coupling4 = std::array<std::array<cd, 4>, 4>;
Coupling4 in_product_basis(const Eigen::Matrix3d &T, const V3 &lA, const C3 &sA, const V3 &lB, const C3 &sB);
void accumulate(Coupling4 &to, const Coupling4 &from, double w);

// One field direction of one configuration: the spins' data, their axes
// and flip elements (taken at the mean of their resonance fields) and the
// moment's components in the product basis.
struct Direction {
    Vector3 n;
    OneSpin A, B;
    V3 lA, lB;
    C3 sA, sB;
    std::array<Eigen::Matrix4cd, 3> mu;
    double hv, temperature_kT;
    // Both spins' Zeeman fields at A's resonance field and at B's, where
    // the search for every line starts, whatever the coupling.
    Zeemans at_A, at_B;
};

// Sets d's axes, flip elements, moments and the Zeeman fields where the
// lines' searches start from its spins' data (both resonating).
void quantise(Direction &d, const Spins &spins);

}  // namespace pairspec::ab

#endif
