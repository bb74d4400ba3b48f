#include "noise.h"

#include <algorithm>
#include <cmath>

namespace pairspec::fit {

double estimate_noise(const std::vector<double> &y) {
    std::vector<double> d = y;
    double best = HUGE_VAL;
    double central = 1;  // C(2k, k)
    for (int k = 1; k <= 6 && d.size() > 8; ++k) {
        for (std::size_t i = 0; i + 1 < d.size(); ++i) d[i] = d[i + 1] - d[i];
        d.pop_back();
        central = central * (2 * k) * (2 * k - 1) / (static_cast<double>(k) * k);
        std::vector<double> a(d.size());
        for (std::size_t i = 0; i < d.size(); ++i) a[i] = std::fabs(d[i]);
        const auto mid = a.begin() + static_cast<std::ptrdiff_t>(a.size() / 2);
        std::nth_element(a.begin(), mid, a.end());
        best = std::min(best, 1.482602218505602 * *mid / std::sqrt(central));
    }
    return std::isfinite(best) ? best : 0.0;
}

}  // namespace pairspec::fit
