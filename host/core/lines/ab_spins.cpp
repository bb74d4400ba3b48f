#include "lines/ab_spins.h"

#include <cmath>

namespace pairspec::ab {
namespace {

// The vector field of a one-spin operator M = f.S: f_i = Tr(M S_i)
// (Tr(S_i S_j) = delta_ij over the pair's four states).
V3 field_of(const Matrix4 &M, const std::array<Matrix4, 3> &S) {
    V3 f;
    for (int i = 0; i < 3; ++i) f[i] = (M * S[i]).trace().real();
    return f;
}

}  // namespace

Spins spins_of(const SpinSystem &s) {
    Spins o;
    for (int i = 0; i < 3; ++i) {
        Vector3 e{0, 0, 0};
        e[i] = 1;
        const Matrix4 z = s.zeeman_per_gauss(e);
        o.zA[i] = field_of(z, spin_A());
        o.zB[i] = field_of(z, spin_B());
    }
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            o.gA(i, j) = (s.moment()[i] * spin_A()[j]).trace().real();
            o.gB(i, j) = (s.moment()[i] * spin_B()[j]).trace().real();
        }
    return o;
}

double zeeman_size(const OneSpin &s, double B) { return (B * s.a + s.f).norm(); }

double zeeman_slope(const OneSpin &s, double B) {
    const V3 w = B * s.a + s.f;
    return w.dot(s.a) / w.norm();
}

Zeemans zeemans_at(const OneSpin &A, const OneSpin &B, double b) {
    const V3 wA = b * A.a + A.f, wB = b * B.a + B.f;
    Zeemans z;
    z.sA = wA.norm();
    z.sB = wB.norm();
    z.tA = wA.dot(A.a) / z.sA;
    z.tB = wB.dot(B.a) / z.sB;
    return z;
}

double resonance(const V3 &a, const V3 &f, double hv) {
    const double A = a.squaredNorm(), b = a.dot(f), c = f.squaredNorm() - hv * hv;
    const double disc = b * b - A * c;
    if (!(A > 0) || disc < 0) return 0;
    const double B = (-b + std::sqrt(disc)) / A;
    return B > 0 ? B : 0;
}

void one_spins(const SpinSystem &s, const Spins &z, const Vector3 &n, double hv, OneSpin &A, OneSpin &B) {
    A = OneSpin{}, B = OneSpin{};
    for (int i = 0; i < 3; ++i) {
        A.a += n[i] * z.zA[i];
        B.a += n[i] * z.zB[i];
    }
    A.f = B.f = V3::Zero();
    std::array<std::array<V3, 2>, 3> df;
    for (auto &row : df) row = {V3::Zero(), V3::Zero()};
    if (s.has_nuclei()) {
        const auto f = s.local_fields(n);
        A.f = f[0], B.f = f[1];
        const double h = 1e-6;
        for (int i = 0; i < 3; ++i) {
            Vector3 up = n, down = n;
            up[i] += h;
            down[i] -= h;
            const auto a = s.local_fields(up), b = s.local_fields(down);
            df[i][0] = (a[0] - b[0]) / (2 * h);
            df[i][1] = (a[1] - b[1]) / (2 * h);
        }
    }
    for (int k = 0; k < 2; ++k) {
        OneSpin &o = k == 0 ? A : B;
        const std::array<V3, 3> &zz = k == 0 ? z.zA : z.zB;
        o.B = resonance(o.a, o.f, hv);
        if (!(o.B > 0)) continue;
        const V3 w = o.B * o.a + o.f;
        const double dW_dB = w.dot(o.a) / w.norm();
        for (int i = 0; i < 3; ++i) o.dB_dn[i] = -(w.dot(o.B * zz[i] + df[i][k]) / w.norm()) / dW_dB;
    }
}

C3 flip_vector(const V3 &l) {
    V3 t = std::fabs(l[0]) < 0.6 ? V3{1, 0, 0} : V3{0, 1, 0};
    const V3 e1 = (t - t.dot(l) * l).normalized(), e2 = l.cross(e1);
    return 0.5 * (e1.cast<cd>() - cd(0, 1) * e2.cast<cd>());
}

Coupling4 in_product_basis(const Eigen::Matrix3d &T, const V3 &lA, const C3 &sA, const V3 &lB, const C3 &sB) {
    // <a|S|a'> for one spin: index 2a + a'.
    const C3 A[4] = {0.5 * lA.cast<cd>(), sA, sA.conjugate(), -0.5 * lA.cast<cd>()};
    const C3 B[4] = {0.5 * lB.cast<cd>(), sB, sB.conjugate(), -0.5 * lB.cast<cd>()};
    const Eigen::Matrix3cd Tc = T.cast<cd>();
    Coupling4 V;
    for (int a = 0; a < 2; ++a)
        for (int b = 0; b < 2; ++b)
            for (int a2 = 0; a2 < 2; ++a2)
                for (int b2 = 0; b2 < 2; ++b2) {
                    const C3 TB = Tc * B[2 * b + b2];
                    V[2 * a + b][2 * a2 + b2] = (A[2 * a + a2].transpose() * TB).value();
                }
    return V;
}

void accumulate(Coupling4 &to, const Coupling4 &from, double w) {
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) to[i][j] += w * from[i][j];
}

void quantise(Direction &d, const Spins &spins) {
    const double Bref = 0.5 * (d.A.B + d.B.B);
    d.lA = (Bref * d.A.a + d.A.f).normalized();
    d.lB = (Bref * d.B.a + d.B.f).normalized();
    d.sA = flip_vector(d.lA);
    d.sB = flip_vector(d.lB);
    d.at_A = zeemans_at(d.A, d.B, d.A.B);
    d.at_B = zeemans_at(d.A, d.B, d.B.B);
    const C3 sa[4] = {0.5 * d.lA.cast<cd>(), d.sA, d.sA.conjugate(), -0.5 * d.lA.cast<cd>()};
    const C3 sb[4] = {0.5 * d.lB.cast<cd>(), d.sB, d.sB.conjugate(), -0.5 * d.lB.cast<cd>()};
    for (int i = 0; i < 3; ++i) d.mu[i].setZero();
    for (int a = 0; a < 2; ++a)
        for (int b = 0; b < 2; ++b)
            for (int a2 = 0; a2 < 2; ++a2)
                for (int b2 = 0; b2 < 2; ++b2) {
                    C3 m = C3::Zero();
                    if (b == b2) m += spins.gA.cast<cd>() * sa[2 * a + a2];
                    if (a == a2) m += spins.gB.cast<cd>() * sb[2 * b + b2];
                    for (int i = 0; i < 3; ++i) d.mu[i](2 * a + b, 2 * a2 + b2) = m[i];
                }
}

}  // namespace pairspec::ab
