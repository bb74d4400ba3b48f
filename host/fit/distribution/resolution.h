// How far the spectrum at hand tells distances apart.  The dipolar coupling
// of the pair, d(r) = (mu0 / 4 pi) gA gB muB^2 / r^3 (as a field, over
// g muB), splits each line of like spins by 3/2 d where r stands
// perpendicular to the field (the powder pattern's strongest features).
// Once that splitting is below the line's width (its FWHM, the modulation's
// peak-to-peak amplitude added in quadrature) the spectrum only broadens
// by a fraction of a width, which any distance beyond gives alike: the
// resolution limit is the distance where 3/2 d(r) equals the width.
#ifndef PAIRSPEC_FIT_DISTRIBUTION_RESOLUTION_H
#define PAIRSPEC_FIT_DISTRIBUTION_RESOLUTION_H

#include "config/config.h"

namespace pairspec::fit {

// The perpendicular splitting 3/2 d(r) in mT, with the isotropic averages
// of gA and gB.
double perpendicular_splitting_mT(const Config &config, double r_angstrom);

// The distance (angstrom) where that splitting equals the line's width.
double resolution_limit_angstrom(const Config &config);

}  // namespace pairspec::fit

#endif
