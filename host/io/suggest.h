// "Did you mean ...?" for a mistyped name: the known name closest to the
// one given, when it is close enough to be the intended one.
#ifndef PAIRSPEC_IO_SUGGEST_H
#define PAIRSPEC_IO_SUGGEST_H

#include <string>
#include <vector>

namespace pairspec {

// The known name that `given` most likely means, or "" when none is near.
// Near: the same name in another case, the name without or with another
// unit suffix (linewidth, linewidth_G -> linewidth_mT), or at most one
// edit in four characters (insertions, deletions, substitutions and
// swaps of neighbours, case ignored).
std::string closest_name(const std::string &given, const std::vector<std::string> &known);

// "; did you mean \"NAME\"?" for closest_name, or "".
std::string did_you_mean(const std::string &given, const std::vector<std::string> &known);

}  // namespace pairspec

#endif
