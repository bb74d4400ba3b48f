// The automatic field range: where the pair's lines can lie.
#ifndef PAIRSPEC_CORE_FIELD_RANGE_H
#define PAIRSPEC_CORE_FIELD_RANGE_H

#include "config/config.h"

namespace pairspec {

// The principal g-values of spin B's tensor: the extremes of the effective
// g |n.gB| over directions n are its singular values (for a symmetric
// tensor, the absolute eigenvalues), largest last.
Vector3 principal_values_gB(const Config &config);

// Every principal g of both spins, widened by the dipolar splitting and
// ten linewidths, as [min, max] in mT.  Exchange moves only the
// singlet-triplet lines, which a field range of the user's own can reach.
std::array<double, 2> automatic_field_range_mT(const Config &config);

// Fills in the automatic range when the configuration gives none.
void complete_field_range(Config &config);

}  // namespace pairspec

#endif
