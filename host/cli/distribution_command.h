// pairspec fit CONFIG.json DATA for a document with a "distribution" block:
// the distance distribution P(r) of the data (docs/distance-distribution.md),
// written to RESULT.json, P(r) with its band to RESULT.distribution.csv, and
// with --plot the fit beside P(r).
#ifndef PAIRSPEC_CLI_DISTRIBUTION_COMMAND_H
#define PAIRSPEC_CLI_DISTRIBUTION_COMMAND_H

#include <string>

#include "fit_command.h"

namespace pairspec {

// True when the configuration text has a "distribution" block.
bool is_distribution_document(const std::string &config_text);

// The CSV of P(r) beside the result: RESULT.json -> RESULT.distribution.csv.
std::string distribution_csv_path(const std::string &result_path);

// Runs it; returns the exit status (0, 1 failed, 2 bad input).
int run_distribution_command(const FitArguments &args, const std::string &config_text);

}  // namespace pairspec

#endif
