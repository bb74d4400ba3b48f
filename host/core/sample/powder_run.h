// The stick spectrum of one plain species: one pair (its geometry fixed or
// distributed), every nucleus one isotope, one line shape.  The field
// bins and the search window follow from the sweep and the line; the
// nuclei's configurations go in passes over the directions (to first
// order, resolved or exact, nuclear_treatment.h), the geometries of r as
// far as the broadened spectra ask (geometries.h); with
// RunOptions::estimate_error also on a grid half as fine, compared.
#ifndef PAIRSPEC_CORE_POWDER_RUN_H
#define PAIRSPEC_CORE_POWDER_RUN_H

#include "config/config.h"
#include "config/run.h"
#include "sample/stick_spectrum.h"

namespace pairspec {

// cfg: no components, no m_I widths, no nuclei in natural abundance.
StickSpectrum species_sticks(const Config &cfg, const RunOptions &options);

}  // namespace pairspec

#endif
