// The measured spectra of `pairspec fit`: from the command line's DATA or
// the fit block's "spectra" / "series" entries, read and held against the
// configuration each one is fitted with.
#ifndef PAIRSPEC_CLI_FIT_INPUT_H
#define PAIRSPEC_CLI_FIT_INPUT_H

#include <stdexcept>
#include <string>
#include <vector>

#include "fit.h"
#include "fit_command.h"
#include "measured_spectrum.h"

namespace pairspec {

// Input refused before any fit: the whole message (naming the file, the
// spectrum or the key), for "pairspec: MESSAGE" and exit 2.
struct InputRefused : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct SpectrumSource {
    fit::SpectrumEntry entry;  // its name and settings (none for DATA of the command line)
    std::string path;          // the file to read: a listed file relative to the configuration's folder
};

// The spectra to fit: the command line's DATA (each an entry named by its
// position) or the entries `listed` in the fit block (not both).
std::vector<SpectrumSource> spectrum_sources(const FitArguments &args, const std::vector<fit::SpectrumEntry> &listed,
                                             const char *block_key);

// Reads a spectrum (the entry's field_unit, columns and slice, else the
// command line's, else the block's field_unit) and checks it against the
// configuration with the entry's settings (fit/data_check.h).  named: the
// messages name the spectrum (one of several).  Throws InputRefused.
MeasuredSpectrum read_source(const FitArguments &args, const fit::FitDocument &doc, const SpectrumSource &source,
                             bool named);

// A fit document whose configuration has the entry's settings written in.
fit::FitDocument with_settings(const fit::FitDocument &doc, const fit::SpectrumEntry &entry);

}  // namespace pairspec

#endif
