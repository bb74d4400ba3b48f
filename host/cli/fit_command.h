// pairspec fit CONFIG.json [DATA ...] [-o RESULT.json] [--plot FIT.png|FIT.svg] [--profile KEY] [--threads N]
//              [--series]
// One DATA: the fit of one spectrum.  Several: fitted together (the
// sample's parameters shared), or with --series each on its own
// (series_command.h).  None: the spectra listed in the fit block
// ("spectra" or "series").
#ifndef PAIRSPEC_CLI_FIT_COMMAND_H
#define PAIRSPEC_CLI_FIT_COMMAND_H

#include <string>
#include <vector>

namespace pairspec {

struct FitArguments {
    std::string config_path, result_path = "fit.json", plot_path;
    std::vector<std::string> data_paths;
    bool series = false;  // --series: each DATA fitted on its own
    std::string profile_key;  // --profile KEY: the profile over KEY's whole range, drawn in the plot
    int threads = 1;
    // How to read DATA: the field unit ("G", "mT", "T"; empty: the file's, else
    // the fit block's "field_unit"), the text columns ("F,I", counted from
    // 1), the slice of a 2-D set (-1: none).
    std::string field_unit, columns;
    long slice = -1;
};

// Runs the fit; returns the exit status (0, 1 failed, 2 bad input).
int run_fit_command(const FitArguments &args);

}  // namespace pairspec

#endif
