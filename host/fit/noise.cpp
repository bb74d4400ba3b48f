#include "noise.h"

#include <algorithm>
#include <cmath>

namespace pairspec::fit {

namespace {
constexpr int kOrders = 6;
constexpr double kFalling = 0.9;  // an estimate below this fraction of the last still falls
}  // namespace


double estimate_noise(const std::vector<double> &y) {
    std::vector<double> d = y, estimates;
    double central = 1;  // C(2k, k)
    for (int k = 1; k <= kOrders && d.size() > 8; ++k) {
        for (std::size_t i = 0; i + 1 < d.size(); ++i) d[i] = d[i + 1] - d[i];
        d.pop_back();
        central = central * (2 * k) * (2 * k - 1) / (static_cast<double>(k) * k);
        std::vector<double> a(d.size());
        for (std::size_t i = 0; i < d.size(); ++i) a[i] = std::fabs(d[i]);
        const auto mid = a.begin() + static_cast<std::ptrdiff_t>(a.size() / 2);
        std::nth_element(a.begin(), mid, a.end());
        estimates.push_back(1.482602218505602 * *mid / std::sqrt(central));
    }
    if (estimates.empty()) return 0.0;
    // The first order from which the estimates stop falling (the signal has
    // gone from the differences), and the median of it and the higher ones.
    std::size_t first = estimates.size() - 1;
    for (std::size_t k = 0; k + 1 < estimates.size(); ++k)
        if (estimates[k + 1] > kFalling * estimates[k]) {
            first = k;
            break;
        }
    std::vector<double> rest(estimates.begin() + static_cast<std::ptrdiff_t>(first), estimates.end());
    std::sort(rest.begin(), rest.end());
    const double m = rest.size() % 2 ? rest[rest.size() / 2] : 0.5 * (rest[rest.size() / 2 - 1] + rest[rest.size() / 2]);
    return std::isfinite(m) ? m : 0.0;
}

}  // namespace pairspec::fit
