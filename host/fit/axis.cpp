#include "axis.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "config/config_limits.h"
#include "fit.h"

namespace pairspec::fit {

namespace {
constexpr double kUniformity = 1e-2;  // an axis is uniform when every point lies this many steps from the line

// The decimal the fields were written to: the largest power of ten of which
// every field is a whole multiple (to a millionth of it), from 1e-9 to 1;
// 0 when there is none.  A uniform sweep written with few decimals lies off
// its straight line by up to half of it.
double written_quantum(const std::vector<double> &field) {
    double found = 0;
    for (int e = -9; e <= 0; ++e) {
        const double q = std::pow(10.0, e);
        bool whole = true;
        for (double x : field) {
            const double t = x / q;
            if (!(std::fabs(t - std::round(t)) <= 1e-6 + 1e-12 * std::fabs(t))) {
                whole = false;
                break;
            }
        }
        if (!whole) break;
        found = q;
    }
    return found;
}
}

FieldAxis::FieldAxis(std::vector<double> field_mT) : field_(std::move(field_mT)) {
    const std::size_t n = field_.size();
    if (n < 2) throw FitError("data", "the measured spectrum needs at least 2 points");
    if (static_cast<double>(n) > static_cast<double>(limits::kMaxPoints))
        throw FitError("data", "the measured spectrum has more than " + std::to_string(limits::kMaxPoints) + " points");
    const double first = field_.front(), last = field_.back();
    const double step = (last - first) / static_cast<double>(n - 1);
    // Off the line by 1% of a step, or by the rounding of the written
    // decimals where that is more (up to a quarter of a step).
    const double tolerance = std::max(kUniformity * step, std::min(0.5 * written_quantum(field_), 0.25 * step));
    double finest = HUGE_VAL;
    for (std::size_t k = 0; k < n; ++k) {
        if (std::fabs(field_[k] - (first + static_cast<double>(k) * step)) > tolerance) uniform_ = false;
        if (k > 0) finest = std::min(finest, field_[k] - field_[k - 1]);
    }
    if (uniform_) {
        grid_points_ = static_cast<int>(n);
    } else {
        const double wanted = std::ceil((last - first) / finest) + 1;
        grid_points_ = static_cast<int>(std::min({std::max(wanted, static_cast<double>(n)), 4.0 * static_cast<double>(n),
                                                  static_cast<double>(limits::kMaxPoints)}));
    }
}

double interpolate_uniform(const std::vector<double> &y, double x0, double dx, double x) {
    const std::size_t last = y.size() - 1;
    const double t = (x - x0) / dx;
    const std::size_t j = std::min(last - 1, static_cast<std::size_t>(std::max(0.0, std::floor(t))));
    const double w = t - static_cast<double>(j);
    return (1 - w) * y[j] + w * y[j + 1];
}

std::vector<double> FieldAxis::onto_data(const std::vector<double> &grid) const {
    if (uniform_) return grid;
    const double dx = (last() - first()) / static_cast<double>(grid.size() - 1);
    std::vector<double> out(field_.size());
    for (std::size_t k = 0; k < field_.size(); ++k) out[k] = interpolate_uniform(grid, first(), dx, field_[k]);
    return out;
}

}  // namespace pairspec::fit
