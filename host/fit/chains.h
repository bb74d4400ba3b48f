// Independent continuations (the two sides of each profile) run beside
// each other, each on a copy of the model.
//
// A continuation steps a parameter away from the best point, each step
// refined from the previous one; the steps of one side depend on each other,
// the sides and the parameters do not.  Each chain runs on a fork of the
// model taken before any of them starts (the same stored sticks and cached
// evaluations), so what a chain computes does not depend on which others run
// beside it, nor in what order: the result is the same for any thread count.
// With T threads, min(T, chains) chains run at a time, each simulating on
// T / that many threads (the simulations' own threads gain less than a
// second chain does).  The forks' counts and best points are joined back
// in the chains' order.
#ifndef PAIRSPEC_FIT_CHAINS_H
#define PAIRSPEC_FIT_CHAINS_H

#include <cstddef>
#include <functional>

#include "model.h"

namespace pairspec::fit {

// Calls chain(fork, c) for c = 0 .. chains - 1; an exception in a chain
// (FitCancelled) is thrown again here once all have ended.
void run_chains(Model &model, std::size_t chains, const std::function<void(Model &, std::size_t)> &chain);

}  // namespace pairspec::fit

#endif
