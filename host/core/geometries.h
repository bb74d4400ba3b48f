// The geometries of the inter-spin vector that a spectrum averages over:
// a distance distribution and a random direction as quadratures of fixed
// geometries, each with its weight.
#ifndef PAIRSPEC_CORE_GEOMETRIES_H
#define PAIRSPEC_CORE_GEOMETRIES_H

#include <utility>
#include <vector>

#include "config.h"
#include "geometry.h"

namespace pairspec {

// One geometry of the inter-spin vector and its quadrature weight.
struct Geometry {
    Vector3 r;
    double weight;
};

// The geometries averaged over.  A distance distribution: a Gaussian of
// standard deviation sigma around |r|, cut at 3 angstrom (and at 4 sigma),
// by the trapezoidal rule on nodes close enough that the widest dipolar
// splitting moves by under half a linewidth from one to the next (the
// spectrum is then smooth in r between nodes) and r by under a sigma.  A
// random direction: the vector over an equal-area grid of 256 directions
// over the hemisphere (r and -r give the same coupling), or over the
// octant by a product rule of 8 x 8 Gauss-Legendre nodes where every
// tensor is diagonal in A's frame; where both g-tensors and every
// hyperfine tensor are axial about z only the polar angle matters (48
// directions), where all are isotropic none does (one).
std::vector<Geometry> geometries(const Config &cfg);

// Gauss-Legendre nodes and weights on [0, 1]; the weights sum to 1.
std::vector<std::pair<double, double>> gauss_legendre_unit(int n);

}  // namespace pairspec

#endif
