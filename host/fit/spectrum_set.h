// A fit of several spectra of one sample: measured at other frequencies
// (X and Q band), harmonics or settings, fitted together so that what one
// spectrum leaves ambiguous another decides.
//
// The fit block lists them:
//   "spectra": [{"file": "x.DSC", "name": "X"},
//               {"file": "q.txt", "name": "Q", "mw_GHz": 34.0, "field_unit": "G"}, ...]
// Each entry has its file (with "field_unit", "columns", "slice" as
// --field-unit, --columns, --slice) and optionally a "name" (else its
// position counted from 1); every other key is a configuration key that
// holds for that measurement alone (mw_GHz, harmonic, modulation_mT,
// phase_deg, temperature_K, ...).  The frequency comes from the entry, else
// the configuration, else the file.
//
// The varied keys are shared by all spectra, except:
//   - each spectrum's scale and baseline, solved for it alone (linear terms);
//   - field_offset_mT and phase_deg, varied for each spectrum apart;
//   - the keys listed in "per_spectrum": ["linewidth_mT", ...], likewise;
//   - KEY@NAME in "vary": KEY varied for spectrum NAME alone, with its own
//     bounds ("linewidth_mT@Q": [0.5, 2]); the other spectra keep the
//     configuration's value, or vary KEY@THEIRS.
// A key made per spectrum is reported as KEY@NAME, one for each spectrum.
// The residuals are weighted by each spectrum's noise (channel.h).
#ifndef PAIRSPEC_FIT_SPECTRUM_SET_H
#define PAIRSPEC_FIT_SPECTRUM_SET_H

#include <string>
#include <vector>

#include "fit.h"
#include "fit_stages.h"

namespace pairspec::fit {

// KEY@NAME into KEY and NAME (NAME empty, KEY the text, without an '@').
void split_spectrum_key(const std::string &text, std::string &key, std::string &spectrum);

// The spectra's names: their entries' (doc.spectra), else 1, 2, ... count.
std::vector<std::string> spectrum_names(const FitDocument &doc, std::size_t count);
std::string names_text(const std::vector<std::string> &names);  // "the spectra are X, Q"

// The block's vary list for the spectra `names`: each key made per spectrum
// (above) once for each spectrum as KEY@NAME, in the block's order.  Throws
// FitError for a per_spectrum key that is not varied, or a KEY@NAME whose
// NAME is no spectrum's.
FitDocument joint_document(const FitDocument &doc, const std::vector<std::string> &names);

// The last stage: each spectrum's linear terms, curve, rms and noise,
// reduced chi-square and lack-of-fit warning into run.result.spectra.
void report_spectra(FitRun &run, const std::vector<MeasuredSpectrum> &data);

}  // namespace pairspec::fit

#endif
