// The local refinement: Levenberg-Marquardt (Ceres Solver, dense QR) on the
// projected residual vector, inside the unit box, from a given point; some
// parameters may be held fixed (for profiles).
//
// The Jacobian is formed here by forward differences of 1e-3 of each range
// (inward at a bound), one simulation per free parameter, so that every
// simulation is counted and none is repeated (the model caches the last
// points).  Ceres' own bounds were tried: with them it follows every step
// by a projected line search whose gradient evaluations are each a full
// Jacobian, five times the simulations here.  Instead a point outside the
// box is reported as invalid, and the trust region shrinks until the step
// stays inside, at no simulation's cost.
#ifndef PAIRSPEC_FIT_REFINE_H
#define PAIRSPEC_FIT_REFINE_H

#include <vector>

#include "model.h"

namespace pairspec::fit {

constexpr double kDifferenceStep = 1e-3;  // finite-difference step, as a fraction of each range

struct Refined {
    std::vector<double> u;  // the point reached (the start if nothing better was found)
    double rss = HUGE_VAL;
    int iterations = 0;
};

// fixed: empty, or one flag per parameter (true: held at its value in u).
Refined refine(Model &model, std::vector<double> u, const std::vector<bool> &fixed = {}, int max_iterations = 50);

}  // namespace pairspec::fit

#endif
