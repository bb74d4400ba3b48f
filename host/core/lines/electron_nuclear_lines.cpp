#include "lines/electron_nuclear_lines.h"

#include <algorithm>
#include <cmath>
#include <complex>

#include "config/constants.h"

namespace pairspec {

using Eigen::MatrixXcd;

ElectronNuclearLines::ElectronNuclearLines(const ElectronNuclearModel &model, double hv) : model_(model), hv_(hv) {
    const Config &p = model.pair().config();
    for (int i = 0; i < 3; ++i) {
        Vector3 e{0, 0, 0};
        e[i] = 1;
        axis_[i] = model.pair().zeeman_per_gauss(e);
        moment_[i] = model.pair().moment()[i];
        moment_A_[i] = p.gA[i] * spin_A()[i];
        moment_B_[i] = p.gB[i][i] * spin_B()[i];
        gradient_[i].setZero();
    }
    slope_.setZero();
}

void ElectronNuclearLines::set_direction(const Vector3 &n) {
    n_ = n;
    share_ = model_.pair().share(n);
    nuclear_slope_ = n[0] * model_.nuclear_zeeman_nuclei(0) + n[1] * model_.nuclear_zeeman_nuclei(1) +
                     n[2] * model_.nuclear_zeeman_nuclei(2);
}

void ElectronNuclearLines::overlaps(const MatrixXcd &V, int a, int b, Matrix4 &G, MatrixXcd *K) const {
    // Element p n + r of a vector is electron state p with nuclear state r
    // (the electron pair the slowest index); conj(x) y summed in order.
    const int n = model_.nuclear_dimension();
    const std::complex<double> *x = V.col(a).data(), *y = V.col(b).data();
    auto conj_times = [](std::complex<double> u, std::complex<double> v, double &re, double &im) {
        re += u.real() * v.real() + u.imag() * v.imag();
        im += u.real() * v.imag() - u.imag() * v.real();
    };
    for (int q = 0; q < 4; ++q)
        for (int p = 0; p < 4; ++p) {
            double re = 0, im = 0;
            for (int r = 0; r < n; ++r) conj_times(x[p * n + r], y[q * n + r], re, im);
            G(p, q) = {re, im};
        }
    if (!K) return;
    K->resize(n, n);
    for (int t = 0; t < n; ++t)
        for (int r = 0; r < n; ++r) {
            double re = 0, im = 0;
            for (int p = 0; p < 4; ++p) conj_times(x[p * n + r], y[p * n + t], re, im);
            (*K)(r, t) = {re, im};
        }
}

double ElectronNuclearLines::population_factor(GapRoots &roots) const {
    // Relative to the high-temperature limit h nu / (N kT) of N levels.
    const double T = model_.config().temperature_K;
    if (!(T > 0)) return 1.0;
    const double kT = kBoltzmannWavenumberPerKelvin * T;
    double c, z;
    roots.partition(kT, c, z);
    const double difference =
        (std::exp(-(roots.lower_energy() - c) / kT) - std::exp(-(roots.upper_energy() - c) / kT)) / z;
    return difference * model_.dimension() * kT / hv_;
}

double ElectronNuclearLines::intensity(const MatrixXcd &V, int l, int u) const {
    // As for the pair (intensity.h): the oscillating field averaged over the
    // plane normal to n, or along n; per spin the sum of each spin's own.
    // The moments are the electrons' (E x 1).
    const Vector3 &n = n_;
    const bool perpendicular = model_.config().mode == Mode::perpendicular;
    Matrix4 G;
    overlaps(V, l, u, G, nullptr);
    auto of = [&](const std::array<Matrix4, 3> &mu) {
        std::complex<double> M[3], along(0, 0);
        double total = 0;
        for (int i = 0; i < 3; ++i) {
            M[i] = mu[i].cwiseProduct(G).sum();
            along += n[i] * M[i];
            total += std::norm(M[i]);
        }
        const double parallel = std::norm(along);
        return perpendicular ? std::fabs(0.5 * (total - parallel)) : parallel;
    };
    if (model_.pair().config().intensity == Intensity::per_spin) return of(moment_A_) + of(moment_B_);
    return of(moment_);
}

double ElectronNuclearLines::group_intensity(const GapRoots &roots) const {
    // Between two spaces of equal levels every basis gives the same sum of
    // intensities over their pairs, and every pair is a root at the same
    // field: each line takes the mean.
    const int dl = roots.lower_group(), du = roots.upper_group();
    double sum = 0;
    for (int a = 0; a < dl; ++a)
        for (int b = 0; b < du; ++b) sum += intensity(roots.group_vectors(), a, dl + b);
    return sum / (dl * du);
}

void ElectronNuclearLines::set_gradients(const OrientedHamiltonian &H) {
    slope_ = H.slope();
    if (!model_.pair().has_nuclei()) return;
    for (int i = 0; i < 3; ++i) gradient_[i] = H.field_free_gradient(i);
}

Line ElectronNuclearLines::line(GapRoots &roots, int l, int u, double B) const {
    const MatrixXcd &V = roots.vectors();
    Matrix4 G0, G1;
    MatrixXcd K0, K1;
    overlaps(V, 0, 0, G0, &K0);
    overlaps(V, 1, 1, G1, &K1);
    // <1|E x 1|1> - <0|E x 1|0> and the same for 1 x N.
    auto electrons = [&](const Matrix4 &M) { return M.cwiseProduct(G1).sum().real() - M.cwiseProduct(G0).sum().real(); };
    auto nuclei = [&](const MatrixXcd &M) { return M.cwiseProduct(K1).sum().real() - M.cwiseProduct(K0).sum().real(); };
    const double dgap_dB = electrons(slope_) + nuclei(nuclear_slope_);
    const double slope = std::max(std::fabs(dgap_dB), 1e-3 * kBohrWavenumberPerGauss);
    const double I = roots.lower_group() == 1 && roots.upper_group() == 1 ? intensity(V, 0, 1) : group_intensity(roots);
    const double weight = I / (slope / kBohrWavenumberPerGauss) * population_factor(roots);
    Line line{B, share_ * weight, {0, 0, 0}, l, u, 0};
    line.unshared_weight = weight;
    // dB/dn_i = -(d gap/dn_i)/(d gap/dB): the Zeeman terms (electrons' and
    // nuclei's) along axis i, and the small nuclei's local fields.
    const double denominator = std::fabs(dgap_dB) < 1e-3 * kBohrWavenumberPerGauss ? 0.0 : dgap_dB;
    for (int i = 0; i < 3; ++i) {
        double dgap_dn = B * (electrons(axis_[i]) + nuclei(model_.nuclear_zeeman_nuclei(i)));
        if (model_.pair().has_nuclei()) dgap_dn += electrons(gradient_[i]);
        line.dB_dn[i] = denominator != 0.0 ? -dgap_dn / denominator : 0.0;
    }
    return line;
}

}  // namespace pairspec
