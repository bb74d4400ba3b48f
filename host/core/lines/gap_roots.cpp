#include "lines/gap_roots.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "lines/line_evaluator.h"

namespace pairspec {

using Eigen::MatrixXcd;

namespace {
// The search grid's cells: half the pair's.  Each gap of the
// electron-nuclear problem is nearly linear in the field between its
// anticrossings, so that the secant's root over a wider cell is still
// within a Newton step or two of the root, while each cell saves an
// eigenvalue solve of the whole problem at every direction
// (examples/cu-nitroxide.json: the same 833,472 lines, 9% less time, the
// spectrum moved by 1e-7 of its largest value; 8 cells gain nothing more,
// the Newton steps taking what the grid saves).
constexpr int kCells = kSearchCells / 2;
// The nodes through which the partition sum is interpolated (degree 7).
constexpr int kPoints = 8;
static_assert(kPoints <= kCells + 1);
}

GapRoots::GapRoots(double hv, double min_G, double max_G)
    : hv_(hv), min_G_(min_G), step_((max_G - min_G) / kCells) {
    energies_.resize(kCells + 1);
}

void GapRoots::set(MatrixXcd field_free, MatrixXcd slope) {
    F_ = std::move(field_free);
    Z_ = std::move(slope);
    // |dE/dB| <= ||Z|| <= its largest absolute row sum, for every level.
    max_gap_slope_ = 2 * Z_.cwiseAbs().rowwise().sum().maxCoeff();
    trace_F_ = F_.trace().real();
    trace_Z_ = Z_.trace().real();
    node_kT_ = std::numeric_limits<double>::quiet_NaN();
}

double GapRoots::reference(double B) const { return (trace_F_ + B * trace_Z_) / static_cast<double>(F_.rows()); }

void GapRoots::node_partition(double kT) {
    // z(B) = tr exp(-(H(B) - c(B))/kT) is an entire function of B whose
    // m-th derivative is at most (||Z - c'||/kT)^m z (Duhamel's expansion and
    // Hoelder's inequality), through level crossings and anticrossings alike.
    // A polynomial through the kPoints nodes nearest B is then off by at
    // most (W ||Z - c'|| / kT)^kPoints / kPoints! of z over their span W;
    // where that bound is over 1e-17 the lines take the reduced matrix's
    // traces instead.  The interpolation's own rounding is at most its
    // Lebesgue constant (about 11 for 8 equispaced nodes) times the nodes'.
    node_kT_ = kT;
    const int N = static_cast<int>(F_.rows());
    const double slope = trace_Z_ / N;
    double norm = 0;  // ||Z - c'|| <= its largest absolute row sum
    for (int r = 0; r < N; ++r) {
        double row = 0;
        for (int col = 0; col < N; ++col) row += std::abs(r == col ? Z_(r, col) - slope : Z_(r, col));
        norm = std::max(norm, row);
    }
    const double x = (kPoints - 1) * step_ * norm / kT;
    double bound = std::exp(x);
    for (int m = 1; m <= kPoints; ++m) bound *= x / m;
    interpolate_z_ = bound <= 1e-17;
    node_z_.resize(energies_.size());
    for (std::size_t k = 0; k < energies_.size(); ++k) {
        const double c = reference(min_G_ + static_cast<double>(k) * step_);
        double z = 0;
        for (Eigen::Index l = 0; l < energies_[k].size(); ++l) z += std::exp(-(energies_[k][l] - c) / kT);
        node_z_[k] = z;
    }
}

void GapRoots::degenerate_groups(int i, int j) {
    // Levels equal to rounding (a symmetry of the problem, e.g. two like
    // spins with like nuclei exchanged) have no vectors of their own: the
    // solve returns any basis of their space, and another basis at the
    // next field.  Each line between two such spaces is only meaningful
    // summed over both, so the spaces' vectors are kept for it.
    const Eigen::VectorXd &E = solver_.eigenvalues();
    const int N = static_cast<int>(E.size());
    const double tolerance = 1e3 * std::numeric_limits<double>::epsilon() * std::max(std::fabs(E[0]), std::fabs(E[N - 1]));
    auto group = [&](int k, int &first) {
        int a = k, b = k;
        while (a > 0 && E[k] - E[a - 1] <= tolerance) --a;
        while (b + 1 < N && E[b + 1] - E[k] <= tolerance) ++b;
        first = a;
        return b - a + 1;
    };
    int lower_first, upper_first;
    lower_group_ = group(i, lower_first);
    upper_group_ = group(j, upper_first);
    if (lower_group_ == 1 && upper_group_ == 1) return;
    group_vectors_.resize(N, lower_group_ + upper_group_);
    group_vectors_.leftCols(lower_group_) = solver_.eigenvectors().middleCols(lower_first, lower_group_);
    group_vectors_.rightCols(upper_group_) = solver_.eigenvectors().middleCols(upper_first, upper_group_);
}

void GapRoots::gap_at(int i, int j, double B, double &gap, double &slope) {
    // The two levels alone from the reduced matrix (tridiagonal_levels.h),
    // each from its value guessed along the grid's cell (the levels are
    // nearly linear in B across it); where either is not shown to be its
    // level, all the levels by QL steps and its vectors by inverse
    // iteration, or the full solve where they lie too near a neighbour.
    const int N = static_cast<int>(F_.rows());
    last_B_ = B;
    H_ = F_ + B * Z_;
    levels_.reduce(H_);
    const int k = std::clamp(static_cast<int>(std::floor((B - min_G_) / step_)), 0, kCells - 1);
    const double t = (B - (min_G_ + k * step_)) / step_;
    auto guess = [&](int l) { return (1 - t) * energies_[k][l] + t * energies_[k + 1][l]; };
    vectors_.resize(N, 2);
    energies_at_ = nullptr;
    lower_group_ = upper_group_ = 1;
    bool found = levels_.level(i, guess(i), lower_energy_, y_);
    if (found) levels_.carry_back(y_, vectors_, 0);
    found = found && levels_.level(j, guess(j), upper_energy_, y_);
    if (found) {
        levels_.carry_back(y_, vectors_, 1);
    } else {
        levels_.values();
        if (levels_.vectors(i, j, vectors_)) {
            energies_at_ = &levels_.eigenvalues();
        } else {
            solver_.compute(H_);
            energies_at_ = &solver_.eigenvalues();
            vectors_.col(0) = solver_.eigenvectors().col(i);
            vectors_.col(1) = solver_.eigenvectors().col(j);
            degenerate_groups(i, j);
        }
        lower_energy_ = (*energies_at_)[i];
        upper_energy_ = (*energies_at_)[j];
    }
    gap = upper_energy_ - lower_energy_;
    slope = (vectors_.col(1).adjoint() * Z_ * vectors_.col(1))(0, 0).real() -
            (vectors_.col(0).adjoint() * Z_ * vectors_.col(0))(0, 0).real();
}

void GapRoots::partition(double kT, double &c, double &z) {
    // Interpolated along the field from the grid's nodes where that is
    // exact to rounding (node_partition); else from the reduced matrix's
    // traces where they serve, else from all the levels
    // (tridiagonal_levels.h).
    if (!(node_kT_ == kT)) node_partition(kT);
    if (interpolate_z_) {
        c = reference(last_B_);
        // Lagrange's polynomial through the kPoints nodes nearest B.
        const int nodes = static_cast<int>(node_z_.size());
        const double t = (last_B_ - min_G_) / step_;
        const int first = std::clamp(static_cast<int>(std::floor(t)) - (kPoints / 2 - 1), 0, nodes - kPoints);
        z = 0;
        for (int a = first; a < first + kPoints; ++a) {
            double w = 1;
            for (int b = first; b < first + kPoints; ++b)
                if (b != a) w *= (t - b) / static_cast<double>(a - b);
            z += w * node_z_[a];
        }
        return;
    }
    c = levels_.mean_diagonal();
    if (!energies_at_ && levels_.partition(kT, c, z)) return;
    if (!energies_at_) {
        levels_.values();
        energies_at_ = &levels_.eigenvalues();
    }
    z = 0;
    for (Eigen::Index k = 0; k < energies_at_->size(); ++k) z += std::exp(-((*energies_at_)[k] - c) / kT);
}

void GapRoots::find(Sink &sink) {
    const int N = static_cast<int>(F_.rows());
    const int cells = kCells;
    const double step = step_;
    for (int k = 0; k <= cells; ++k) {
        H_ = F_ + (min_G_ + k * step) * Z_;
        levels_.compute(H_);
        energies_[k] = levels_.eigenvalues();
    }
    double root;
    for (int i = 0; i < N; ++i)
        for (int j = i + 1; j < N; ++j)
            for (int k = 0; k < cells; ++k) {
                const double a = min_G_ + k * step, b = a + step;
                const double fa = f(k, i, j), fb = f(k + 1, i, j);
                if (fa == 0.0) {
                    double gap, s;
                    gap_at(i, j, a, gap, s);
                    sink.root(i, j, a);
                } else if ((fa < 0) != (fb < 0)) {
                    if ((fb != 0.0 || k == cells - 1) && refine(sink, i, j, a, fa, b, fb, root)) sink.root(i, j, root);
                } else if (k > 0 && (fa < 0) == (f(k - 1, i, j) < 0)) {
                    turn(sink, i, j, k);
                }
            }
}

void GapRoots::turn(Sink &sink, int i, int j, int k) {
    const double a = min_G_ + k * step_, b = a + step_;
    const double fa = f(k, i, j), fb = f(k + 1, i, j);
    // The gap turns at node k: an extremum beside it may dip through h nu
    // and back.
    const double left = fa - f(k - 1, i, j), right = fb - fa;
    if ((left < 0) == (right < 0)) return;
    const bool towards = fa > 0 ? (left < 0) : (left > 0);
    if (!towards) return;
    // Out of reach where the gap, changing by at most the largest slope
    // over the two cells, cannot meet h nu.
    const double lo = a - step_, hi = b;
    if (std::min({std::fabs(f(k - 1, i, j)), std::fabs(fa), std::fabs(fb)}) > max_gap_slope_ * step_) return;
    double gap, s, m, fm, root;
    gap_at(i, j, lo, gap, s);
    if (dip(i, j, lo, s, f(k - 1, i, j), hi, m, fm)) {
        if (refine(sink, i, j, lo, f(k - 1, i, j), m, fm, root)) sink.root(i, j, root);
        if (refine(sink, i, j, m, fm, hi, fb, root)) sink.root(i, j, root);
    }
}

bool GapRoots::refine(const Sink &sink, int i, int j, double a, double fa, double b, double fb, double &root) {
    // Newton steps on the exact slope from the secant's root, kept inside
    // the shrinking bracket; bisection when a step would leave it.  A
    // transition the sink finds negligible near the root is given up at the
    // first step.  The solver is left at the last field solved, within 1e-6
    // of the root (relative), whose eigenvectors serve for the line.
    double x = fb != fa ? a - fa * (b - a) / (fb - fa) : 0.5 * (a + b);
    if (!(x > a && x < b)) x = 0.5 * (a + b);
    for (int iter = 0; iter < 60; ++iter) {
        double gap, s;
        gap_at(i, j, x, gap, s);
        if (iter == 0 && sink.negligible(vectors_)) return false;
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

bool GapRoots::dip(int i, int j, double a, double sa, double fa, double b, double &at, double &fat) {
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

}  // namespace pairspec
