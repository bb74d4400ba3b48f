// Transition intensities between two eigenstates of the pair.
#ifndef PAIRSPEC_CORE_INTENSITY_H
#define PAIRSPEC_CORE_INTENSITY_H

#include <Eigen/Dense>

#include "spin/spin_system.h"

namespace pairspec {

// Intensity of the transition between eigenvectors `lower` and `upper` of
// V (columns) for a static field along n, with the oscillating field
// perpendicular (averaged over its direction in the plane normal to n) or
// parallel to n.
//   coherent: the full moment M_i = <lower| mu_i |upper> of
//             mu = gA.S_A + gB.S_B; perpendicular |M|^2 - |n.M|^2 over 2,
//             parallel |n.M|^2.
//   per-spin: transamp for spin A plus transamp for spin B (needs a
//             diagonal gB), the sum of the two spins' own intensities.
double transition_intensity(const SpinSystem &system, const Vector3 &n, const Eigen::Matrix4cd &V, int lower, int upper);

}  // namespace pairspec

#endif
