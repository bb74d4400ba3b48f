// A mixture's weights at the best fit, with their standard uncertainties.
//
// The linear solve gives each component's scale a (its unnormalised
// spectrum times a is its part of the fit) and, with the nonlinear
// parameters held, the covariance s^2 (S^T S)^-1 over the scales not held
// at zero.  The nonlinear parameters' own uncertainty adds through the
// derivatives of the solved scales, da/du by central differences:
//   cov(a) = s^2 (S^T S)^-1 + (da/du) cov(u) (da/du)^T,
// which is the scales' block of the inverse Gauss-Newton matrix of the
// full problem (nonlinear and linear terms together), cov(u) being that
// of the projected residual (uncertainty.h).  The fractions f = a / sum(a)
// take theirs through df_k/da_j = (delta_kj - f_k) / sum(a).  A scale held
// at zero by its constraint is reported as such, without an uncertainty
// (the quadratic approximation does not hold at the boundary).
#ifndef PAIRSPEC_FIT_COMPONENT_WEIGHTS_H
#define PAIRSPEC_FIT_COMPONENT_WEIGHTS_H

#include <vector>

#include "fit.h"
#include "model.h"
#include "uncertainty.h"

namespace pairspec::fit {

// The weights at u (where the model solves them: model.linear_weights() > 0);
// cov is the parameters' covariance in the unit box, s2 the variance it was
// taken against.
std::vector<ComponentWeight> component_weights(Model &model, const std::vector<double> &u, const Covariance &cov,
                                               double s2);

// Writes the fractions into the configuration's components[k].weight.
void write_fractions(Document &configuration, const std::vector<ComponentWeight> &weights);

}  // namespace pairspec::fit

#endif
