// The powder cw-EPR spectrum of the pair, swept in field at a fixed
// microwave frequency: the core's one entry point.
//
// Input: a validated Config with its field range filled in
// (complete_field_range).  Output: the chosen harmonic of the absorption
// at `points` equally spaced fields, NOT normalised (arbitrary but fixed
// units: intensity per unit solid angle fraction, lines of unit area per
// unit transition intensity), with diagnostics of what the search met.
// No files, no terminal, no global state; safe to call from several
// threads at once.
#ifndef PAIRSPEC_CORE_SIMULATE_H
#define PAIRSPEC_CORE_SIMULATE_H

#include <cstddef>
#include <vector>

#include "config/config.h"
#include "config/run.h"
#include "lineshape/broadening.h"
#include "sample/stick_spectrum.h"

namespace pairspec {

// The sample's spectrum: the sum of its parts' (sample_parts.h), each a
// species of one line shape whose isotopologues share its bins.
Spectrum simulate(const Config &config, const RunOptions &options = {});

// The same in two steps, so that a change of the line alone (width, shape,
// modulation, harmonic, a field offset) re-broadens the stored powder
// density instead of searching the directions again:
//   simulate(c, o) == broaden_sticks(simulate_sticks(c, o), line_shape_of(c))
// bit for bit, for a configuration of one part: a mixture, or widths that
// follow m_I, has sticks per part (sample_parts.h) and is refused here.
StickSpectrum simulate_sticks(const Config &config, const RunOptions &options = {});

}  // namespace pairspec

#endif
