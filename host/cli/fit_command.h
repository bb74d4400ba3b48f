// pairspec fit CONFIG.json DATA [-o RESULT.json] [--plot FIT.png|FIT.svg] [--profile KEY] [--threads N]
#ifndef PAIRSPEC_CLI_FIT_COMMAND_H
#define PAIRSPEC_CLI_FIT_COMMAND_H

#include <string>

namespace pairspec {

struct FitArguments {
    std::string config_path, data_path, result_path = "fit.json", plot_path;
    std::string profile_key;  // --profile KEY: the profile over KEY's whole range, drawn in the plot
    int threads = 1;
    // How to read DATA: the field unit ("G", "mT"; empty: the file's, else
    // the fit block's "field_unit"), the text columns ("F,I", counted from
    // 1), the slice of a 2-D set (-1: none).
    std::string field_unit, columns;
    long slice = -1;
};

// Runs the fit; returns the exit status (0, 1 failed, 2 bad input).
int run_fit_command(const FitArguments &args);

}  // namespace pairspec

#endif
