#include "electron_nuclear.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "constants.h"
#include "geometry.h"
#include "line_evaluator.h"

namespace pairspec {

namespace {

using Eigen::MatrixXcd;

// I_x, I_y, I_z of spin I over m = I, I-1, ..., -I.
std::array<MatrixXcd, 3> nuclear_spin(double I) {
    const int n = static_cast<int>(std::lround(2 * I + 1));
    std::array<MatrixXcd, 3> out;
    for (MatrixXcd &m : out) m = MatrixXcd::Zero(n, n);
    for (int a = 0; a < n; ++a) {
        const double m = I - a;
        out[2](a, a) = m;
        if (a + 1 < n) {  // <m|I+|m-1> = sqrt(I(I+1) - m(m-1))
            const double c = 0.5 * std::sqrt(I * (I + 1) - m * (m - 1));
            out[0](a, a + 1) = out[0](a + 1, a) = c;
            out[1](a, a + 1) = std::complex<double>(0, -c);
            out[1](a + 1, a) = std::complex<double>(0, c);
        }
    }
    return out;
}

MatrixXcd kron(const MatrixXcd &a, const MatrixXcd &b) {
    MatrixXcd out(a.rows() * b.rows(), a.cols() * b.cols());
    for (int i = 0; i < a.rows(); ++i)
        for (int j = 0; j < a.cols(); ++j) out.block(i * b.rows(), j * b.cols(), b.rows(), b.cols()) = a(i, j) * b;
    return out;
}

// The hyperfine tensor in its electron's g-frame: R diag(A) R^T with R
// = Rz(alpha) Ry(beta) Rz(gamma), cm^-1.
Eigen::Matrix3d tensor(const Nucleus &n) {
    const double k = kPi / 180;
    const Eigen::Matrix3d R = (Eigen::AngleAxisd(n.euler_deg[0] * k, Eigen::Vector3d::UnitZ()) *
                               Eigen::AngleAxisd(n.euler_deg[1] * k, Eigen::Vector3d::UnitY()) *
                               Eigen::AngleAxisd(n.euler_deg[2] * k, Eigen::Vector3d::UnitZ()))
                                  .toRotationMatrix();
    const Eigen::Vector3d a(n.A_MHz[0], n.A_MHz[1], n.A_MHz[2]);
    return R * (a * kMHzToWavenumber).asDiagonal() * R.transpose();
}

// The marked nuclei in order (spin A's first), each with its spin.
template <class F>
void for_each_nucleus(const Config &c, F f) {
    std::size_t index = 0;
    for (int spin = 0; spin < 2; ++spin)
        for (const Nucleus &n : spin == 0 ? c.nucleiA : c.nucleiB) f(index++, n, spin == 1);
}

}  // namespace

double first_order_error(const Config &c, const Nucleus &nucleus, bool on_spin_b) {
    // Over directions of the field n (a coarse grid of the hemisphere),
    // with the electron quantised along u = g n/|g n| at its resonance
    // field B = h nu/(|g n| muB):
    // - the forbidden lines.  The nucleus sees h_pm = A u/2 pm nu_n n in
    //   the two electron manifolds (nu_n = g_n muN B); the first-order
    //   treatment takes both along A u, so that Delta m_I = 0 is exact.
    //   With the angle eta between h_+ and h_-, the share of each
    //   transition's intensity that goes to Delta m_I = +-1 lines is
    //   1 - <|d^I_mm(eta)|^2>_m ~ eta^2 I(I+1)/3.  The moved intensity
    //   lands near the allowed lines, so the spectrum changes by less:
    //   against the electron-nuclear brute force, by 0.26 (63Cu at 34 GHz)
    //   to 0.68 (14N at 9.5 GHz) of the share; half of it is taken;
    // - the shift of third order that the first order leaves, about
    //   |a3| a2^2 I(I+1)/(h nu)^2 for principal values |a1| <= |a2| <=
    //   |a3|, as a fraction of the linewidth: a line moved by delta changes
    //   its derivative by about 4 delta/FWHM of its peak.
    // The larger of the two, at the worst direction.
    const double hv = c.mw_GHz * kGHzToWavenumber;
    const Eigen::Matrix3d A = tensor(nucleus);
    const double I = nucleus.spin;
    Eigen::Vector3d a(std::fabs(nucleus.A_MHz[0]), std::fabs(nucleus.A_MHz[1]), std::fabs(nucleus.A_MHz[2]));
    std::sort(a.data(), a.data() + 3);
    a *= kMHzToWavenumber;
    const double third = a[2] * a[1] * a[1] * I * (I + 1) / (hv * hv);  // cm^-1
    double worst = 0;
    const int steps = 12;
    for (int ia = 0; ia <= steps; ++ia)
        for (int ib = 0; ib <= 2 * steps; ++ib) {
            const double theta = 0.5 * kPi * ia / steps, phi = kPi * ib / steps;
            const Vector3 n3 = direction(theta, phi);
            const Eigen::Vector3d n(n3[0], n3[1], n3[2]);
            Eigen::Vector3d gn;
            for (int j = 0; j < 3; ++j) {
                gn[j] = 0;
                for (int i = 0; i < 3; ++i) gn[j] += on_spin_b ? n[i] * c.gB[i][j] : (i == j ? n[i] * c.gA[i] : 0.0);
            }
            const double g = gn.norm();
            if (!(g > 0)) continue;
            const Eigen::Vector3d u = gn / g;
            const double B = hv / (g * kBohrWavenumberPerGauss);
            const double nu_n = nucleus.g_n * kNuclearWavenumberPerGauss * B;
            const Eigen::Vector3d Au = A * u;
            const Eigen::Vector3d hp = 0.5 * Au + nu_n * n, hm = 0.5 * Au - nu_n * n;
            double eta = 0;
            if (hp.norm() > 0 && hm.norm() > 0)
                eta = std::acos(std::clamp(hp.dot(hm) / (hp.norm() * hm.norm()), -1.0, 1.0));
            const double forbidden = 0.5 * std::min(1.0, eta * eta * I * (I + 1) / 3);
            const double shift = 4 * (third / (g * kBohrWavenumberPerGauss)) / (10 * c.line_fwhm_mT());
            worst = std::max({worst, forbidden, shift});
        }
    return worst;
}

namespace {

// Whether a nucleus can be taken exactly at all: not one of a single m_I
// (m_I-dependent widths), on spin B only with a diagonal gB, and never
// with strain (whose widths are those of the pair's own problem, strain.h).
bool exact_possible(const Config &c, const Nucleus &n, bool on_b) {
    return !n.fixed && (!on_b || c.gB_is_diagonal()) && !c.has_strain();
}

}  // namespace

std::vector<bool> exact_nuclei(const Config &c) {
    // Automatically: the one nucleus whose first-order error is largest,
    // if over 0.5%.  One only, because the cost grows as the cube of the
    // dimension (48 levels for 63Cu with 14N cost some 30 times the 16 of
    // 63Cu alone); "exact" takes every nucleus that can be.
    std::vector<bool> exact;
    std::vector<double> error;
    for_each_nucleus(c, [&](std::size_t, const Nucleus &n, bool on_b) {
        const bool possible = exact_possible(c, n, on_b) && c.hyperfine != Hyperfine::first_order;
        exact.push_back(possible && c.hyperfine == Hyperfine::exact);
        error.push_back(possible && c.hyperfine == Hyperfine::automatic ? first_order_error(c, n, on_b) : 0.0);
    });
    if (c.hyperfine == Hyperfine::automatic && !error.empty()) {
        const std::size_t worst = std::max_element(error.begin(), error.end()) - error.begin();
        if (error[worst] > 0.005) exact[worst] = true;
    }
    // At most kMaxExactLevels levels: nuclei beyond stay first order.
    int levels = 4;
    for_each_nucleus(c, [&](std::size_t k, const Nucleus &n, bool) {
        if (!exact[k]) return;
        const int states = static_cast<int>(std::lround(2 * n.spin + 1));
        if (levels * states > kMaxExactLevels) exact[k] = false;
        else levels *= states;
    });
    return exact;
}

FirstOrderMiss largest_first_order_miss(const Config &c) {
    FirstOrderMiss out;
    if (c.hyperfine != Hyperfine::automatic) return out;
    const std::vector<bool> exact = exact_nuclei(c);
    for_each_nucleus(c, [&](std::size_t k, const Nucleus &n, bool on_b) {
        if (exact[k] || !exact_possible(c, n, on_b)) return;
        const double e = first_order_error(c, n, on_b);
        if (e > 0.005 && e > out.error) out = {k, on_b, e};
    });
    return out;
}

Config without_nuclei(const Config &c, const std::vector<bool> &exact) {
    Config out = c;
    out.nucleiA.clear();
    out.nucleiB.clear();
    for_each_nucleus(c, [&](std::size_t k, const Nucleus &n, bool on_b) {
        if (k < exact.size() && exact[k]) return;
        (on_b ? out.nucleiB : out.nucleiA).push_back(n);
    });
    return out;
}

int exact_states(const Config &c, const std::vector<bool> &exact) {
    int count = 1;
    for_each_nucleus(c, [&](std::size_t k, const Nucleus &n, bool) {
        if (k < exact.size() && exact[k]) count *= static_cast<int>(std::lround(2 * n.spin + 1));
    });
    return count;
}

ElectronNuclearModel::ElectronNuclearModel(const Config &c, const std::vector<bool> &exact, const NuclearState &state)
    : config_(c), pair_(without_nuclei(c, exact), state) {
    // The nuclei's spaces, electron pair the slowest index, then the marked
    // nuclei in order.
    struct Marked {
        std::array<MatrixXcd, 3> I;
        Eigen::Matrix3d A;
        double g_n;
        bool on_b;
    };
    std::vector<Marked> marked;
    for_each_nucleus(c, [&](std::size_t k, const Nucleus &n, bool on_b) {
        if (k < exact.size() && exact[k]) marked.push_back({nuclear_spin(n.spin), tensor(n), n.g_n, on_b});
    });
    nuclear_dimension_ = 1;
    for (const Marked &m : marked) nuclear_dimension_ *= static_cast<int>(m.I[0].rows());
    dimension_ = 4 * nuclear_dimension_;
    auto nuclear_op = [&](std::size_t k, int j) {
        MatrixXcd out = MatrixXcd::Identity(1, 1);
        for (std::size_t q = 0; q < marked.size(); ++q)
            out = kron(out, q == k ? marked[q].I[j] : MatrixXcd::Identity(marked[q].I[j].rows(), marked[q].I[j].rows()));
        return out;
    };
    hyperfine_ = MatrixXcd::Zero(dimension_, dimension_);
    for (MatrixXcd &z : nuclear_zeeman_) z = MatrixXcd::Zero(dimension_, dimension_);
    const MatrixXcd one4 = MatrixXcd::Identity(4, 4);
    for (std::size_t k = 0; k < marked.size(); ++k) {
        const auto &S = marked[k].on_b ? spin_B() : spin_A();
        for (int j = 0; j < 3; ++j) {
            const MatrixXcd Ij = nuclear_op(k, j);
            for (int i = 0; i < 3; ++i)
                if (marked[k].A(i, j) != 0) hyperfine_ += marked[k].A(i, j) * kron(MatrixXcd(S[i]), Ij);
            nuclear_zeeman_[j] -= (marked[k].g_n * kNuclearWavenumberPerGauss) * kron(one4, Ij);
        }
    }
    const Config &p = pair_.config();
    for (int i = 0; i < 3; ++i) {
        moment_[i] = electron(pair_.moment()[i]);
        moment_A_[i] = electron(p.gA[i] * spin_A()[i]);
        moment_B_[i] = electron(p.gB[i][i] * spin_B()[i]);
    }
}

MatrixXcd ElectronNuclearModel::electron(const Matrix4 &E) const {
    return kron(MatrixXcd(E), MatrixXcd::Identity(nuclear_dimension_, nuclear_dimension_));
}

namespace {

using Solver = Eigen::SelfAdjointEigenSolver<MatrixXcd>;

class ElectronNuclearSource : public LineSource {
public:
    ElectronNuclearSource(const ElectronNuclearModel &model, double min_G, double max_G)
        : model_(model), hv_(model.config().mw_GHz * kGHzToWavenumber), min_G_(min_G), max_G_(max_G) {
        for (int i = 0; i < 3; ++i) {
            Vector3 e{0, 0, 0};
            e[i] = 1;
            axis_[i] = model.electron(model.pair().zeeman_per_gauss(e)) + model.nuclear_zeeman(i);
        }
        energies_.resize(kSearchCells + 1);
    }

    Node evaluate(double theta, double phi, Diagnostics &diag, const std::vector<int> *parts,
                  const std::vector<const Node *> *near) override;
    void set_threshold(double weight) override { threshold_ = weight; }
    void drop_weak(Node &node) const override {
        (void)node;
    }

private:
    static void rank(Node &node) {
        for (std::size_t k = 0; k < node.lines.size(); ++k)
            node.lines[k].rank = k > 0 && node.lines[k].lower == node.lines[k - 1].lower &&
                                         node.lines[k].upper == node.lines[k - 1].upper
                                     ? node.lines[k - 1].rank + 1 : 0;
    }
    // The gap E_j - E_i and its slope at B (the two levels' slopes only).
    void gap_at(int i, int j, double B, double &gap, double &slope) {
        solver_.compute(F_ + B * Z_);
        const Eigen::VectorXd &E = solver_.eigenvalues();
        const MatrixXcd &V = solver_.eigenvectors();
        gap = E[j] - E[i];
        slope = (V.col(j).adjoint() * Z_ * V.col(j))(0, 0).real() - (V.col(i).adjoint() * Z_ * V.col(i))(0, 0).real();
    }
    bool refine(int i, int j, double a, double fa, double b, double fb, double &root);
    // The line (i, j) at B from the solver's present eigenvectors.
    Line line_here(int i, int j, double B, const OrientedHamiltonian &H) const;
    bool dip(int i, int j, double a, double sa, double fa, double b, double &at, double &fat);
    double population_factor(const Eigen::VectorXd &energy, int lower, int upper) const;
    double intensity(const Vector3 &n, const MatrixXcd &V, int l, int u) const;

    const ElectronNuclearModel &model_;
    double hv_, min_G_, max_G_;
    double threshold_ = 0;
    std::array<MatrixXcd, 3> axis_;
    MatrixXcd F_, Z_;
    Solver solver_;
    std::vector<Eigen::VectorXd> energies_;
    double max_gap_slope_ = 0;  // a bound on |d(gap)/dB| of any two levels
    Vector3 last_n_{0, 0, 1};   // the direction being evaluated
    // Intensities (g^2/8 for an allowed line in the perpendicular mode)
    // below this are left out: 1e-6 of an allowed line, far below the
    // powder average's own threshold of 1e-5 of the strongest weight.
    static constexpr double kNegligible = 0;
};

bool ElectronNuclearSource::refine(int i, int j, double a, double fa, double b, double fb, double &root) {
    // Newton steps on the exact slope from the secant's root, kept inside
    // the shrinking bracket; bisection when a step would leave it.  A
    // transition whose intensity near the root is below kNegligible (the
    // most forbidden of the nuclear lines) is given up at the first step.
    // The solver is left at the last field solved, within 1e-6 of the root
    // (relative), whose eigenvectors serve for the line.
    double x = fb != fa ? a - fa * (b - a) / (fb - fa) : 0.5 * (a + b);
    if (!(x > a && x < b)) x = 0.5 * (a + b);
    for (int iter = 0; iter < 60; ++iter) {
        double gap, s;
        gap_at(i, j, x, gap, s);
        if (iter == 0 && intensity(last_n_, solver_.eigenvectors(), i, j) < kNegligible) return false;
        const double f = gap - hv_;
        root = x;
        if (f == 0.0) return true;
        if ((f < 0) == (fa < 0)) a = x, fa = f; else b = x;
        double next = s != 0.0 ? x - f / s : 0.5 * (a + b);
        if (!(next > a && next < b)) next = 0.5 * (a + b);
        // A Newton step under 1e-6 of the field leaves the root within
        // about its square (the gap's curvature over its slope is of the
        // order of the field itself): the vectors of this solve serve.
        if (std::fabs(next - x) <= 1e-6 * std::max(1.0, std::fabs(x)) || b - a <= 1e-9 * std::max(1.0, std::fabs(x))) {
            root = next;
            return true;
        }
        x = next;
    }
    return true;
}

bool ElectronNuclearSource::dip(int i, int j, double a, double sa, double fa, double b, double &at, double &fat) {
    for (int iter = 0; iter < 40 && b - a > 1e-9 * std::max(1.0, b); ++iter) {
        const double m = 0.5 * (a + b);
        double gap, s;
        gap_at(i, j, m, gap, s);
        const double f = gap - hv_;
        if ((f < 0) != (fa < 0)) {
            at = m, fat = f;
            return true;
        }
        if ((s < 0) == (sa < 0)) a = m, sa = s; else b = m;
        if (std::fabs(f) > max_gap_slope_ * (b - a)) return false;
    }
    return false;
}

double ElectronNuclearSource::population_factor(const Eigen::VectorXd &energy, int lower, int upper) const {
    // Relative to the high-temperature limit h nu / (N kT) of N levels.
    const double T = model_.config().temperature_K;
    if (!(T > 0)) return 1.0;
    const double kT = kBoltzmannWavenumberPerKelvin * T;
    const int N = static_cast<int>(energy.size());
    double z = 0;
    for (int k = 0; k < N; ++k) z += std::exp(-(energy[k] - energy[0]) / kT);
    const double difference = (std::exp(-(energy[lower] - energy[0]) / kT) -
                               std::exp(-(energy[upper] - energy[0]) / kT)) / z;
    return difference * N * kT / hv_;
}

double ElectronNuclearSource::intensity(const Vector3 &n, const MatrixXcd &V, int l, int u) const {
    // As for the pair (intensity.h): the oscillating field averaged over the
    // plane normal to n, or along n; per spin the sum of each spin's own.
    const bool perpendicular = model_.config().mode == Mode::perpendicular;
    auto of = [&](const std::array<const MatrixXcd *, 3> &mu) {
        std::complex<double> M[3], along(0, 0);
        double total = 0;
        for (int i = 0; i < 3; ++i) {
            M[i] = (V.col(l).adjoint() * (*mu[i]) * V.col(u))(0, 0);
            along += n[i] * M[i];
            total += std::norm(M[i]);
        }
        const double parallel = std::norm(along);
        return perpendicular ? std::fabs(0.5 * (total - parallel)) : parallel;
    };
    if (model_.pair().config().intensity == Intensity::per_spin)
        return of({&model_.moment_A(0), &model_.moment_A(1), &model_.moment_A(2)}) +
               of({&model_.moment_B(0), &model_.moment_B(1), &model_.moment_B(2)});
    return of({&model_.moment(0), &model_.moment(1), &model_.moment(2)});
}

Node ElectronNuclearSource::evaluate(double theta, double phi, Diagnostics &diag, const std::vector<int> *parts,
                                     const std::vector<const Node *> *) {
    // One part (0); every direction searched in full.
    Node node;
    node.theta = theta;
    node.phi = phi;
    if (parts && std::find(parts->begin(), parts->end(), 0) == parts->end()) return node;
    const Vector3 n = direction(theta, phi);
    last_n_ = n;
    const OrientedHamiltonian H(model_.pair(), n);
    F_ = model_.electron(H.field_free()) + model_.hyperfine();
    Z_ = model_.electron(H.slope());
    for (int j = 0; j < 3; ++j) Z_ += n[j] * model_.nuclear_zeeman(j);
    const int N = model_.dimension();
    // |dE/dB| <= ||Z|| <= its largest absolute row sum, for every level.
    max_gap_slope_ = 2 * Z_.cwiseAbs().rowwise().sum().maxCoeff();

    // Every gap bracketed on the grid, as for the pair (resonances.h).
    const int cells = kSearchCells;
    const double step = (max_G_ - min_G_) / cells;
    for (int k = 0; k <= cells; ++k) {
        solver_.compute(F_ + (min_G_ + k * step) * Z_, Eigen::EigenvaluesOnly);
        energies_[k] = solver_.eigenvalues();
    }
    // Each root's line is made at once from the refinement's last solve.
    std::size_t found = 0;
    auto add = [&](int i, int j, double B) {
        ++found;
        if (static_cast<int>(found) > ElectronNuclearModel::kCapacity) {
            node.truncated = true;
            return;
        }
        const Line line = line_here(i, j, B, H);
        node.lines.push_back(line);
    };
    auto f = [&](int k, int i, int j) { return energies_[k][j] - energies_[k][i] - hv_; };
    double root;
    for (int i = 0; i < N; ++i)
        for (int j = i + 1; j < N; ++j)
            for (int k = 0; k < cells; ++k) {
                const double a = min_G_ + k * step, b = a + step;
                const double fa = f(k, i, j), fb = f(k + 1, i, j);
                if (fa == 0.0) {
                    double gap, s;
                    gap_at(i, j, a, gap, s);
                    add(i, j, a);
                } else if ((fa < 0) != (fb < 0)) {
                    if ((fb != 0.0 || k == cells - 1) && refine(i, j, a, fa, b, fb, root)) add(i, j, root);
                } else if (k > 0 && (fa < 0) == (f(k - 1, i, j) < 0)) {
                    // The gap turns at node k: an extremum beside it may dip
                    // through h nu and back.
                    const double left = fa - f(k - 1, i, j), right = fb - fa;
                    if ((left < 0) == (right < 0)) continue;
                    const bool towards = fa > 0 ? (left < 0) : (left > 0);
                    if (!towards) continue;
                    // Out of reach where the gap, changing by at most the
                    // largest slope over the two cells, cannot meet h nu.
                    const double lo = a - step, hi = b;
                    if (std::min({std::fabs(f(k - 1, i, j)), std::fabs(fa), std::fabs(fb)}) > max_gap_slope_ * step) continue;
                    double gap, s, m, fm;
                    gap_at(i, j, lo, gap, s);
                    if (dip(i, j, lo, s, f(k - 1, i, j), hi, m, fm)) {
                        if (refine(i, j, lo, f(k - 1, i, j), m, fm, root)) add(i, j, root);
                        if (refine(i, j, m, fm, hi, fb, root)) add(i, j, root);
                    }
                }
            }
    diag.orientations += 1;
    diag.transitions += std::min<std::size_t>(found, ElectronNuclearModel::kCapacity);
    if (node.truncated) diag.truncated_directions += 1;
    std::sort(node.lines.begin(), node.lines.end(), [](const Line &a, const Line &b) {
        if (a.lower != b.lower) return a.lower < b.lower;
        if (a.upper != b.upper) return a.upper < b.upper;
        return a.B < b.B;
    });
    rank(node);
    return node;
}

Line ElectronNuclearSource::line_here(int l, int u, double B, const OrientedHamiltonian &H) const {
    const Eigen::VectorXd &E = solver_.eigenvalues();
    const MatrixXcd &V = solver_.eigenvectors();
    auto expectation = [&](const MatrixXcd &M, int k) { return (V.col(k).adjoint() * M * V.col(k))(0, 0).real(); };
    const double dgap_dB = expectation(Z_, u) - expectation(Z_, l);
    const double slope = std::max(std::fabs(dgap_dB), 1e-3 * kBohrWavenumberPerGauss);
    const double I = intensity(last_n_, V, l, u);
    Line line{B, I / (slope / kBohrWavenumberPerGauss) * population_factor(E, l, u), {0, 0, 0}, l, u, 0};
    // dB/dn_i = -(d gap/dn_i)/(d gap/dB): the Zeeman terms (electrons' and
    // nuclei's) along axis i, and the small nuclei's local fields.
    const double denominator = std::fabs(dgap_dB) < 1e-3 * kBohrWavenumberPerGauss ? 0.0 : dgap_dB;
    for (int i = 0; i < 3; ++i) {
        double dgap_dn = B * (expectation(axis_[i], u) - expectation(axis_[i], l));
        if (model_.pair().has_nuclei()) {
            const MatrixXcd G = model_.electron(H.field_free_gradient(i));
            dgap_dn += expectation(G, u) - expectation(G, l);
        }
        line.dB_dn[i] = denominator != 0.0 ? -dgap_dn / denominator : 0.0;
    }
    return line;
}

}  // namespace

std::unique_ptr<LineSource> ElectronNuclearModel::source(double min_G, double max_G) const {
    return std::make_unique<ElectronNuclearSource>(*this, min_G, max_G);
}

}  // namespace pairspec
