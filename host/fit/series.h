// A series: spectra measured apart (a temperature or concentration series),
// each fitted on its own with one model, the fits beside each other.
//
// With T threads and N spectra, min(T, N) fits run at a time, each
// simulating on T / that many threads (at least 1), and a fit that ends
// hands its place to the next spectrum: the fits of a series gain more by
// running beside each other than by sharing a spectrum's simulations.
#ifndef PAIRSPEC_FIT_SERIES_H
#define PAIRSPEC_FIT_SERIES_H

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "fit.h"

namespace pairspec::fit {

// Calls job(k, threads) for k = 0 .. count - 1 as above; a job's exception
// is its own to catch (it would end the program from a worker thread).
void run_series(std::size_t count, int threads, const std::function<void(std::size_t, int)> &job);

// One spectrum of a series: its fit, or why there is none.
struct SeriesRow {
    std::string name, file;
    bool ok = false;
    std::string error;  // the message when not ok
    FitResult result;
};

// The results table, CSV (RFC 4180 quoting): a header
//   position,name,file,status,KEY,KEY_uncertainty,...,rms_residual,noise,rms_over_noise,reduced_chi_square,
//   lack_of_fit,warnings
// then a row per spectrum in the order of the series; status "ok" or
// "failed: MESSAGE", the numbers of a failed row empty.  An uncertainty the
// data leave open is written "inf".
std::string series_table(const std::vector<std::string> &keys, const std::vector<SeriesRow> &rows);

// The values and uncertainties alone, for a plot: position, then value and
// uncertainty of each key (failed rows left out; an open uncertainty as 0).
std::string series_values(const std::vector<std::string> &keys, const std::vector<SeriesRow> &rows);

}  // namespace pairspec::fit

#endif
