#include "lines/electron_nuclear.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "config/constants.h"
#include "config/geometry.h"
#include "lines/electron_nuclear_lines.h"
#include "lines/gap_roots.h"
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
    for (MatrixXcd &z : nuclear_zeeman_nuclei_) z = MatrixXcd::Zero(nuclear_dimension_, nuclear_dimension_);
    const MatrixXcd one4 = MatrixXcd::Identity(4, 4);
    for (std::size_t k = 0; k < marked.size(); ++k) {
        const auto &S = marked[k].on_b ? spin_B() : spin_A();
        for (int j = 0; j < 3; ++j) {
            const MatrixXcd Ij = nuclear_op(k, j);
            for (int i = 0; i < 3; ++i)
                if (marked[k].A(i, j) != 0) hyperfine_ += marked[k].A(i, j) * kron(MatrixXcd(S[i]), Ij);
            nuclear_zeeman_[j] -= (marked[k].g_n * kNuclearWavenumberPerGauss) * kron(one4, Ij);
            nuclear_zeeman_nuclei_[j] -= (marked[k].g_n * kNuclearWavenumberPerGauss) * Ij;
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

// The lines of one direction: every gap's roots (gap_roots.h), each made
// into its line at once from the refinement's last solve
// (electron_nuclear_lines.h), sorted by their levels and ranked.
class ElectronNuclearSource : public LineSource, private GapRoots::Sink {
public:
    ElectronNuclearSource(const ElectronNuclearModel &model, double min_G, double max_G)
        : model_(model), roots_(model.config().mw_GHz * kGHzToWavenumber, min_G, max_G),
          lines_(model, model.config().mw_GHz * kGHzToWavenumber) {}

    Node evaluate(double theta, double phi, Diagnostics &diag, const std::vector<int> *parts,
                  const std::vector<const Node *> *near) override;
    void set_threshold(double weight) override { threshold_ = weight; }
    void drop_weak(Node &node) const override {
        (void)node;
    }

private:
    bool negligible(const Eigen::MatrixXcd &vectors) const override {
        return kNegligible > 0 && lines_.intensity(vectors, 0, 1) < kNegligible;
    }
    void root(int lower, int upper, double B) override;
    static void rank(Node &node) {
        for (std::size_t k = 0; k < node.lines.size(); ++k)
            node.lines[k].rank = k > 0 && node.lines[k].lower == node.lines[k - 1].lower &&
                                         node.lines[k].upper == node.lines[k - 1].upper
                                     ? node.lines[k - 1].rank + 1 : 0;
    }

    const ElectronNuclearModel &model_;
    GapRoots roots_;
    ElectronNuclearLines lines_;
    double threshold_ = 0;
    // The direction being evaluated: its node, the roots found.
    Node *node_ = nullptr;
    std::size_t found_ = 0;
    // Intensities (g^2/8 for an allowed line in the perpendicular mode)
    // below this are left out: 1e-6 of an allowed line, far below the
    // powder average's own threshold of 1e-5 of the strongest weight.
    static constexpr double kNegligible = 0;
};

void ElectronNuclearSource::root(int lower, int upper, double B) {
    ++found_;
    if (static_cast<int>(found_) > ElectronNuclearModel::kCapacity) {
        node_->truncated = true;
        return;
    }
    node_->lines.push_back(lines_.line(roots_, lower, upper, B));
}

Node ElectronNuclearSource::evaluate(double theta, double phi, Diagnostics &diag, const std::vector<int> *parts,
                                     const std::vector<const Node *> *) {
    // One part (0); every direction searched in full.
    Node node;
    node.theta = theta;
    node.phi = phi;
    if (parts && std::find(parts->begin(), parts->end(), 0) == parts->end()) return node;
    const Vector3 n = direction(theta, phi);
    lines_.set_direction(n);
    const OrientedHamiltonian H(model_.pair(), n);
    lines_.set_gradients(H);
    MatrixXcd Z = model_.electron(H.slope());
    for (int j = 0; j < 3; ++j) Z += n[j] * model_.nuclear_zeeman(j);
    roots_.set(model_.electron(H.field_free()) + model_.hyperfine(), std::move(Z));
    node_ = &node;
    found_ = 0;
    roots_.find(*this);
    node_ = nullptr;
    diag.orientations += 1;
    diag.transitions += std::min<std::size_t>(found_, ElectronNuclearModel::kCapacity);
    if (node.truncated) diag.truncated_directions += 1;
    std::sort(node.lines.begin(), node.lines.end(), [](const Line &a, const Line &b) {
        if (a.lower != b.lower) return a.lower < b.lower;
        if (a.upper != b.upper) return a.upper < b.upper;
        return a.B < b.B;
    });
    rank(node);
    return node;
}

}  // namespace

std::unique_ptr<LineSource> ElectronNuclearModel::source(double min_G, double max_G) const {
    return std::make_unique<ElectronNuclearSource>(*this, min_G, max_G);
}

}  // namespace pairspec
