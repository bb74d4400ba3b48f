// Writing the spectrum (CSV) and its plot, each to a temporary name in the
// target's folder and renamed when complete.
#ifndef PAIRSPEC_OUTPUT_H
#define PAIRSPEC_OUTPUT_H

#include <string>

#include "config.h"
#include "simulate.h"

namespace pairspec {

// Throws std::runtime_error when the file cannot be written.
void write_csv(const Spectrum &spectrum, const std::string &path);

// Draws the CSV with gnuplot into a PNG or SVG (by the extension of
// `plot_path`).  Throws std::runtime_error with a clear message when
// gnuplot is missing or fails.
void write_plot(const std::string &csv_path, const std::string &plot_path, const Config &config);

}  // namespace pairspec

#endif
