#include "powder/powder_grid.h"

#include <algorithm>
#include <cmath>

#include "config/constants.h"

namespace pairspec {

std::vector<Orientation> hemisphere_grid(int count) {
    const int n_theta = std::max(1, static_cast<int>(std::lround(std::sqrt(count / 2.0))));
    const int n_phi = std::max(1, static_cast<int>(std::lround(static_cast<double>(count) / n_theta)));
    std::vector<Orientation> grid;
    grid.reserve(static_cast<std::size_t>(n_theta) * n_phi);
    const double w = 1.0 / (static_cast<double>(n_theta) * n_phi);
    for (int t = 0; t < n_theta; ++t) {
        const double c = (t + 0.5) / n_theta, s = std::sqrt(1.0 - c * c);
        for (int p = 0; p < n_phi; ++p) {
            const double phi = 2.0 * kPi * (p + 0.5) / n_phi;
            grid.push_back({{s * std::cos(phi), s * std::sin(phi), c}, w});
        }
    }
    return grid;
}

}  // namespace pairspec
