// Stages before the global search, for models with many correlated
// parameters.
//
// A frozen Cu(II) with g- and A-strain has a landscape in which the
// strains trade against the couplings and the g-values: a start set over
// all of them ranks points whose strains hide a wrong A_par or g_par as
// well as the right ones, and the descents end in those basins.  Without
// the strains the landscape is that of a few smooth parameters, and its
// best lies close to the strained optimum in g and A.  So a model that
// varies a strain is searched in stages: first without it (each strain
// width held at its lower bound, the least strain the bounds allow, and a
// strain's correlation at its start), the global stage over the other
// parameters; then every parameter refined from the best few minima of
// that, with the strains at their bound and at the configuration's start;
// then the global stage over everything as without stages.  Every minimum
// of all stages is kept, lowest first; the stages that ran are named.
#ifndef PAIRSPEC_FIT_STAGES_H
#define PAIRSPEC_FIT_STAGES_H

#include <string>
#include <vector>

#include "global_search.h"
#include "model.h"

namespace pairspec::fit {

// Per parameter: a strain's width or correlation (a key whose name
// contains "strain").
std::vector<bool> strain_parameters(const Model &model);

// The minima of the stages (those named in `stages`), lowest first.
std::vector<Minimum> staged_search(Model &model, const GlobalSearch &search, std::vector<std::string> &stages);

}  // namespace pairspec::fit

#endif
