// How many rings of field directions a random direction's closed form
// (random_direction.h) takes: as many as its error, measured on the pair
// at hand, asks for.
//
// The rule of random_direction_rules.h bounds the grid's error for every
// pair measured, and so takes the grid the hardest of them needs: a pair
// whose nuclei spread its lines (the largest gradient G then the
// hyperfine's) may be ten to a hundred times better resolved than asked.
// The grid's error falls as the square of the cells' size, so two coarse
// grids give it: on the trial grid of n0 rings (a quarter of the rule's,
// and at least kLeastRings) and on n1 = 2 n0 / 3,
//   e(n0) = ||S(n1) - S(n0)|| / ((n0 / n1)^2 - 1)
// of the broadened spectra's largest value (a half grid would be further
// from falling as the square: at 94 GHz it made e four times too large),
// and the grid then
//   n = n0 sqrt(e(n0) / kGridError),
// no fewer than n0 and no more than the rule's.  A real n lies between two
// whole numbers of rings: within kGridBlend of the next the two grids'
// averages are blended by a smooth step, so that the spectrum stays
// continuous in the pair's parameters (the estimate is); elsewhere one
// grid.  The trials are rough averages (random_direction.h: x to looser
// bends, the faint configurations of resolved manifolds left out), whose
// own errors are nearly the same on both grids and cancel in the
// difference; they cost (1 + 4/9) n0^2 cells at a third to a half of a
// cell's full cost, against what the grid so chosen saves.
#ifndef PAIRSPEC_CORE_RANDOM_DIRECTION_GRID_H
#define PAIRSPEC_CORE_RANDOM_DIRECTION_GRID_H

#include <functional>
#include <vector>

#include "config/config.h"
#include "config/run.h"
#include "powder/powder.h"
#include "spin/spin_system.h"

namespace pairspec {

// The largest difference of two averages' broadened spectra over their
// largest value (the caller's line shape).
using SpectrumDifference = std::function<double(const PowderResult &, const PowderResult &)>;

constexpr int kTrialFraction = 4;
constexpr double kGridBlend = 0.25;

// The random direction's average on the grid its measured error asks for;
// `scale_down` that grid as many times coarser in each angle (for an
// estimate of the whole run's error); `preview` the trial grid alone.
// The same bits on any number of threads; `progress` as in
// random_direction_average (the trials count nothing, and see its cancel).
PowderResult random_direction_measured(const Config &cfg, const std::vector<Part> &parts, const Bins &bins,
                                       double linewidth_mT, int threads, Progress *progress, int scale_down,
                                       bool preview, const SpectrumDifference &difference);

}  // namespace pairspec

#endif
