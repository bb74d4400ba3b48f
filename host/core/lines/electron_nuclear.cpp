#include "lines/electron_nuclear.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "config/constants.h"
#include "config/geometry.h"
#include "lines/line_evaluator.h"
#include "lines/nuclear_treatment.h"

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

}  // namespace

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
        if (k < exact.size() && exact[k]) marked.push_back({nuclear_spin(n.spin), hyperfine_tensor(n), n.g_n, on_b});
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
    double share_ = 1;          // the small nuclei's configuration's share there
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
    share_ = model_.pair().share(n);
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
    const double weight = I / (slope / kBohrWavenumberPerGauss) * population_factor(E, l, u);
    Line line{B, share_ * weight, {0, 0, 0}, l, u, 0};
    line.unshared_weight = weight;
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
