#include "powder/random_direction_rules.h"

#include <algorithm>
#include <cmath>

#include "config/constants.h"

namespace pairspec::ab {
namespace {

using Matrix3 = Eigen::Matrix3d;

// A function of r's direction u that is linear in the dyad u u^T, given by
// its values q_m on the six dyads, as the quadratic form u^T Q u
// (dyad_weights(u)[m] = u^T C_m u).
Matrix3 quadratic_form(const double q[kDyads]) {
    Matrix3 Q;
    for (int i = 0; i < 3; ++i) Q(i, i) = q[i];
    Q(0, 1) = Q(1, 0) = q[3] - 0.5 * (q[0] + q[1]);
    Q(0, 2) = Q(2, 0) = q[4] - 0.5 * (q[0] + q[2]);
    Q(1, 2) = Q(2, 1) = q[5] - 0.5 * (q[1] + q[2]);
    return Q;
}

// How far a form moves over the azimuth about `axis` at most: its cos psi
// and cos 2 psi parts.
double azimuth_spread(const Matrix3 &Q, const V3 &axis) {
    V3 t = std::fabs(axis[0]) < 0.6 ? V3{1, 0, 0} : V3{0, 1, 0};
    const V3 u1 = (t - t.dot(axis) * axis).normalized(), u2 = axis.cross(u1);
    const double a1 = axis.dot(Q * u1), a2 = axis.dot(Q * u2);
    const double q11 = u1.dot(Q * u1), q22 = u2.dot(Q * u2), q12 = u1.dot(Q * u2);
    return 2 * std::hypot(a1, a2) + std::hypot(q11 - q22, 2 * q12);
}

}  // namespace

double as_mT(double cm) { return cm / (2.0 * kBohrWavenumberPerGauss) / 10.0; }

double smooth_step(double t) {
    t = std::clamp(t, 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

SecularAxis secular_axis(const std::array<Coupling4, kDyads> &Vm) {
    double d[kDyads], re[kDyads], im[kDyads];
    for (int m = 0; m < kDyads; ++m) {
        d[m] = 2 * Vm[m][0][0].real();
        re[m] = Vm[m][1][2].real();
        im[m] = Vm[m][1][2].imag();
    }
    const Matrix3 Q = quadratic_form(d);
    const Eigen::SelfAdjointEigenSolver<Matrix3> e(Q);
    const V3 l = e.eigenvalues();
    const V3 axis = l[2] - l[1] > l[1] - l[0] ? V3(e.eigenvectors().col(2)) : V3(e.eigenvectors().col(0));
    const double spread = std::max({azimuth_spread(Q, axis), azimuth_spread(quadratic_form(re), axis),
                                    azimuth_spread(quadratic_form(im), axis)});
    return {axis, spread};
}

Look first_look(const std::vector<Part> &parts, const std::vector<Spins> &spins, const Couplings &C, double hv) {
    double gradient_mT = 0, spread_cm = 0;
    const int nt = 12, np = 24;
    for (int i = 0; i < nt; ++i)
        for (int j = 0; j < np; ++j) {
            const double z = (i + 0.5) / nt, s = std::sqrt(1 - z * z), phi = 2 * kPi * (j + 0.5) / np;
            const Vector3 n{s * std::cos(phi), s * std::sin(phi), z};
            for (std::size_t p = 0; p < parts.size(); ++p) {
                OneSpin A, B;
                one_spins(*parts[p].system, spins[p], n, hv, A, B);
                const V3 nv{n[0], n[1], n[2]};
                for (const OneSpin *o : {&A, &B})
                    if (o->B > 0) gradient_mT = std::max(gradient_mT, (o->dB_dn - o->dB_dn.dot(nv) * nv).norm() / 10.0);
                if (A.B > 0 && B.B > 0) {
                    const double Bref = 0.5 * (A.B + B.B);
                    const V3 lA = (Bref * A.a + A.f).normalized(), lB = (Bref * B.a + B.f).normalized();
                    const C3 sA = flip_vector(lA), sB = flip_vector(lB);
                    std::array<Coupling4, kDyads> Vm;
                    for (int m = 0; m < kDyads; ++m) Vm[m] = in_product_basis(C.at[m], lA, sA, lB, sB);
                    spread_cm = std::max(spread_cm, secular_axis(Vm).spread);
                }
            }
        }
    return {gradient_mT, spread_cm};
}

void azimuth_level(double wobble, int &level, double &t) {
    const double starts[3] = {0.001, 1.0, 10};  // blend to the next level from here to 3 times it
    level = 0;
    t = 1;
    for (int k = 0; k < 3; ++k)
        if (wobble > starts[k]) {
            level = k + 1;
            t = smooth_step((wobble - starts[k]) / (2 * starts[k]));
        }
}

std::vector<double> azimuth_weights(double wobble) {
    int level_az;
    double t_az;
    azimuth_level(wobble, level_az, t_az);
    int n_az = 1;
    for (int level = 0; level < level_az; ++level) n_az *= 3;
    std::vector<double> w_az(static_cast<std::size_t>(n_az), t_az / n_az);
    if (level_az > 0)
        for (int az = 1; az < n_az; az += 3) w_az[static_cast<std::size_t>(az)] += (1 - t_az) / (n_az / 3);
    return w_az;
}

double grid_rings(double gradient_mT, double linewidth_mT) {
    return std::sqrt(kGridCurvature * gradient_mT / (linewidth_mT * kGridError));
}

int direction_rings(double gradient_mT, double linewidth_mT) {
    return std::clamp(static_cast<int>(std::ceil(grid_rings(gradient_mT, linewidth_mT))), kLeastRings, 400);
}

}  // namespace pairspec::ab
