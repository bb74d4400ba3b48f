// Before a fit: the measured spectrum held against the configuration, so
// that a unit or a frequency the data leave open is not taken silently
// and a fit that cannot see any line is not started.
#ifndef PAIRSPEC_FIT_DATA_CHECK_H
#define PAIRSPEC_FIT_DATA_CHECK_H

#include "fit.h"
#include "measured_spectrum.h"

namespace pairspec::fit {

// In this order:
//  1. Frequency: data without a frequency of their own (text, or a file
//     that gives none) need "mw_GHz" in the configuration; without it the
//     checks stop here and the fit refuses to start (FitError on "mw_GHz",
//     after its own checks of the configuration and the fit block).
//  2. Field unit: where nothing stated the data's unit (MeasuredSpectrum::
//     field_unit_stated) and the axis read in mT lies wholly outside the
//     range where the configuration's lines can be (field_range.h) while
//     the same numbers in gauss meet it, the axis is taken in gauss, with
//     a note in data.notes.
//  3. Lines in range: the configuration as given, simulated over the data's
//     range and the lines' own, must not be zero over the data's range: a
//     FitError on key "data" otherwise, naming both ranges (and the unit
//     that would fit, where one would).
// A configuration that does not parse is left to the fit, which names the
// key at fault.  threads: for the one simulation of step 3.
void check_data_against(const FitDocument &doc, MeasuredSpectrum &data, int threads = 1);

}  // namespace pairspec::fit

#endif
