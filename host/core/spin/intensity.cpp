#include "spin/intensity.h"

#include <cmath>

#include "spinpair.h"

namespace pairspec {

double transition_intensity(const SpinSystem &system, const Vector3 &n, const Eigen::Matrix4cd &V, int lower, int upper) {
    const Config &cfg = system.config();
    const bool perpendicular = cfg.mode == Mode::perpendicular;
    if (cfg.intensity == Intensity::per_spin) {
        double re[16], im[16], out[2];
        to_split(V, re, im);
        const double gB[3] = {cfg.gB[0][0], cfg.gB[1][1], cfg.gB[2][2]};
        double sum = 0;
        transamp(0, lower + 1, upper + 1, n.data(), cfg.gA.data(), re, im, out);
        sum += perpendicular ? out[0] : out[1];
        transamp(1, lower + 1, upper + 1, n.data(), gB, re, im, out);
        sum += perpendicular ? out[0] : out[1];
        return sum;
    }
    std::complex<double> M[3], along(0, 0);
    double total = 0;
    for (int i = 0; i < 3; ++i) {
        M[i] = (V.col(lower).adjoint() * system.moment()[i] * V.col(upper))(0, 0);
        along += n[i] * M[i];
        total += std::norm(M[i]);
    }
    const double parallel = std::norm(along);
    return perpendicular ? std::fabs(0.5 * (total - parallel)) : parallel;
}

}  // namespace pairspec
