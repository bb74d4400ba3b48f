// What one configuration stands for beyond a single species with nuclei
// of one isotope each: nuclei in natural abundance (a weighted set of
// isotopologues, each simulated as a species of its own and summed on the
// same bins), and mixtures of species (components, summed after each is
// broadened with its own line).
#ifndef PAIRSPEC_CORE_SAMPLE_PARTS_H
#define PAIRSPEC_CORE_SAMPLE_PARTS_H

#include <vector>

#include "config/config.h"
#include "sample/simulate.h"

namespace pairspec {

struct Isotopologue {
    double weight;  // the product of the chosen isotopes' abundances
    Config config;  // every nucleus one isotope
};

// True when a nucleus is given in natural abundance.
bool has_isotope_mixture(const Config &config);

// Every combination of the isotopes of the nuclei in natural abundance,
// with its weight (the weights add to 1); the configuration itself, of
// weight 1, when there are none.
std::vector<Isotopologue> isotopologues(const Config &config);

// The weighted sum of the isotopologues' stick spectra (the same bins, as
// the bins depend on the sweep and the line only).
StickSpectrum isotopologue_sticks(const Config &config, const RunOptions &options);

// One component of a mixture as a configuration of its own: its species
// with the sweep, frequency, detection and temperature of the mixture.
Config component_config(const Config &mixture, std::size_t k);

// The mixture's spectrum: sum over components of weight times spectrum.
Spectrum simulate_mixture(const Config &mixture, const RunOptions &options);

// The spin with widths that follow m_I (mI_widths): the part of each m_I of
// spin A's first nucleus with its own width, each of weight 1/(2I+1).
std::vector<Config> mI_parts(const Config &config);
Spectrum simulate_mI_widths(const Config &config, const RunOptions &options);

}  // namespace pairspec

#endif
