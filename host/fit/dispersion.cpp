#include "dispersion.h"

#include <cmath>
#include <complex>
#include <unsupported/Eigen/FFT>

namespace pairspec::fit {

std::vector<double> hilbert_transform(const std::vector<double> &y) {
    const std::size_t n = y.size();
    if (n < 2) return std::vector<double>(n, 0.0);
    std::size_t padded = 1;
    while (padded < 4 * n) padded *= 2;
    std::vector<std::complex<double>> time(padded, 0.0), freq;
    for (std::size_t i = 0; i < n; ++i) time[i] = y[i];
    Eigen::FFT<double> fft;
    fft.fwd(freq, time);
    // -i sign(k): positive frequencies times -i, negative ones times i, the
    // mean and the Nyquist term dropped.
    const std::complex<double> minus_i(0.0, -1.0);
    freq[0] = 0.0;
    freq[padded / 2] = 0.0;
    for (std::size_t k = 1; k < padded / 2; ++k) {
        freq[k] *= minus_i;
        freq[padded - k] *= -minus_i;
    }
    fft.inv(time, freq);
    std::vector<double> h(n);
    for (std::size_t i = 0; i < n; ++i) h[i] = time[i].real();
    return h;
}

std::vector<double> with_phase(const std::vector<double> &y, double phase_deg) {
    constexpr double kDegree = 3.14159265358979323846 / 180;
    const double c = std::cos(phase_deg * kDegree), s = std::sin(phase_deg * kDegree);
    const std::vector<double> h = hilbert_transform(y);
    std::vector<double> out(y.size());
    for (std::size_t i = 0; i < y.size(); ++i) out[i] = c * y[i] + s * h[i];
    return out;
}

}  // namespace pairspec::fit
