// Alternatives that only relabel a tensor's principal axes.
//
// The powder spectrum of a spin depends on its tensors' principal values,
// not on which axis is called x, y or z: a fit that varies gA[0] and gA[1]
// over overlapping bounds has a second minimum at the two values swapped,
// the same spectrum, which is no alternative a user has to weigh.  An
// alternative is a relabelling when, for every tensor some of whose
// principal values are varied (gA[i], gB[i], nucleiA[n].A_MHz[i], ...: keys
// whose last step is an index 0..2), its varied values are the best's
// varied values of the same tensor in another order (each within the 95%
// interval of the one it is matched with), not all in the same order, and
// every other parameter lies within its 95% interval.
#ifndef PAIRSPEC_FIT_RELABEL_H
#define PAIRSPEC_FIT_RELABEL_H

#include <string>
#include <vector>

namespace pairspec::fit {

// low95, high95: the best minimum's 95% intervals, in the order of keys.
bool relabels_axes(const std::vector<std::string> &keys, const std::vector<double> &other, const std::vector<double> &low95,
                   const std::vector<double> &high95);

}  // namespace pairspec::fit

#endif
