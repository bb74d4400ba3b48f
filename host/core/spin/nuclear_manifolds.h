// A nucleus to first order in its electron's hyperfine field, with the
// electron's two manifolds resolved.
//
// With its electron quantised along the unit vector u (along g n), a
// nucleus of coupling A and nuclear Zeeman frequency nu_n = g_n muN B sees
// the field
//   h_up   =  A u / 2 - nu_n n    (electron m_S = +1/2)
//   h_down = -A u / 2 - nu_n n    (electron m_S = -1/2)
// and is quantised along each.  Labelled along k_up = h_up / |h_up| and
// k_down = -h_down / |h_down| (so that both tend to A u / |A u| as nu_n
// vanishes), an electron transition from nuclear state m' of the lower
// manifold to m of the upper one lies at the electron's own energy plus
//   m |h_up| + m' |h_down|
// and carries the share |<m' along k_down | m along k_up>|^2 = d^I_m'm(eta)^2
// of the electron's intensity, eta the angle between k_up and k_down; the
// shares of each m add to 1 over m'.  Where the nuclear Zeeman term is
// small against |A u| / 2 the axes coincide and only m' = m remains, at
// m |A u|: the plain first-order treatment.  Where the two are alike (14N
// at 34 GHz, 14N and 1H at high field) the axes part, the allowed lines
// move from m |A u| and the Delta m_I = +-1, +-2 lines take a share of
// several percent.  What is still left out: terms of second and higher
// order in A over the electron Zeeman energy, which the local field's
// normal part and its second-order shift take as in the plain treatment
// (spin_system.h), and the variation of nu_n with the field over one
// spectrum's lines (nu_n is taken at the electron's own resonance field).
#ifndef PAIRSPEC_CORE_NUCLEAR_MANIFOLDS_H
#define PAIRSPEC_CORE_NUCLEAR_MANIFOLDS_H

#include <Eigen/Dense>

namespace pairspec {

struct Manifolds {
    Eigen::Vector3d up, down;  // k_up, k_down (unit)
    double split_up = 0, split_down = 0;  // |h_up|, |h_down|, cm^-1
    double angle = 0;          // eta, radians
};

// The nucleus's axes and splittings in the two manifolds: coupling A
// (cm^-1, in the frame of u and n), its electron's unit axis u, the field
// direction n and the nuclear Zeeman frequency nu_n (cm^-1).  Where a
// manifold's field vanishes (the nuclear Zeeman term cancels the hyperfine
// field there), its axis is taken as the other manifold's: its levels are
// then degenerate, and the shares of its m add to the same whichever axis.
Manifolds manifolds(const Eigen::Matrix3d &A, const Eigen::Vector3d &u, const Eigen::Vector3d &n, double nu_n);

// Wigner's small d^j_{m1 m2}(beta) (rotation about y by beta), for
// j up to 15/2.
double wigner_d(double j, double m1, double m2, double beta);

// The share d^I_{m_lower, m}(eta)^2 of the electron's intensity that the
// transition m_lower -> m carries.
double manifold_share(double I, double m, double m_lower, const Manifolds &k);

}  // namespace pairspec

#endif
