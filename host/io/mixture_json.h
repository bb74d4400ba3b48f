// Mixtures in a configuration document:
//   {"field_mT": [...], "linewidth_mT": 0.3,
//    "components": [{"gA": ..., "gB": ..., "r_angstrom": ..., "weight": 0.7},
//                   {"spins": 1, "gA": ..., "weight": 0.3}]}
// Each component is a species of its own: the keys of the top level
// (other than "components") are its defaults, its own keys win.  The
// sweep, frequency and detection (kMixtureKeys) are the mixture's and are
// refused inside a component; a component that is a single spin does not
// take the pair's keys from the top level.  "weight" (default 1, not
// negative, not all zero) is a component's amount.
#ifndef PAIRSPEC_IO_MIXTURE_JSON_H
#define PAIRSPEC_IO_MIXTURE_JSON_H

#include <nlohmann/json.hpp>

#include "config/config.h"

namespace pairspec {

inline constexpr const char *kMixtureKeys[] = {"field_mT", "points",  "mw_GHz",        "harmonic",
                                               "modulation_mT", "mode", "temperature_K",
                                               "phase_deg"};

// The configuration of a document with "components"; throws ConfigError
// naming the key ("components[1].weight", "components[0].gA", ...).
Config parse_mixture(const nlohmann::json &doc);

}  // namespace pairspec

#endif
