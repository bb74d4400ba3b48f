// The pair's coupling tensor for every direction of r at a fixed distance,
// from six directions.
//
// The field-free operator of the pair without nuclei is S_A.T.S_B plus a
// constant, and T_ij = 4 Tr(F S^A_i S^B_j) reads the tensor back from it.
// T depends on r's direction u only through the dyad u u^T (dipolar
// coupling plus exchange), affinely.  The dyads of x, y, z and of (x+y),
// (x+z), (y+z) over sqrt 2 span the symmetric matrices of trace 1
// affinely: u u^T = sum_m c_m P_m with sum_m c_m = 1, c = dyad_weights(u),
// so T(u) = sum_m c_m T(u_m).
//
#ifndef PAIRSPEC_CORE_DYAD_COUPLING_H
#define PAIRSPEC_CORE_DYAD_COUPLING_H

#include <array>

#include <Eigen/Dense>

#include "config/config.h"

namespace pairspec::ab {

constexpr int kDyads = 6;

// The six directions u_m and the weights c_m(u) (c_m(u) = u^T C_m u).
std::array<Eigen::Vector3d, kDyads> dyad_directions();
std::array<double, kDyads> dyad_weights(const Eigen::Vector3d &u);

// The coupling at the pair's distance on the six dyads, and at the far end
// (exchange alone), whose difference is the dipolar part.
struct Couplings {
    std::array<Eigen::Matrix3d, kDyads> at;
    Eigen::Matrix3d far;
    double dipolar_cm = 0;  // the largest eigenvalue's size of the dipolar part
};
Couplings couplings(const Config &cfg);

}  // namespace pairspec::ab

#endif
