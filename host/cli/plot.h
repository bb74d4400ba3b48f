// Plots drawn by gnuplot, into PNG or SVG by the file's extension.
#ifndef PAIRSPEC_CLI_PLOT_H
#define PAIRSPEC_CLI_PLOT_H

#include <string>
#include <utility>
#include <vector>

namespace pairspec {

// The gnuplot terminal for a plot file name: .png or .svg; empty for any
// other name.
std::string plot_terminal(const std::string &plot_path);

// Draws the CSV file (header line, then field,intensity) into `plot_path`,
// written under a temporary name and renamed when complete.  Throws
// std::runtime_error with a clear message when gnuplot is missing or fails.
void write_plot(const std::string &csv_path, const std::string &plot_path, const std::string &title,
                const std::string &ylabel);

// A fitted parameter's readable name and unit: distance_angstrom -> "r"
// and "Å", gA[2] -> "gA,z" and "", J_MHz -> "J" and "MHz"; a key it does
// not know is split at its unit suffix (foo_bar_mT -> "foo bar", "mT").
std::pair<std::string, std::string> readable_parameter(const std::string &key);

// The title of a fit plot: "name = value ± uncertainty unit" for every
// parameter, three to a line (lines joined by '\n'), none left out.
std::string fit_plot_title(const std::vector<std::string> &keys, const std::vector<double> &best,
                           const std::vector<double> &uncertainty);

// Draws a fit: the CSV's columns field, data, fit, residual (after a header
// line); data and fit in the upper panel, the residual below.  data_note is
// appended to the message when gnuplot is missing.  With a profile CSV
// (columns value, delta chi-square) a third panel on the right shows the
// profile of `profile_key` with the 68% and 95% levels.
void write_fit_plot(const std::string &csv_path, const std::string &plot_path, const std::string &title,
                    const std::string &ylabel, const std::string &data_note, const std::string &profile_csv = "",
                    const std::string &profile_key = "");

// Draws a distance distribution beside its fit: on the left the data and
// the fit (above) and the residual (below) from fit_csv (as write_fit_plot),
// on the right P(r) with its 95% band from p_csv (columns r, P, lower,
// upper, unresolved), the distances beyond `resolution_limit` (angstrom)
// shaded as unresolved.
void write_distribution_plot(const std::string &fit_csv, const std::string &p_csv, const std::string &plot_path,
                             const std::string &title, double resolution_limit, const std::string &data_note);

// Draws a fit of several spectra: one column per spectrum, its data and
// fit above and its residual below, each CSV as for write_fit_plot, the
// spectrum's name over its column.
void write_spectra_plot(const std::vector<std::string> &csv_paths, const std::vector<std::string> &names,
                        const std::string &plot_path, const std::string &title, const std::string &ylabel,
                        const std::string &data_note);

// Draws a series: one panel per parameter, its value with its standard
// uncertainty as an error bar against the position in the series.  The
// CSV has a header line, then per spectrum: position, then value and
// uncertainty of each key in turn.
void write_series_plot(const std::string &csv_path, const std::vector<std::string> &keys, const std::string &plot_path,
                       const std::string &data_note);

}  // namespace pairspec

#endif
