// The distance distribution of a measured spectrum, as `pairspec fit` runs
// it for a document with a "distribution" block (docs/distance-distribution.md):
// the block read and checked, the configuration set up on the data's axis,
// the kernel taken from a store or built, inverted, and the result written
// as a document.  No files: the caller's store keeps kernels (kernel_cache.h
// in host/io does so on disk).
//
//   "distribution": {"range_angstrom": [6, 30], "step_angstrom": 0.5 | "grid_angstrom": [...],
//                    "alpha": "gcv" | "aic" | "lcurve" | NUMBER, "baseline": "none" | "constant" | "linear",
//                    "spins_apart": true, "bootstrap": 200, "seed": 1, "cache": DIR | false,
//                    "field_unit": "G" | "mT", "vary": {KEY: [LOW, HIGH], ...}, "interpolate": true}
#ifndef PAIRSPEC_FIT_DISTRIBUTION_DISTRIBUTION_H
#define PAIRSPEC_FIT_DISTRIBUTION_DISTRIBUTION_H

#include <atomic>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "distribution/inversion.h"
#include "distribution/kernel.h"
#include "distribution/outer_loop.h"
#include "fit.h"
#include "measured_spectrum.h"

namespace pairspec::fit {

struct DistributionDocument {
    Document config;  // the configuration without "distribution"
    std::vector<double> r;
    InversionOptions inversion;
    Baseline baseline = Baseline::none;
    bool spins_apart = true;
    bool interpolate = true;  // columns far out interpolated in the coupling (kernel.h)
    bool use_cache = true;
    std::string cache_dir;  // empty: the caller's default (beside the result)
    std::optional<FieldUnit> field_unit;
    // "vary": {KEY: [LOW, HIGH], ...}: the line's parameters (outer_loop.h)
    // fitted in an outer loop around the inversion (variable projection):
    // the kernel's sticks broadened again at each point, the point that
    // minimises the rule's criterion (GCV or AIC; the residual at a fixed
    // alpha or the L-curve's) found by golden sections on each parameter in
    // turn.  The widths must lie within 0.7 and 1.4 times the
    // configuration's, for which the powder averages are refined, the
    // offset within what the sticks' margin allows; such a kernel is not
    // kept.
    std::vector<LineParameter> vary;
};

// True when the text is a JSON object with a "distribution" key (anything
// else is left to the reader that is called next).
bool has_distribution_block(const std::string &json_text);

// Throws ConfigError for text that is no JSON object, FitError (key
// "distribution.KEY") for a bad block.
DistributionDocument read_distribution_document(const std::string &json_text);

// Where kernels are kept between runs: load returns one whose key is the
// one asked for, or nothing; store may fail (it returns a note then, empty
// when stored).
struct KernelStore {
    std::function<std::optional<DistanceKernel>(const std::string &key)> load;
    std::function<std::string(const DistanceKernel &kernel)> store;
};

// What a run has done, read from any thread; the cancel flag of `run`, set
// from any thread, stops it (distribution_of throws Cancelled): the kernel's
// simulations at their next field direction, the outer loop before its next
// step, the inversion before its next resample.
struct DistributionProgress {
    enum Stage { setting_up, kernel, outer_loop, inversion, done };
    std::atomic<int> stage{setting_up};
    std::atomic<std::size_t> spectra{0}, spectra_total{0};      // the kernel's (0 when it comes from the store)
    std::atomic<std::size_t> outer_steps{0};                    // inversions tried by the outer loop
    std::atomic<std::size_t> resamples{0}, resamples_total{0};  // the band's
    Progress run;
};

struct DistributionOptions {
    int threads = 1;
    std::atomic<std::size_t> *spectra_done = nullptr;  // counts the kernel's spectra as they finish (without progress)
    DistributionProgress *progress = nullptr;          // optional
};

struct DistributionResult {
    Inversion inversion;
    double resolution_limit = 0;      // angstrom
    std::vector<bool> unresolved;     // per distance: beyond the limit
    double unresolved_share = 0;      // of P beyond the limit
    double signal_unresolved = 0;     // of the signal's pairs beyond it, the spins apart counted there
    bool random_direction = true;
    std::size_t kernel_spectra = 0;   // simulated for this run (0: from the store)
    double kernel_seconds = 0;
    bool kernel_from_store = false;
    std::size_t kernel_interpolated = 0;  // columns interpolated in the coupling
    KernelNuclei kernel_nuclei;           // what the columns' nuclei miss at the shortest distance
    std::string kernel_key;
    std::vector<double> field_mT, data, model;
    double noise = 0, reduced_chi_square = 0, rms_residual = 0;
    std::vector<std::string> warnings, notes;
    // With vary: the values found (in the order of the document's vary),
    // the points tried and the criterion at each; with linewidth_mT among
    // them also its value and the widths tried alone.
    std::vector<std::string> vary_keys;
    std::vector<double> vary_values;
    std::vector<std::vector<double>> vary_tried;
    double field_offset_mT = 0;
    double linewidth = std::nan("");
    std::vector<double> linewidth_tried, criterion_tried;
    Document configuration;
    double seconds = 0;
};

DistributionResult distribution_of(const DistributionDocument &doc, const MeasuredSpectrum &data,
                                   const DistributionOptions &options = {}, const KernelStore &store = {});

// The result as the document `pairspec fit` writes for a distribution.
Document distribution_result_document(const DistributionResult &result);

}  // namespace pairspec::fit

#endif
