// Field directions for the powder average.
#ifndef PAIRSPEC_CORE_POWDER_GRID_H
#define PAIRSPEC_CORE_POWDER_GRID_H

#include <vector>

#include "config/config.h"

namespace pairspec {

// One field direction and its quadrature weight.
struct Orientation {
    Vector3 n;
    double weight;
};

// Equal-area grid over the hemisphere z >= 0 (the spectrum of -n is that
// of n): cos(theta) at the midpoints of n_theta equal slices of [0, 1],
// phi at the midpoints of n_phi = ~2 n_theta equal slices of [0, 2 pi),
// every point of weight 1/(n_theta n_phi).  About `count` points.
std::vector<Orientation> hemisphere_grid(int count);

}  // namespace pairspec

#endif
