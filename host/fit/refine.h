// The local refinement: Levenberg-Marquardt (Ceres Solver, dense QR) on the
// projected residual vector, inside the unit box, from a given point; some
// parameters may be held fixed (for profiles).
//
// The Jacobian is formed here by forward differences of 1e-3 of each range
// (inward at a bound), one simulation per free parameter, so that every
// simulation is counted and none is repeated (the model caches the last
// points).  The box is Ceres' own bounds: a step is projected onto it and
// taken as it is (its projected line search, whose gradient evaluations are
// each a full Jacobian, is switched off).  A parameter that reaches a bound
// its gradient pushes against would make every later step a projected one
// whose predicted decrease it does not deliver, shrinking the trust region
// for all parameters: so the solve stops there, the parameter is held on
// its bound (an active set) and the others are refined on; one held is let
// go when, at the point reached, its gradient points back into the box.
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
