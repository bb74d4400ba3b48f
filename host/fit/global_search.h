// The global stage: find the basins of the landscape, not just the one the
// start lies in.
//
// Distance, direction and exchange give spectra with several minima in the
// residual; widths, g values and offsets do not (model.h: multimodal).  So
// the work goes where the minima are: a Halton set of start points (a
// low-discrepancy sequence, deterministic) over the multimodal parameters,
// the others at the configuration's start, each ranked by its residual; the
// configuration's start itself is one of them.  Then Levenberg-Marquardt
// runs in all parameters from the best few points that lie apart from each
// other, and every distinct minimum it reaches is kept, best first.
//
// Ranking is all the start set and the first descent need, so both run on
// cheap spectra (Model::set_preview, some 15 times faster); the cheap
// residual sits a few per cent off the full one and keeps the order of
// basins that differ by more.  The distinct cheap minima whose residual
// comes within kNearBest of the best cheap one are refined again on full
// spectra (a short descent from close by); the others are kept as known
// basins, marked `cheap`, far above the best.  Without
// a multimodal parameter the start set covers all parameters.  The start
// set (in blocks), the descents and the refinements run beside each other
// on copies of the model (chains.h), each from a state of its own, so the
// result is the same for any thread count.
#ifndef PAIRSPEC_FIT_GLOBAL_SEARCH_H
#define PAIRSPEC_FIT_GLOBAL_SEARCH_H

#include <vector>

#include "model.h"

namespace pairspec::fit {

struct Minimum {
    std::vector<double> u;
    double rss = HUGE_VAL;
    int iterations = 0;
    bool cheap = false;  // reached on cheap spectra only (far above the best): its rss is the cheap one
};

// Cheap minima refined again on full spectra: those with rss up to this
// factor of the best cheap one.
constexpr double kNearBest = 2.0;


struct GlobalSearch {
    int start_points = 0;  // evaluated in the start set (0: none, refine from the configuration's start only)
    int local_starts = 6;  // refinements from the best distinct points of the set
    std::vector<bool> held;     // empty, or per parameter: held at its start throughout (a stage, stages.h)
    std::vector<double> start;  // empty: the configuration's start (unit box)
};

// The points u1, u2 lie in the same basin for this stage's purpose when
// every parameter differs by less than this fraction of its range.
constexpr double kSameMinimum = 0.01;

// The default size of the start set: 48 points per multimodal parameter
// (all parameters when none is multimodal), at most 400.
int default_start_points(const Model &model);

// Distinct minima, lowest residual first (at least one).
std::vector<Minimum> global_search(Model &model, const GlobalSearch &search);

// The k-th point (k >= 1) of the Halton sequence in d dimensions (d <= 12).
std::vector<double> halton(unsigned k, std::size_t d);

}  // namespace pairspec::fit

#endif
