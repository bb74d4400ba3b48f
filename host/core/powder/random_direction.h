// A random direction of r averaged inside each field direction, in closed
// form: what the coupling at |r| adds to the powder density of the pair
// when r's direction is uniform on the sphere.
//
// Along one field direction n each electron is quantised along its own
// Zeeman field w = B g n + (its nuclei's local fields), and in the product
// basis of the two spins' own states the pair's levels are those of an AB
// system: the coupling S_A.T(r).S_B has a secular part (diagonal), a
// flip-flop part within the pair (A up B down, A down B up), and
// non-secular parts between the blocks of different total projection,
// taken here to second order (van Vleck: shifts of the diagonal and a
// correction of the flip-flop element, of the order |T|^2 / (g muB B)).
// The four allowed lines' fields follow from the 2 x 2 block in closed form
// (Newton on the gap, a few steps), their intensities from the same
// transition moments mu = gA.S_A + gB.S_B as the exact lines'.
//
// T depends on r's direction only through the dyad r r^T (dipolar coupling
// plus exchange), so its six values on the dyads of x, y, z and their
// diagonals give it for every direction.  The direction is taken as
// x = cos(angle to the mean quantisation axis) and the azimuth phi about
// it: x on [0, 1] in intervals halved where the lines bend (their fields
// and weights taken as parabolas through each interval's ends and
// midpoint), phi on a few even nodes where the two axes are far from
// parallel (one where they are parallel: the pattern then depends on x
// alone).  Each half-interval of a line, as its parabola's best linear
// fit, over the field direction's cell of an equal-area grid is a linear
// function over a rectangle, projected exactly as two tents (histogram.h),
// moved by the curvature of the spins' fields over the cell so that it
// keeps their mean there to second order.
//
#ifndef PAIRSPEC_CORE_RANDOM_DIRECTION_H
#define PAIRSPEC_CORE_RANDOM_DIRECTION_H

#include <vector>

#include "config/config.h"
#include "config/run.h"
#include "powder/powder.h"
#include "spin/spin_system.h"

namespace pairspec {

// The size of what the closed form leaves out, in linewidths: the third
// order of the non-secular coupling against the electron Zeeman energy,
// |T|^3 / (g muB B)^2, at the pair's distance (the second is kept).
double random_direction_miss(const Config &cfg);

// The dipolar coupling's largest principal value at the pair's distance,
// in linewidths (g = 2): how far the coupling spreads a line.
double random_direction_splitting(const Config &cfg);

// What the closed form costs, in evaluations of the four lines (direction
// cells times configurations times x nodes times azimuths), continuous in
// the pair's parameters.
double random_direction_cost(const Config &cfg, const std::vector<Part> &parts);
// The grid and x steps the count is made on (random_direction.cpp).
constexpr double kBudgetCellsPerLinewidth = 10, kBudgetStepsPerLinewidth = 3;

// The closed form applies to the pair alone or with nuclei to first order
// (their manifolds resolved or not), the oscillating field perpendicular
// and the coherent intensities (strain and exact nuclei are the caller's
// to rule out).
bool random_direction_applies(const Config &cfg, const std::vector<Part> &parts);

// The rings of field directions that keep the grid's error under its
// bound for any pair measured (random_direction_rules.h): the most a run
// takes (random_direction_grid.h takes as many as the pair at hand needs).
int random_direction_rings(const Config &cfg, const std::vector<Part> &parts, double linewidth_mT);

// The powder density of `parts` (the configurations of the nuclei, each of
// its weight) with r of cfg's length and a random direction, on `rings`
// rings of field directions: see above.  The same bits on any number of
// threads.  `progress`, when given, is moved on to its total as the
// directions are done, and cancels the run.  `rough`: r's directions in x
// held to bends kRoughBend times looser (and the azimuths taken for a
// spread as many times smaller), configurations under
// kRoughLeastShare of the cell's heaviest left out (what a trial of the
// grid needs: their errors are nearly the same on two grids, and cancel).
constexpr double kRoughBend = 0.25, kRoughLeastShare = 0.05;
PowderResult random_direction_average(const Config &cfg, const std::vector<Part> &parts, const Bins &bins,
                                      double linewidth_mT, int threads, Progress *progress, int rings,
                                      bool rough = false);

}  // namespace pairspec

#endif
