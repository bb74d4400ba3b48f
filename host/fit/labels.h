// A mixture's components keep the labels the user gave them.
//
// Two components that differ only in the values the fit varies (the same
// keys varied over the same bounds, everything else of them alike, their
// weights solved or alike) are exchangeable: the fit with their values
// swapped is the same spectrum, and a search may end in either labelling,
// so that the component started broad comes back narrow.  Of the
// labellings of the best minimum, the one nearest the configuration's
// start (in the unit box) is reported.
#ifndef PAIRSPEC_FIT_LABELS_H
#define PAIRSPEC_FIT_LABELS_H

#include <vector>

#include "fit.h"

namespace pairspec::fit {

// u (unit box, in the order of doc.vary) with the values of exchangeable
// components swapped where that brings it nearer start_u.
std::vector<double> keep_component_labels(const FitDocument &doc, const std::vector<double> &u,
                                          const std::vector<double> &start_u);

}  // namespace pairspec::fit

#endif
