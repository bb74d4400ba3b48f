// Small vector helpers.
#ifndef PAIRSPEC_CORE_GEOMETRY_H
#define PAIRSPEC_CORE_GEOMETRY_H

#include <algorithm>
#include <cmath>

#include "config/config.h"

namespace pairspec {

// |v| without overflow or underflow of the squares (scaled by the largest
// component), so that 1e200 and 1e-200 angstrom come out as themselves.
inline double norm(const Vector3 &v) {
    const double m = std::max({std::fabs(v[0]), std::fabs(v[1]), std::fabs(v[2])});
    if (m == 0 || !std::isfinite(m)) return m;
    if (m > 1e-100 && m < 1e100) return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    const double x = v[0] / m, y = v[1] / m, z = v[2] / m;
    return m * std::sqrt(x * x + y * y + z * z);
}

}  // namespace pairspec

#endif
