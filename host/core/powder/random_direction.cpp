#include "powder/random_direction.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <complex>
#include <thread>

#include "config/config_limits.h"
#include "config/constants.h"
#include "config/geometry.h"
#include "powder/histogram.h"

namespace pairspec {
namespace {

using cd = std::complex<double>;
using C3 = Eigen::Vector3cd;
using Matrix3 = Eigen::Matrix3d;
using V3 = Eigen::Vector3d;

// The vector field of a one-spin operator M = f.S: f_i = Tr(M S_i)
// (Tr(S_i S_j) = delta_ij over the pair's four states).
V3 field_of(const Matrix4 &M, const std::array<Matrix4, 3> &S) {
    V3 f;
    for (int i = 0; i < 3; ++i) f[i] = (M * S[i]).trace().real();
    return f;
}

// The coupling tensor of F = S_A.T.S_B (+ a constant): T_ij = 4 Tr(F S^A_i S^B_j).
Matrix3 coupling_of(const Matrix4 &F) {
    Matrix3 T;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) T(i, j) = 4 * (F * spin_A()[i] * spin_B()[j]).trace().real();
    return T;
}

// The dyads u u^T of x, y, z and of (x+y), (x+z), (y+z) over sqrt 2 span
// the symmetric matrices of trace 1 affinely: P = sum_m c_m P_m with
// sum_m c_m = 1, so an affine function of P (the coupling) is the same sum
// of its six values.
constexpr int kDyads = 6;
std::array<V3, kDyads> dyad_directions() {
    const double s = 1 / std::sqrt(2.0);
    return {V3{1, 0, 0}, V3{0, 1, 0}, V3{0, 0, 1}, V3{s, s, 0}, V3{s, 0, s}, V3{0, s, s}};
}
std::array<double, kDyads> dyad_weights(const V3 &u) {
    const double xy = u[0] * u[1], xz = u[0] * u[2], yz = u[1] * u[2];
    return {u[0] * u[0] - xy - xz, u[1] * u[1] - xy - yz, u[2] * u[2] - xz - yz, 2 * xy, 2 * xz, 2 * yz};
}

// The coupling at the pair's distance on the six dyads, and at the far end
// (exchange alone), whose difference is the dipolar part.
struct Couplings {
    std::array<Matrix3, kDyads> at;
    Matrix3 far;
    double dipolar_cm = 0;  // the largest eigenvalue's size of the dipolar part
};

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
        const Matrix3 d = out.at[m] - out.far;
        Eigen::SelfAdjointEigenSolver<Matrix3> e(0.5 * (d + d.transpose()));
        out.dipolar_cm = std::max(out.dipolar_cm, e.eigenvalues().cwiseAbs().maxCoeff());
    }
    return out;
}

// One configuration's operators: the Zeeman fields per gauss along the
// axes, the two spins' moment tensors.
struct Spins {
    std::array<V3, 3> zA, zB;  // d w / dB along e_i
    Matrix3 gA, gB;            // mu_i = gA_ij S^A_j + gB_ij S^B_j
};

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

// One spin along n: its Zeeman field w(B) = B a + f, its resonance field
// |w| = h nu and that field's gradient over n.
struct OneSpin {
    V3 a{0, 0, 0}, f{0, 0, 0};
    double B = 0;  // gauss; 0: none
    V3 dB_dn{0, 0, 0};
};

double resonance(const V3 &a, const V3 &f, double hv) {
    const double A = a.squaredNorm(), b = a.dot(f), c = f.squaredNorm() - hv * hv;
    const double disc = b * b - A * c;
    if (!(A > 0) || disc < 0) return 0;
    const double B = (-b + std::sqrt(disc)) / A;
    return B > 0 ? B : 0;
}

// The spin states along unit axis l: <up|S|up> = l/2, <up|S|down> = s,
// s = (e1 - i e2)/2 for a right-handed frame (e1, e2, l).
C3 flip_vector(const V3 &l) {
    V3 t = std::fabs(l[0]) < 0.6 ? V3{1, 0, 0} : V3{0, 1, 0};
    const V3 e1 = (t - t.dot(l) * l).normalized(), e2 = l.cross(e1);
    return 0.5 * (e1.cast<cd>() - cd(0, 1) * e2.cast<cd>());
}

// The 4 x 4 coupling in the product basis of the two spins' states
// (0: A up B up, 1: A up B down, 2: A down B up, 3: both down).
using Coupling4 = std::array<std::array<cd, 4>, 4>;

Coupling4 in_product_basis(const Matrix3 &T, const V3 &lA, const C3 &sA, const V3 &lB, const C3 &sB) {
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

// One line of the AB system at one direction of r: field (gauss), weight,
// and how much of it is spin A's flip.
struct ABLine {
    double B = 0, weight = 0, share_A = 0;
};

// The four allowed lines along n for the coupling V (product basis), the
// spins' data and the moments.  Lines: 0 -> +, 0 -> -, + -> 3, - -> 3.
struct Direction {
    Vector3 n;
    OneSpin A, B;
    V3 lA, lB;
    C3 sA, sB;
    std::array<Eigen::Matrix4cd, 3> mu;  // the moment's components in the product basis
    double hv, temperature_kT;
};

std::array<ABLine, 4> ab_lines(const Direction &d, const Coupling4 &V, double part_weight, bool perpendicular) {
    std::array<ABLine, 4> out{};
    const double Bref = 0.5 * (d.A.B + d.B.B);
    auto W = [](const OneSpin &s, double B) { return (B * s.a + s.f).norm(); };
    auto dW = [](const OneSpin &s, double B) {
        const V3 w = B * s.a + s.f;
        return w.dot(s.a) / w.norm();
    };
    const double WA = W(d.A, Bref), WB = W(d.B, Bref);
    const double e[4] = {0.5 * (WA + WB), 0.5 * (WA - WB), -0.5 * (WA - WB), -0.5 * (WA + WB)};
    // Second order in the parts of V between the blocks {0}, {1, 2}, {3}.
    auto block = [](int k) { return k == 0 ? 0 : k == 3 ? 2 : 1; };
    double shift[4] = {0, 0, 0, 0};
    for (int k = 0; k < 4; ++k)
        for (int j = 0; j < 4; ++j)
            if (block(j) != block(k)) shift[k] += std::norm(V[k][j]) / (e[k] - e[j]);
    cd h12 = V[1][2];
    for (int j : {0, 3}) h12 += 0.5 * V[1][j] * V[j][2] * (1 / (e[1] - e[j]) + 1 / (e[2] - e[j]));
    const double c0 = V[0][0].real() + shift[0], c3 = V[3][3].real() + shift[3];
    const double mean = 0.5 * (V[1][1].real() + shift[1] + V[2][2].real() + shift[2]);
    const double kappa = 0.5 * (V[1][1].real() + shift[1] - V[2][2].real() - shift[2]);
    const double q2 = std::norm(h12);
    // delta(B) = (W_A - W_B)/2 + kappa; the block's levels mean +- R.
    auto delta = [&](double B) { return 0.5 * (W(d.A, B) - W(d.B, B)) + kappa; };
    const double delta_ref = delta(Bref);
    for (int line = 0; line < 4; ++line) {
        const int sign = line % 2 == 0 ? 1 : -1;  // + or -
        const bool from_top = line < 2;           // 0 -> state, else state -> 3
        // Which spin flips mostly: state + is mostly "A up B down" where delta > 0.
        const bool mostly_12 = (sign > 0) == (delta_ref >= 0);  // the state is mostly basis 1
        const bool flips_A = from_top ? !mostly_12 : mostly_12;
        double B = flips_A ? d.A.B : d.B.B;
        if (!(B > 0)) continue;
        auto gap = [&](double b, double &slope) {
            const double dl = delta(b), R = std::sqrt(dl * dl + q2);
            const double e0 = 0.5 * (W(d.A, b) + W(d.B, b)), de0 = 0.5 * (dW(d.A, b) + dW(d.B, b));
            const double ddl = 0.5 * (dW(d.A, b) - dW(d.B, b));
            const double dR = R > 0 ? dl * ddl / R : 0.0;
            const double lambda = mean + sign * R, dlambda = sign * dR;
            if (from_top) {
                slope = de0 - dlambda;
                return e0 + c0 - lambda;
            }
            slope = dlambda + de0;
            return lambda + e0 - c3;
        };
        double slope = 0;
        bool converged = false;
        for (int it = 0; it < 12; ++it) {
            const double g = gap(B, slope) - d.hv;
            if (!(std::fabs(slope) > 0)) break;
            const double step = g / slope;
            B -= step;
            if (std::fabs(step) < 1e-9 * B) {
                converged = true;
                break;
            }
        }
        if (!converged || !(B > 0)) continue;
        gap(B, slope);
        const double dl = delta(B), R = std::sqrt(dl * dl + q2);
        // The state's vector over basis 1 and 2.
        cd v1, v2;
        if (sign > 0) {
            if (dl >= 0) v1 = dl + R, v2 = std::conj(h12);
            else v1 = h12, v2 = R - dl;
        } else {
            if (dl >= 0) v1 = h12, v2 = -(dl + R);
            else v1 = R - dl, v2 = -std::conj(h12);
        }
        double nv = std::sqrt(std::norm(v1) + std::norm(v2));
        if (!(nv > 0)) {
            v1 = (sign > 0) == (dl >= 0) ? 1.0 : 0.0;
            v2 = 1.0 - v1;
            nv = 1;
        }
        v1 /= nv;
        v2 /= nv;
        // The states to first order in the parts of V between the blocks
        // (the middle block's own energy taken as its mean, 0), and the
        // transition moment <lower| mu |upper> between them.
        std::array<cd, 4> mid{0, v1, v2, 0}, top{1, 0, 0, 0}, bottom{0, 0, 0, 1};
        for (int j : {0, 3}) mid[static_cast<std::size_t>(j)] = (V[j][1] * v1 + V[j][2] * v2) / (0.0 - e[j]);
        for (int j = 1; j < 4; ++j) top[static_cast<std::size_t>(j)] = V[j][0] / (e[0] - e[j]);
        for (int j = 0; j < 3; ++j) bottom[static_cast<std::size_t>(j)] = V[j][3] / (e[3] - e[j]);
        const std::array<cd, 4> &upper = from_top ? top : mid, &lower = from_top ? mid : bottom;
        C3 P;
        for (int i = 0; i < 3; ++i) {
            cd sum = 0;
            for (int k = 0; k < 4; ++k)
                for (int l = 0; l < 4; ++l)
                    sum += std::conj(lower[static_cast<std::size_t>(k)]) * d.mu[i](k, l) * upper[static_cast<std::size_t>(l)];
            P[i] = sum;
        }
        const cd nP = d.n[0] * P[0] + d.n[1] * P[1] + d.n[2] * P[2];
        const double intensity = perpendicular ? 0.5 * (P.squaredNorm() - std::norm(nP)) : std::norm(nP);
        const double bounded = std::max(std::fabs(slope), 1e-3 * kBohrWavenumberPerGauss);
        double population = 1;
        if (d.temperature_kT > 0) {
            const double lam = mean + sign * R, e0 = 0.5 * (W(d.A, B) + W(d.B, B));
            const double levels[4] = {e0 + c0, mean + R, mean - R, -e0 + c3};
            const double upper = from_top ? e0 + c0 : lam, lower = from_top ? lam : -e0 + c3;
            const double lowest = *std::min_element(levels, levels + 4);
            double z = 0;
            for (double L : levels) z += std::exp(-(L - lowest) / d.temperature_kT);
            population = (std::exp(-(lower - lowest) / d.temperature_kT) - std::exp(-(upper - lowest) / d.temperature_kT)) /
                         z * 4 * d.temperature_kT / d.hv;
        }
        ABLine &L = out[static_cast<std::size_t>(line)];
        L.B = B;
        L.weight = part_weight * intensity / (bounded / kBohrWavenumberPerGauss) * population;
        // Spin A flips in "0 -> 2" and "1 -> 3".
        L.share_A = from_top ? std::norm(v2) : std::norm(v1);
    }
    return out;
}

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

// r's directions are taken about the distinct axis of the secular coupling
// d(u) = 4 <0|V(u)|0>: where the two spins' dipolar axes are parallel d is
// axial about it and depends on u through the cosine alone.  The flip-flop
// element <1|V(u)|2> need not be (g anisotropic across the axis): how far
// either moves with the azimuth (cm^-1; d as the half that moves a line)
// sets the azimuths' count.
struct SecularAxis {
    V3 axis;
    double spread;
};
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

double smooth_step(double t) {
    t = std::clamp(t, 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

// The direction grid: cells across which a line's field moves by at most
// 1/kCellsPerLinewidth of a linewidth (its spread over the cell is taken
// as a box of the same variance as the cell's); the steps in x: a line
// moves by at most 1/kStepsPerLinewidth of a linewidth from one to the
// next.  Measured on nitroxide pairs (0.3 mT lines, 9.5 GHz) against dense
// quadratures: the uncoupled pair's spectrum at 10 cells per linewidth is
// within 0.1% of a grid twice as fine; 4 steps per linewidth within
// 0.02% of 16.
constexpr double kCellsPerLinewidth = 10, kStepsPerLinewidth = 3;

template <class Job>
void parallel_blocks(std::size_t count, int threads, Job job) {
    threads = std::max(1, std::min<int>(threads, static_cast<int>(count)));
    std::atomic<std::size_t> next{0};
    auto worker = [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < count;) job(i);
    };
    std::vector<std::thread> pool;
    for (int t = 1; t < threads; ++t) pool.emplace_back(worker);
    worker();
    for (std::thread &th : pool) th.join();
}

// The spin data of one configuration along n (gradients by central
// differences of the local fields, the Zeeman part being linear in n).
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

// A first look over a coarse grid: the largest field gradient over the
// directions (for the grid) and the largest spread of the coupling over the
// azimuth (for the azimuths).
struct Look {
    double gradient_mT = 0, spread_cm = 0;
};
Look first_look(const std::vector<Part> &parts, const std::vector<Spins> &spins, const Couplings &C, double hv) {
    double gradient_mT = 0, spread_cm = 0;
    {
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
    }
    return {gradient_mT, spread_cm};
}

// The azimuths' level (rules of 1, 3, 9, 27 midpoints) and the blend
// towards it, by the coupling's spread over the azimuth in linewidths.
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

}  // namespace

double random_direction_miss(const Config &cfg) {
    const Couplings c = couplings(cfg);
    const double hv = cfg.mw_GHz * kGHzToWavenumber;
    const double miss_cm = c.dipolar_cm * c.dipolar_cm * c.dipolar_cm / (hv * hv);
    return miss_cm / (2.0 * kBohrWavenumberPerGauss) / 10.0 / cfg.line_fwhm_mT();
}

double random_direction_cost(const Config &cfg, const std::vector<Part> &parts) {
    const Couplings C = couplings(cfg);
    const double hv = cfg.mw_GHz * kGHzToWavenumber, lw = cfg.line_fwhm_mT();
    std::vector<Spins> spins;
    for (const Part &p : parts) spins.push_back(spins_of(*p.system));
    const Look look = first_look(parts, spins, C, hv);
    const double rings = std::max(16.0, look.gradient_mT / (lw / kCellsPerLinewidth));
    const double dipolar_mT = C.dipolar_cm / (2.0 * kBohrWavenumberPerGauss) / 10.0;
    const double steps = std::max(1.0, 2.25 * dipolar_mT / (lw / kStepsPerLinewidth)) + 1;
    int level;
    double t;
    azimuth_level(look.spread_cm / (2.0 * kBohrWavenumberPerGauss) / 10.0 / lw, level, t);
    const double fine = std::pow(3.0, level), azimuths = level == 0 ? 1.0 : (1 - t) * fine / 3 + t * fine;
    return 2 * rings * rings * static_cast<double>(parts.size()) * steps * azimuths;
}

bool random_direction_applies(const Config &cfg, const std::vector<Part> &parts) {
    if (cfg.mode != Mode::perpendicular || cfg.intensity != Intensity::coherent) return false;
    (void)parts;
    return true;
}

PowderResult random_direction_average(const Config &cfg, const std::vector<Part> &parts, const Bins &bins,
                                      double linewidth_mT, int threads, Progress *progress, int grid_scale_down) {
    const Couplings C = couplings(cfg);
    const double hv = cfg.mw_GHz * kGHzToWavenumber;
    const double kT = cfg.temperature_K > 0 ? kBoltzmannWavenumberPerKelvin * cfg.temperature_K : 0.0;
    std::vector<Spins> spins;
    for (const Part &p : parts) spins.push_back(spins_of(*p.system));
    const double lw = linewidth_mT;
    // The coupling's reach in mT (g ~ 2): the dipolar splitting.
    const double dipolar_mT = C.dipolar_cm / (2.0 * kBohrWavenumberPerGauss) / 10.0;

    const Look look = first_look(parts, spins, C, hv);
    const double gradient_mT = look.gradient_mT, spread_cm = look.spread_cm;
    const int n_theta = std::clamp(static_cast<int>(std::ceil(gradient_mT / (lw / kCellsPerLinewidth))), 16, 400) /
                        std::max(1, grid_scale_down);
    const int n_phi = 2 * n_theta;
    // Steps in x: a line moves by at most 1/kStepsPerLinewidth of a
    // linewidth within one (the secular splitting moves it by up to
    // 3 D x dx / 2, half as much again for like spins).  The rules of 2^k
    // steps are nested: where the steps asked for lie between 2^(k-1) and
    // 2^k the two are blended smoothly in log2 of it, from the same nodes,
    // so that the spectrum is continuous in the distance.
    const double asked_x = 2.25 * dipolar_mT / (lw / kStepsPerLinewidth);
    const int k_x = std::clamp(static_cast<int>(std::ceil(std::log2(std::max(1.0, asked_x)))), 0, 12);
    const int n_x = 1 << k_x;
    const double t_x = k_x == 0 ? 1.0 : smooth_step(std::log2(std::max(1.0, asked_x)) - (k_x - 1));
    // Azimuths: the midpoint rules of 1, 3, 9 and 27 nodes (nested), by how
    // far the coupling moves with the azimuth in linewidths, blended
    // smoothly between neighbours.
    const double wobble = spread_cm / (2.0 * kBohrWavenumberPerGauss) / 10.0 / lw;
    int level_az;
    double t_az;
    azimuth_level(wobble, level_az, t_az);
    int n_az = 1;
    for (int level = 0; level < level_az; ++level) n_az *= 3;
    // A node's weight in the blended azimuth rule: the coarser rule holds
    // the middle node of each three.
    std::vector<double> w_az(static_cast<std::size_t>(n_az), t_az / n_az);
    if (level_az > 0)
        for (int az = 1; az < n_az; az += 3) w_az[static_cast<std::size_t>(az)] += (1 - t_az) / (n_az / 3);

    PowderResult result;
    result.mass.assign(static_cast<std::size_t>(bins.count), 0.0);
    result.first = result.second = result.mass;
    // One block per ring of directions, each into a histogram of its own,
    // taken in rounds and summed in ring order: the same bits on any number
    // of threads.
    const std::size_t blocks = static_cast<std::size_t>(n_theta);
    constexpr std::size_t kRound = 32;
    const bool perpendicular = cfg.mode == Mode::perpendicular;
    const double cell_weight = 1.0 / (static_cast<double>(n_theta) * n_phi);
    for (std::size_t first = 0; first < blocks; first += kRound) {
    const std::size_t count = std::min(kRound, blocks - first);
    std::vector<Histogram> partial(count, Histogram(bins));
    std::vector<Diagnostics> counted(count);
    parallel_blocks(count, threads, [&](std::size_t b) {
        if (progress && progress->cancelled()) return;
        Histogram &H = partial[b];
        Diagnostics &D = counted[b];
        const std::size_t block = first + b;
        std::vector<std::array<ABLine, 4>> lines(static_cast<std::size_t>(n_x + 1));
        const int i = static_cast<int>(block);
        const double z = (i + 0.5) / n_theta, s = std::sqrt(1 - z * z);
        const double h_theta = (1.0 / n_theta) / s, h_phi = s * 2 * kPi / n_phi;
        for (int j = 0; j < n_phi; ++j) {
            const double phi = 2 * kPi * (j + 0.5) / n_phi;
            const Vector3 n{s * std::cos(phi), s * std::sin(phi), z};
            const V3 nv{n[0], n[1], n[2]};
            const V3 e_theta{z * std::cos(phi), z * std::sin(phi), -s}, e_phi{-std::sin(phi), std::cos(phi), 0};
            for (std::size_t p = 0; p < parts.size(); ++p) {
                Direction d;
                d.n = n;
                d.hv = hv;
                d.temperature_kT = kT;
                one_spins(*parts[p].system, spins[p], n, hv, d.A, d.B);
                if (p == 0) ++D.orientations;
                if (!(d.A.B > 0) || !(d.B.B > 0)) continue;
                const double Bref = 0.5 * (d.A.B + d.B.B);
                d.lA = (Bref * d.A.a + d.A.f).normalized();
                d.lB = (Bref * d.B.a + d.B.f).normalized();
                d.sA = flip_vector(d.lA);
                d.sB = flip_vector(d.lB);
                {
                    const C3 sa[4] = {0.5 * d.lA.cast<cd>(), d.sA, d.sA.conjugate(), -0.5 * d.lA.cast<cd>()};
                    const C3 sb[4] = {0.5 * d.lB.cast<cd>(), d.sB, d.sB.conjugate(), -0.5 * d.lB.cast<cd>()};
                    for (int i = 0; i < 3; ++i) d.mu[i].setZero();
                    for (int a = 0; a < 2; ++a)
                        for (int b = 0; b < 2; ++b)
                            for (int a2 = 0; a2 < 2; ++a2)
                                for (int b2 = 0; b2 < 2; ++b2) {
                                    C3 m = C3::Zero();
                                    if (b == b2) m += spins[p].gA.cast<cd>() * sa[2 * a + a2];
                                    if (a == a2) m += spins[p].gB.cast<cd>() * sb[2 * b + b2];
                                    for (int i = 0; i < 3; ++i) d.mu[i](2 * a + b, 2 * a2 + b2) = m[i];
                                }
                }
                std::array<Coupling4, kDyads> Vm;
                for (int m = 0; m < kDyads; ++m) Vm[m] = in_product_basis(C.at[m], d.lA, d.sA, d.lB, d.sB);
                // The cell's spread of a line that is share_A spin A's.
                auto spread_G = [&](double share_A) {
                    const V3 g = share_A * d.A.dB_dn + (1 - share_A) * d.B.dB_dn;
                    const double a = g.dot(e_theta) * h_theta, b = g.dot(e_phi) * h_phi;
                    return std::sqrt(a * a + b * b);
                };
                // Projects the lines at consecutive x nodes: each line over each
                // step, and over the cell, as two tents.
                auto project = [&](const std::vector<std::array<ABLine, 4>> &at, int steps, int stride, double mass_scale) {
                    for (int k = 0; k < 4; ++k)
                        for (int q = 0; q < steps; ++q) {
                            const ABLine &a = at[static_cast<std::size_t>(q * stride)][static_cast<std::size_t>(k)];
                            const ABLine &b = at[static_cast<std::size_t>((q + 1) * stride)][static_cast<std::size_t>(k)];
                            if (!(a.B > 0) || !(b.B > 0)) continue;
                            const double mass = mass_scale * 0.5 * (a.weight + b.weight);
                            if (mass == 0) continue;
                            const double wa = 0.5 * spread_G(a.share_A), wb = 0.5 * spread_G(b.share_A);
                            const double a0 = (a.B - wa) / 10, a1 = (a.B + wa) / 10, b0 = (b.B - wb) / 10,
                                         b1 = (b.B + wb) / 10;
                            H.tent(a0, a1, b0, 0.5 * mass);
                            H.tent(a1, b1, b0, 0.5 * mass);
                            D.triangles += 2;
                        }
                };
                // A configuration of resolved manifolds carries its share of
                // the electron's intensity along n, as the exact lines do.
                const double w = parts[p].weight * parts[p].system->share(n);
                // r's directions about the secular coupling's axis.
                const V3 axis = secular_axis(Vm).axis;
                V3 t = std::fabs(axis[0]) < 0.6 ? V3{1, 0, 0} : V3{0, 1, 0};
                const V3 u1 = (t - t.dot(axis) * axis).normalized(), u2 = axis.cross(u1);
                for (int az = 0; az < n_az; ++az) {
                    const double psi = 2 * kPi * (az + 0.5) / n_az;
                    for (int q = 0; q <= n_x; ++q) {
                        const double x = static_cast<double>(q) / n_x, rho = std::sqrt(std::max(0.0, 1 - x * x));
                        const V3 u = x * axis + rho * (std::cos(psi) * u1 + std::sin(psi) * u2);
                        const auto c = dyad_weights(u);
                        Coupling4 V{};
                        for (int m = 0; m < kDyads; ++m) accumulate(V, Vm[m], c[m]);
                        lines[static_cast<std::size_t>(q)] = ab_lines(d, V, w, perpendicular);
                        for (const ABLine &L : lines[static_cast<std::size_t>(q)]) D.transitions += L.B > 0;
                    }
                    const double w_psi = cell_weight * w_az[static_cast<std::size_t>(az)];
                    if (w_psi == 0) continue;
                    if (t_x > 0) project(lines, n_x, 1, w_psi * t_x / n_x);
                    if (t_x < 1) project(lines, n_x / 2, 2, w_psi * (1 - t_x) / (n_x / 2));
                }
            }
        }
    });
    if (progress && progress->cancelled()) throw Cancelled();
    for (std::size_t b = 0; b < count; ++b) {
        partial[b].add_to(result);
        result.diagnostics += counted[b];
        result.diagnostics.outside_mass += partial[b].outside();
    }
    if (progress) progress->reach(progress->total * (first + count) / blocks);
    }
    return result;
}

}  // namespace pairspec
