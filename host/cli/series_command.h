// pairspec fit CONFIG DATA1 DATA2 ... --series, or a fit block with
// "series": [FILE | {"file": FILE, ...}, ...]: each spectrum fitted on its
// own with the one model, the fits beside each other (fit/series.h).
//
// Written: RESULT.json ({"series": [{"name", "file", "ok", "error" or
// "result"}, ...]}), the table STEM.series.csv (fit/series.h: file, each
// parameter and its uncertainty, rms/noise, warnings), each fit's curve
// STEM.curve-NAME.csv, and with --plot each parameter along the series.
// A file that cannot be read or fitted is reported in the table and on
// standard error, the others are fitted; the exit status is then 2 (a
// file refused) or 1 (a fit failed), else 0.
#ifndef PAIRSPEC_CLI_SERIES_COMMAND_H
#define PAIRSPEC_CLI_SERIES_COMMAND_H

#include "fit.h"
#include "fit_command.h"

namespace pairspec {

int run_series_command(const FitArguments &args, const fit::FitDocument &doc);

}  // namespace pairspec

#endif
