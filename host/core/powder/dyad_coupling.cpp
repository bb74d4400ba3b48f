#include "powder/dyad_coupling.h"

#include <algorithm>
#include <cmath>

#include "config/config_limits.h"
#include "config/geometry.h"
#include "spin/spin_system.h"

namespace pairspec::ab {
namespace {

// The coupling tensor of F = S_A.T.S_B (+ a constant): T_ij = 4 Tr(F S^A_i S^B_j).
Eigen::Matrix3d coupling_of(const Matrix4 &F) {
    Eigen::Matrix3d T;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) T(i, j) = 4 * (F * spin_A()[i] * spin_B()[j]).trace().real();
    return T;
}

}  // namespace

std::array<Eigen::Vector3d, kDyads> dyad_directions() {
    const double s = 1 / std::sqrt(2.0);
    using V3 = Eigen::Vector3d;
    return {V3{1, 0, 0}, V3{0, 1, 0}, V3{0, 0, 1}, V3{s, s, 0}, V3{s, 0, s}, V3{0, s, s}};
}

std::array<double, kDyads> dyad_weights(const Eigen::Vector3d &u) {
    const double xy = u[0] * u[1], xz = u[0] * u[2], yz = u[1] * u[2];
    return {u[0] * u[0] - xy - xz, u[1] * u[1] - xy - yz, u[2] * u[2] - xz - yz, 2 * xy, 2 * xz, 2 * yz};
}

Couplings couplings(const Config &cfg) {
    Config c = cfg;
    c.nucleiA.clear();
    c.nucleiB.clear();
    const double r0 = norm(cfg.r_angstrom);
    Couplings out;
    const auto dirs = dyad_directions();
    for (int m = 0; m < kDyads; ++m) {
        c.r_angstrom = {r0 * dirs[m][0], r0 * dirs[m][1], r0 * dirs[m][2]};
        out.at[m] = coupling_of(SpinSystem(c).field_free());
    }
    const double far = limits::kMaxDistance_angstrom / r0;
    c.r_angstrom = {far * cfg.r_angstrom[0], far * cfg.r_angstrom[1], far * cfg.r_angstrom[2]};
    out.far = coupling_of(SpinSystem(c).field_free());
    for (int m = 0; m < kDyads; ++m) {
        const Eigen::Matrix3d d = out.at[m] - out.far;
        Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> e(0.5 * (d + d.transpose()));
        out.dipolar_cm = std::max(out.dipolar_cm, e.eigenvalues().cwiseAbs().maxCoeff());
    }
    return out;
}

}  // namespace pairspec::ab
