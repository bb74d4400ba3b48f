// A direct check of a nucleus's cheaper treatments: along a few field
// directions, the lines with the nucleus exact (electron_nuclear.h)
// against its lines to first order, plain or with its manifolds resolved,
// each broadened with the run's line.  It sees what the estimates of
// nuclear_treatment.h take only in part or not at all: the nuclear Zeeman
// term's mixing of the nuclear states across the whole anisotropic
// coupling, and the pair's own mixing of its electron states (the
// flip-flop of like spins, where an electron's mean spin on its nucleus
// falls away and the nuclear Zeeman term sets the nuclear axis), both
// from the pair's own levels.
#ifndef PAIRSPEC_CORE_TREATMENT_CHECK_H
#define PAIRSPEC_CORE_TREATMENT_CHECK_H

#include <cstddef>

#include "config/config.h"

namespace pairspec {

// How far nucleus `k` (spin A's first, then B's) treated to first order
// (its manifolds resolved where `resolved`) moves the spectrum from the one
// with it exact, the other nuclei to first order in both: the largest
// difference of the two sums over kCheckDirections directions of equal
// area on the hemisphere, each direction's lines broadened by the run's
// line (a Gaussian of its width, in its harmonic), each sum scaled to a
// largest magnitude of 1.  The sums are of point-sampled directions, so
// a line's move at one direction shows as it would on a lone line: the
// check errs high where the powder average would blur the move.
constexpr int kCheckDirections = 40;
double checked_error(const Config &config, std::size_t k, bool resolved);

}  // namespace pairspec

#endif
