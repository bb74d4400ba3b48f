#include "spin/spin_system.h"

#include <algorithm>
#include <Eigen/SVD>

#include "config/constants.h"
#include "config/geometry.h"
#include "spin/nuclear_manifolds.h"
#include "spinpair.h"

namespace pairspec {

namespace {

std::array<Matrix4, 3> make_spin(bool spin_b) {
    using C = std::complex<double>;
    Eigen::Matrix2cd s[3];
    s[0] << 0, 0.5, 0.5, 0;
    s[1] << 0, C(0, -0.5), C(0, 0.5), 0;
    s[2] << 0.5, 0, 0, -0.5;
    const Eigen::Matrix2cd one = Eigen::Matrix2cd::Identity();
    std::array<Matrix4, 3> out;
    for (int j = 0; j < 3; ++j) {
        const Eigen::Matrix2cd &a = spin_b ? one : s[j];
        const Eigen::Matrix2cd &b = spin_b ? s[j] : one;
        for (int i = 0; i < 2; ++i)
            for (int k = 0; k < 2; ++k) out[j].block<2, 2>(2 * i, 2 * k) = a(i, k) * b;  // A the slower index
    }
    return out;
}

}  // namespace

const std::array<Matrix4, 3> &spin_A() {
    static const std::array<Matrix4, 3> s = make_spin(false);
    return s;
}
const std::array<Matrix4, 3> &spin_B() {
    static const std::array<Matrix4, 3> s = make_spin(true);
    return s;
}

Matrix4 from_split(const double re[16], const double im[16]) {
    Matrix4 m;
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) m(r, c) = {re[c * 4 + r], im[c * 4 + r]};
    return m;
}

void to_split(const Matrix4 &m, double re[16], double im[16]) {
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) {
            re[c * 4 + r] = m(r, c).real();
            im[c * 4 + r] = m(r, c).imag();
        }
}

namespace {

// Rotation from z-y-z Euler angles (degrees).
Eigen::Matrix3d euler_rotation(const Vector3 &deg) {
    const double k = 3.14159265358979323846 / 180;
    return (Eigen::AngleAxisd(deg[0] * k, Eigen::Vector3d::UnitZ()) * Eigen::AngleAxisd(deg[1] * k, Eigen::Vector3d::UnitY()) *
            Eigen::AngleAxisd(deg[2] * k, Eigen::Vector3d::UnitZ()))
        .toRotationMatrix();
}

// Spin B's g-frame in A's frame: the principal axes of the symmetric part
// of gB, each taken as the one of A's axes it lies nearest to and pointing
// its way, so that the frame is A's own for a diagonal gB and moves
// continuously as off-diagonal elements grow from zero.  Where principal
// values coincide (to 1e-6 of the largest: g-values are not known more
// closely), any basis of their plane
// is a principal frame: the one nearest A's axes is taken (orthogonal
// Procrustes).
Eigen::Matrix3d frame_B(const Config &c) {
    if (c.gB_is_diagonal()) return Eigen::Matrix3d::Identity();
    Eigen::Matrix3d g;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) g(i, j) = 0.5 * (c.gB[i][j] + c.gB[j][i]);
    const Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> es(g);
    const Eigen::Matrix3d V = es.eigenvectors();
    const Eigen::Vector3d value = es.eigenvalues();  // ascending
    const double tolerance = 1e-6 * value.cwiseAbs().maxCoeff();
    // Clusters of equal principal values: [start, end) in eigenvalue order.
    std::vector<std::pair<int, int>> clusters;
    for (int j = 0; j < 3;) {
        int e = j + 1;
        while (e < 3 && value[e] - value[e - 1] <= tolerance) ++e;
        clusters.push_back({j, e});
        j = e;
    }
    // The assignment of A's axes to the clusters that holds the most of each
    // cluster's projector on its axes.
    int axes[3] = {0, 1, 2}, best[3] = {0, 1, 2};
    double best_score = -1;
    do {
        double score = 0;
        for (const auto &[a, e] : clusters)
            for (int j = a; j < e; ++j)
                for (int k = a; k < e; ++k) score += V(axes[j], k) * V(axes[j], k);
        if (score > best_score + 1e-12) {
            best_score = score;
            std::copy(axes, axes + 3, best);
        }
    } while (std::next_permutation(axes, axes + 3));
    Eigen::Matrix3d R = Eigen::Matrix3d::Zero();
    for (const auto &[a, e] : clusters) {
        const int k = e - a;
        // The cluster's basis turned to lie nearest its axes: V_C Q with
        // Q = U W^T from the SVD of V_C^T E = U S W^T.
        Eigen::MatrixXd VC = V.middleCols(a, k), E = Eigen::MatrixXd::Zero(3, k);
        for (int j = 0; j < k; ++j) E(best[a + j], j) = 1;
        const Eigen::JacobiSVD<Eigen::MatrixXd> svd(VC.transpose() * E, Eigen::ComputeFullU | Eigen::ComputeFullV);
        const Eigen::MatrixXd turned = VC * svd.matrixU() * svd.matrixV().transpose();
        for (int j = 0; j < k; ++j) R.col(best[a + j]) = turned.col(j);
    }
    for (int i = 0; i < 3; ++i)
        if (R(i, i) < 0) R.col(i) = -R.col(i);
    if (R.determinant() < 0) {
        int weakest = 0;
        for (int i = 1; i < 3; ++i)
            if (std::fabs(R(i, i)) < std::fabs(R(weakest, weakest))) weakest = i;
        R.col(weakest) = -R.col(weakest);
    }
    return R;
}

}  // namespace

std::vector<NuclearState> nuclear_states(const Config &c) {
    std::vector<const Nucleus *> nuclei;
    for (const Nucleus &n : c.nucleiA) nuclei.push_back(&n);
    for (const Nucleus &n : c.nucleiB) nuclei.push_back(&n);
    std::vector<NuclearState> states{NuclearState{}};
    for (const Nucleus *n : nuclei) {
        const double I = n->spin;
        std::vector<NuclearState> next;
        for (const NuclearState &s : states)
            for (double m = n->fixed ? n->m : -I; m <= (n->fixed ? n->m : I) + 1e-9; m += 1) {
                NuclearState t = s;
                t.push_back({m, m, false});
                next.push_back(t);
            }
        states = next;
    }
    return states;
}

SpinSystem::SpinSystem(const Config &cfg, const NuclearState &state) : config_(cfg), state_(state) {
    std::size_t index = 0;
    for (int spin = 0; spin < 2; ++spin) {
        const Eigen::Matrix3d frame = spin == 0 ? Eigen::Matrix3d::Identity() : frame_B(cfg);
        for (const Nucleus &n : spin == 0 ? cfg.nucleiA : cfg.nucleiB) {
            const Eigen::Matrix3d R = frame * euler_rotation(n.euler_deg);
            const Eigen::Vector3d a(n.A_MHz[0], n.A_MHz[1], n.A_MHz[2]);
            const NuclearLevel level = index < state.size() ? state[index] : NuclearLevel{};
            ++index;
            coupled_.push_back({spin == 1, n.spin, level.m, R * (a * kMHzToWavenumber).asDiagonal() * R.transpose(),
                                n.g_n, level.m_lower, level.resolved});
            resolved_ = resolved_ || level.resolved;
        }
    }
    const auto &SA = spin_A();
    const auto &SB = spin_B();

    if (cfg.spins == 1) {
        // Spin A alone.  The four levels are spin A's two, each twice (spin
        // B up and down, B inert: no Zeeman term, no coupling); a field-free
        // splitting of B far below kT and h nu fixes their basis, so that
        // each of A's transitions is found twice, once in each half, with
        // the intensity and (each half holding half the population) the
        // population difference of the two-level problem between them.
        // B's own gap never reaches h nu; transitions between the halves
        // carry no moment.
        config_.intensity = Intensity::coherent;
        field_free_ = (1e-6 * cfg.mw_GHz * kGHzToWavenumber) * SB[2];
        for (int i = 0; i < 3; ++i) {
            spinB_zeeman_[i].setZero();
            moment_[i] = cfg.gA[i] * SA[i];
        }
        return;
    }

    // Dipolar coupling from the library; GB column-major.
    double gb[9];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) gb[j * 3 + i] = cfg.gB[i][j];
    double re[16], im[16];
    couplemat(cfg.gA.data(), gb, cfg.r_angstrom.data(), norm(cfg.r_angstrom), re, im);
    // The coupling is linear in the library's dipolar constant: rescaled
    // to today's (mu0/4 pi) muB^2/hc.
    field_free_ = kLibraryDipolarScale * from_split(re, im);

    // Isotropic exchange J S_A.S_B; J > 0 puts the singlet lowest.
    const double J = cfg.J_MHz * kMHzToWavenumber;
    for (int j = 0; j < 3; ++j) field_free_ += J * (SA[j] * SB[j]);

    for (int i = 0; i < 3; ++i) {
        spinB_zeeman_[i].setZero();
        moment_[i] = cfg.gA[i] * SA[i];
        for (int j = 0; j < 3; ++j) {
            spinB_zeeman_[i] += (kBohrWavenumberPerGauss * cfg.gB[i][j]) * SB[j];
            moment_[i] += cfg.gB[i][j] * SB[j];
        }
    }
}

Eigen::Vector3d electron_axis(const Config &config, bool on_spin_b, const Vector3 &n) {
    Eigen::Vector3d u;
    for (int j = 0; j < 3; ++j) {
        u[j] = 0;
        for (int i = 0; i < 3; ++i) u[j] += on_spin_b ? n[i] * config.gB[i][j] : (i == j ? n[i] * config.gA[i] : 0.0);
    }
    return u;
}

double nuclear_frequency(double g_n, double hv, double g) {
    return g > 0 ? g_n * kNuclearWavenumberPerGauss * hv / (g * kBohrWavenumberPerGauss) : 0.0;
}

std::array<Eigen::Vector3d, 2> SpinSystem::local_fields(const Vector3 &n) const {
    std::array<Eigen::Vector3d, 2> fields{Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero()};
    const double hv = config_.mw_GHz * kGHzToWavenumber;
    for (const Coupled &c : coupled_) {
        // The electron's quantisation axis: along its Zeeman field g.n.
        const Eigen::Vector3d u = electron_axis(config_, c.spin_b, n);
        const Eigen::Vector3d Au = c.A * u;
        const double length = Au.norm();
        if (!c.resolved && !(length > 0)) continue;
        const Eigen::Vector3d uh = u.normalized();
        // The first-order field m A k, k = A u / |A u|: along u its
        // hyperfine energy m |A u|.  Resolved: along u the nuclear energies
        // of the two manifolds, m |h_up| + m' |h_down|, and normal to it
        // A times the mean of the nuclear spins m k_up and m' k_down.
        Eigen::Vector3d field, k;
        double mm;  // m^2, or m m' resolved: in the flip-flop shift below
        if (c.resolved) {
            const Manifolds M = manifolds(c.A, uh, Eigen::Vector3d(n[0], n[1], n[2]),
                                          nuclear_frequency(c.g_n, hv, u.norm()));
            const Eigen::Vector3d mean = 0.5 * (c.A * (c.m * M.up + c.m_lower * M.down));
            field = (c.m * M.split_up + c.m_lower * M.split_down) * uh + (mean - mean.dot(uh) * uh);
            k = M.up + M.down;
            k = k.norm() > 0 ? Eigen::Vector3d(k.normalized()) : M.up;
            mm = c.m * c.m_lower;
        } else {
            field = c.m * (c.A * Au) / length;
            k = Au / length;
            mm = c.m * c.m;
        }
        // Second order: with e1, e2 normal to u, v_a = A e_a, and k the
        // nuclear axis, the transition moves up by
        //   [2 ((v1.k)^2 + (v2.k)^2) m^2 + (|v1 x k|^2 + |v2 x k|^2)(I(I+1) - m^2)] / 4 h nu.
        // The first part is the local field's own component normal to u
        // (m A k has (v1.k, v2.k) m there), which the pair's Hamiltonian
        // already turns into that shift; the second, from the nuclear
        // spin's flip-flop with the electron, is added along u.
        const Eigen::Vector3d e1 = uh.unitOrthogonal(), e2 = uh.cross(e1);
        const Eigen::Vector3d v1 = c.A * e1, v2 = c.A * e2;
        const double along = std::pow(v1.dot(k), 2) + std::pow(v2.dot(k), 2);
        const double across = v1.squaredNorm() + v2.squaredNorm() - along;
        field += (across * (c.I * (c.I + 1) - mm) / (4 * hv)) * uh;
        fields[c.spin_b ? 1 : 0] += field;
    }
    return fields;
}

double SpinSystem::share(const Vector3 &n) const {
    if (!resolved_) return 1.0;
    const double hv = config_.mw_GHz * kGHzToWavenumber;
    double share = 1;
    for (const Coupled &c : coupled_) {
        if (!c.resolved) continue;
        const Eigen::Vector3d u = electron_axis(config_, c.spin_b, n);
        const Manifolds M = manifolds(c.A, u.normalized(), Eigen::Vector3d(n[0], n[1], n[2]),
                                      nuclear_frequency(c.g_n, hv, u.norm()));
        share *= manifold_share(c.I, c.m, c.m_lower, M);
    }
    return share;
}

Matrix4 SpinSystem::hyperfine(const Vector3 &n) const { return local_field_operator(local_fields(n)); }

Matrix4 local_field_operator(const std::array<Eigen::Vector3d, 2> &fields) {
    Matrix4 h = Matrix4::Zero();
    for (int j = 0; j < 3; ++j) h += fields[0][j] * spin_A()[j] + fields[1][j] * spin_B()[j];
    return h;
}

OrientedHamiltonian::OrientedHamiltonian(const SpinSystem &system, const Vector3 &n)
    : system_(&system), n_(n), slope_(system.zeeman_per_gauss(n)), field_free_(system.field_free()) {
    for (Matrix4 &g : field_free_gradient_) g.setZero();
    if (!system.has_nuclei()) return;
    field_free_ += system.hyperfine(n);
    // Central differences of the local fields: they are smooth in n, and
    // the operator is linear in them.
    const double h = 1e-6;
    for (int i = 0; i < 3; ++i) {
        Vector3 up = n, down = n;
        up[i] += h;
        down[i] -= h;
        const std::array<Eigen::Vector3d, 2> a = system.local_fields(up), b = system.local_fields(down);
        field_free_gradient_[i] = local_field_operator({(a[0] - b[0]) / (2 * h), (a[1] - b[1]) / (2 * h)});
    }
}

Matrix4 SpinSystem::zeeman_per_gauss(const Vector3 &n) const {
    // Spin A through the library, at one gauss along n: the field handed
    // to it is scaled so that its Zeeman energy is today's muB/hc times g B.
    double re[16], im[16];
    const double field[3] = {n[0] * kLibraryFieldScale, n[1] * kLibraryFieldScale, n[2] * kLibraryFieldScale};
    fieldmat(config_.gA.data(), field, re, im);
    Matrix4 z = from_split(re, im);
    for (int i = 0; i < 3; ++i) z += n[i] * spinB_zeeman_[i];
    return z;
}

}  // namespace pairspec
