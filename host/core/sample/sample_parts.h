// What one configuration stands for beyond a single species with nuclei of
// one isotope each, expanded once into its parts: the components of a
// mixture (each broadened with its own line and weighted), within each the
// groups of m_I whose lines have widths of their own (mI_widths: one per
// m_I of spin A's first nucleus, averaged), and within each group the
// isotopologues of the nuclei in natural abundance (weighted by their
// abundance and summed on the same bins, as they share the group's line).
// Nothing here simulates: simulate (simulate.h) sums the parts' spectra,
// and the fit re-broadens each part's sticks (host/fit).
#ifndef PAIRSPEC_CORE_SAMPLE_PARTS_H
#define PAIRSPEC_CORE_SAMPLE_PARTS_H

#include <cstddef>
#include <vector>

#include "config/config.h"

namespace pairspec {

struct Isotopologue {
    double weight;  // the product of the chosen isotopes' abundances
    Config config;  // every nucleus one isotope
};

// One species of one line shape: a component of the mixture (the
// configuration itself without one), or one m_I-width group of it.
struct SamplePart {
    Config config;           // no components, no m_I widths; nuclei may be in natural abundance
    std::size_t component;   // the component it belongs to (0 without a mixture)
    // Its weight in the sample's spectrum: the component's weight (1
    // without a mixture) over the component's number of m_I groups.  The
    // sample's sum applies the two in turn: the groups' spectra averaged,
    // then the components' weighted.
    double weight;
    bool by_mI;               // one of its component's m_I-width groups
    std::size_t group, groups;  // that group and how many the component has (0 of 1 without)
    // The plain species it stands for: every combination of the isotopes
    // of the nuclei in natural abundance, the weights adding to 1; the
    // part's own configuration, of weight 1, when there are none.
    std::vector<Isotopologue> isotopologues;
};

// The parts of a configuration, component by component, group by group.
std::vector<SamplePart> sample_parts(const Config &config);

// True when a nucleus is given in natural abundance.
bool has_isotope_mixture(const Config &config);

// The isotopologues of one species, as SamplePart::isotopologues.
std::vector<Isotopologue> isotopologues(const Config &config);

// One component of a mixture as a configuration of its own: its species
// with the sweep, frequency, detection and temperature of the mixture.
Config component_config(const Config &mixture, std::size_t k);

// The spin with widths that follow m_I (mI_widths): the part of each m_I of
// spin A's first nucleus with its own width, each of weight 1/(2I+1).
std::vector<Config> mI_parts(const Config &config);

}  // namespace pairspec

#endif
