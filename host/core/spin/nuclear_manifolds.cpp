#include "spin/nuclear_manifolds.h"

#include <algorithm>
#include <cmath>

namespace pairspec {

Manifolds manifolds(const Eigen::Matrix3d &A, const Eigen::Vector3d &u, const Eigen::Vector3d &n, double nu_n) {
    const Eigen::Vector3d half = 0.5 * (A * u);
    const Eigen::Vector3d up = half - nu_n * n, down = half + nu_n * n;  // h_up and -h_down
    Manifolds k;
    k.split_up = up.norm();
    k.split_down = down.norm();
    // A manifold without a field of its own keeps the other's axis; with
    // neither (no coupling, no nuclear Zeeman term) any axis serves.
    Eigen::Vector3d fallback = Eigen::Vector3d::UnitZ();
    if (k.split_up > 0) fallback = up / k.split_up;
    else if (k.split_down > 0) fallback = down / k.split_down;
    k.up = fallback;
    k.down = k.split_down > 0 ? Eigen::Vector3d(down / k.split_down) : fallback;
    // The angle from the cross and dot products: accurate at both ends,
    // where the arc cosine of the dot product loses half the digits.
    k.angle = std::atan2(k.up.cross(k.down).norm(), k.up.dot(k.down));
    return k;
}

double wigner_d(double j, double m1, double m2, double beta) {
    // d^j_{m1 m2}(beta) = sum_s (-1)^(m1 - m2 + s)
    //     sqrt((j+m1)! (j-m1)! (j+m2)! (j-m2)!) / ((j+m2-s)! s! (m1-m2+s)! (j-m1-s)!)
    //     cos(beta/2)^(2j + m2 - m1 - 2s) sin(beta/2)^(m1 - m2 + 2s)
    // over the s that keep every factorial's argument non-negative.
    auto whole = [](double x) { return static_cast<int>(std::lround(x)); };
    const int jm1 = whole(j + m1), jm1m = whole(j - m1), jm2 = whole(j + m2), jm2m = whole(j - m2);
    const int d = whole(m1 - m2);
    auto factorial = [](int k) { return std::tgamma(k + 1.0); };
    const double c = std::cos(0.5 * beta), s = std::sin(0.5 * beta);
    const double front = std::sqrt(factorial(jm1) * factorial(jm1m) * factorial(jm2) * factorial(jm2m));
    double sum = 0;
    for (int k = std::max(0, -d); k <= std::min(jm2, jm1m); ++k) {
        const double term = front / (factorial(jm2 - k) * factorial(k) * factorial(d + k) * factorial(jm1m - k)) *
                            std::pow(c, whole(2 * j) - d - 2 * k) * std::pow(s, d + 2 * k);
        sum += (d + k) % 2 == 0 ? term : -term;
    }
    return sum;
}

double manifold_share(double I, double m, double m_lower, const Manifolds &k) {
    const double d = wigner_d(I, m_lower, m, k.angle);
    return d * d;
}

}  // namespace pairspec
