#include "lines/electron_nuclear_lines.h"

#include <algorithm>
#include <cmath>
#include <complex>

#include "config/constants.h"

namespace pairspec {

using Eigen::MatrixXcd;

ElectronNuclearLines::ElectronNuclearLines(const ElectronNuclearModel &model, double hv) : model_(model), hv_(hv) {
    for (int i = 0; i < 3; ++i) {
        Vector3 e{0, 0, 0};
        e[i] = 1;
        axis_[i] = model.electron(model.pair().zeeman_per_gauss(e)) + model.nuclear_zeeman(i);
    }
}

double ElectronNuclearLines::population_factor(const Eigen::VectorXd &energy, int lower, int upper) const {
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

double ElectronNuclearLines::intensity(const MatrixXcd &V, int l, int u) const {
    // As for the pair (intensity.h): the oscillating field averaged over the
    // plane normal to n, or along n; per spin the sum of each spin's own.
    const Vector3 &n = n_;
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

void ElectronNuclearLines::set_gradients(const OrientedHamiltonian &H) {
    if (!model_.pair().has_nuclei()) return;
    for (int i = 0; i < 3; ++i) gradient_[i] = model_.electron(H.field_free_gradient(i));
}

Line ElectronNuclearLines::line(const Eigen::VectorXd &E, const MatrixXcd &V, const MatrixXcd &Z, int l, int u, double B,
                                const OrientedHamiltonian &H) const {
    (void)H;
    auto expectation = [&](const MatrixXcd &M, int k) { return (V.col(k).adjoint() * M * V.col(k))(0, 0).real(); };
    const double dgap_dB = expectation(Z, 1) - expectation(Z, 0);
    const double slope = std::max(std::fabs(dgap_dB), 1e-3 * kBohrWavenumberPerGauss);
    const double I = intensity(V, 0, 1);
    const double weight = I / (slope / kBohrWavenumberPerGauss) * population_factor(E, l, u);
    Line line{B, share_ * weight, {0, 0, 0}, l, u, 0};
    line.unshared_weight = weight;
    // dB/dn_i = -(d gap/dn_i)/(d gap/dB): the Zeeman terms (electrons' and
    // nuclei's) along axis i, and the small nuclei's local fields.
    const double denominator = std::fabs(dgap_dB) < 1e-3 * kBohrWavenumberPerGauss ? 0.0 : dgap_dB;
    for (int i = 0; i < 3; ++i) {
        double dgap_dn = B * (expectation(axis_[i], 1) - expectation(axis_[i], 0));
        if (model_.pair().has_nuclei()) dgap_dn += expectation(gradient_[i], 1) - expectation(gradient_[i], 0);
        line.dB_dn[i] = denominator != 0.0 ? -dgap_dn / denominator : 0.0;
    }
    return line;
}

}  // namespace pairspec
