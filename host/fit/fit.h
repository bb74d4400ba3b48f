// Fitting a measured cw-EPR spectrum: the parameters named in a
// configuration's "fit" block are varied within their bounds until the
// simulated spectrum, scaled (and given a baseline) by linear least squares,
// matches the data best.  The result says how well: the noise level of the
// data, the reduced chi-square and a warning when the fit stays above the
// noise; standard uncertainties and correlations from the Jacobian at the
// optimum, profile intervals where the landscape is not quadratic, and the
// other minima that the data allow.
//
// The stages, a file each: model.h (the parameters to the residual, with
// channel.h, axis.h, linear_terms.h and noise.h), global_search.h,
// refine.h, uncertainty.h, and result_document.cpp; fit_stages.h calls
// them in order and fit.cpp runs those.  Several spectra of one sample
// fitted together: spectrum_set.h; a series fitted one by one: series.h.
//
// The fit does not know the configuration's keys.  A parameter is applied
// by writing its value into the configuration's JSON document and parsing
// that again with parse_config, which also validates it (see parameters.h
// for the keys).  No files, no terminal: the caller reads the data and
// shows progress.
#ifndef PAIRSPEC_FIT_FIT_H
#define PAIRSPEC_FIT_FIT_H

#include <atomic>
#include <cstddef>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "measured_spectrum.h"

namespace pairspec::fit {

using Document = nlohmann::ordered_json;  // keys keep the order in which they were written

// A bad "fit" block or a parameter that cannot be varied.  key names the
// place, e.g. "fit.vary.J_MHz" or "fit.baseline".
struct FitError : std::runtime_error {
    std::string key;
    FitError(std::string k, const std::string &what) : std::runtime_error(what), key(std::move(k)) {}
};

enum class Baseline { none, constant, linear };

struct VaryRange {
    std::string key;  // as written in the block (parameters.h)
    double low = 0, high = 0;
};

// One measurement of a fit of several spectra, or of a series ("spectra"
// and "series" in the fit block; spectrum_set.h).
struct SpectrumEntry {
    std::string name;  // "name", else its position counted from 1
    std::string file;  // as written (the caller resolves it against the document's folder)
    std::optional<FieldUnit> field_unit;
    std::optional<std::pair<int, int>> columns;  // text: field and intensity columns, counted from 1
    std::optional<std::size_t> slice;            // a 2-D set: the slice, counted from 0
    // Every other key of the entry: configuration keys that hold for this
    // measurement alone (mw_GHz, harmonic, modulation_mT, phase_deg,
    // temperature_K, ...), written over the configuration's.
    Document settings = Document::object();
};

// A configuration with its fit block, split.
struct FitDocument {
    Document config;  // the configuration without "fit"
    std::vector<VaryRange> vary;
    Baseline baseline = Baseline::none;
    int global_evaluations = 0;  // points of the global stage's start set; 0: the default, -1: none
    int local_starts = 0;        // refinements from the best distinct points of that set; 0: the default
    std::string profile;         // a KEY whose profile over its whole range is computed (and drawn)
    Document tie;                // the block's "tie" object as written (parameters.h), null when none
    std::optional<FieldUnit> field_unit;  // "field_unit": "G" | "mT" | "T", the unit of the data's field axis
    bool fixed_weights = false;  // "weights": "fixed": a mixture keeps its configuration's ratios (model.h)
    std::vector<SpectrumEntry> spectra;     // "spectra": measured together, the sample's parameters shared
    std::vector<std::string> per_spectrum;  // "per_spectrum": varied keys each spectrum has its own of
    std::vector<SpectrumEntry> series;      // "series": measured apart, each fitted on its own (series.h)
};

// Reads the JSON text of a configuration with a fit block:
//   "fit": {"vary": {KEY: [LOW, HIGH], ...}, "baseline": "none" | "constant" | "linear",
//           "global_evaluations": N, "local_starts": K, "profile": KEY, "field_unit": "G" | "mT" | "T",
//           "tie": {NAME: [KEY, KEY, ...], ...}, "weights": "linear" | "fixed",
//           "spectra": [ENTRY, ...], "per_spectrum": [KEY, ...], "series": [ENTRY | FILE, ...]}
// (spectrum_set.h for the entries and KEY@NAME).
// Throws ConfigError (config_json.h) for text that is no JSON object or holds
// a key twice, FitError for a missing or malformed fit block.  The rest of
// the configuration is checked when the fit is set up against the data.
FitDocument read_fit_document(const std::string &json_text);

// JSON text to a document, a key given twice in one object refused (the
// rule of parse_config, which no longer sees a duplicate once a block is
// split off and the rest written out again); ConfigError otherwise.
Document parse_document(const std::string &json_text);

// The keys the fit block takes (vary, tie, baseline, ...), and the fit
// parameters of their own beside the configuration's keys
// (distance_angstrom, ...): what the reader accepts and docs/keys.md lists.
const std::vector<std::string> &fit_block_keys();
const std::vector<std::string> &derived_parameter_keys();

struct FitResult;

// What a display may show while the fit runs (written by the fit, read by
// any thread).
struct FitProgress {
    enum Stage { setting_up, global, refine, uncertainty, done };  // uncertainty: the profiles too
    std::atomic<int> stage{setting_up};
    // Optional: called by the fit (on its own thread) at the end of each
    // stage with the result so far (the best point, marked partial), e.g.
    // to write it where a stopped fit leaves it.
    std::function<void(const FitResult &)> checkpoint;
    std::atomic<std::size_t> simulations{0};
    std::atomic<double> best_rms{std::numeric_limits<double>::infinity()};
};

struct FitOptions {
    int threads = 1;                  // for each simulation
    FitProgress *progress = nullptr;  // optional
    // Optional: set (from any thread) to stop the fit before its next
    // simulation; fit_spectrum then throws FitCancelled.
    std::atomic<bool> *cancel = nullptr;
    std::string profile = {};  // overrides the document's "profile" when not empty
};

// The fit was stopped through FitOptions::cancel.
struct FitCancelled : std::runtime_error {
    FitCancelled() : std::runtime_error("the fit was stopped") {}
};

// Another minimum that the data allow: within the 95% level of the best.
struct Alternative {
    std::vector<double> values;     // every parameter, in the order of keys
    double delta_chi_square = 0;    // above the best
    double rms_residual = 0;
    std::vector<std::string> differs;  // keys whose value lies outside the best's 95% interval
};

// delta chi-square against one parameter, the others re-optimised.
struct Profile {
    std::string key;
    std::vector<double> value, delta_chi_square;
    bool whole_range = false;  // over the whole range, else the steps of the interval search
    bool asked = false;        // the profile asked for ("profile", --profile): drawn in the plot
};

// A mixture's component as the linear solve weighs it (component_weights.h).
struct ComponentWeight {
    double scale = 0, scale_uncertainty = 0;        // times the component's own unnormalised spectrum
    double fraction = 0, fraction_uncertainty = 0;  // of the sum of the scales
    bool at_zero = false;                           // held at zero by the constraint (no uncertainty)
};

// One spectrum of the fit: its own linear terms, its curve and how well it is fitted.
struct SpectrumFit {
    std::string name, file;
    std::string field_unit = "mT";  // the unit of the data file's field axis ("G", "mT", ...), for its curve's CSV
    double mw_GHz = 0;
    std::size_t points = 0;
    double noise = 0;                // estimated from this spectrum's data, confirmed on its residual (noise.h)
    double noise_correlation = 0;    // its noise's lag-1 autocorrelation, 0 for white noise
    double weight = 1;               // its residual's factor in the joint residual: 1 / noise (1 for one spectrum)
    double rms_residual = 0;         // in the data's own units
    double reduced_chi_square = 0;   // RSS / (its share of the degrees of freedom x noise^2)
    bool lack_of_fit = false;
    std::vector<std::string> warnings;
    double scale = 0;                 // the simulation's unnormalised spectrum times this is the fit
    std::vector<double> baseline;     // constant, then slope per mT about baseline_centre_mT
    double baseline_centre_mT = 0;
    double field_offset_mT = 0;       // the configuration is simulated at the data's fields + this
    // On the data's own points (field as measured, not shifted): the data,
    // the fit, and each component of a mixture as the fit weighs it (empty
    // for one species).
    std::vector<double> field_mT, data, model;
    std::vector<std::vector<double>> components;
    Document configuration;  // this spectrum's configuration with the best values written in
};

struct FitResult {
    std::vector<std::string> keys;     // the varied parameters, in the order of the block
    std::vector<double> low, high;     // their bounds
    std::vector<double> best;          // best values
    std::vector<double> uncertainty;   // standard uncertainties; +infinity where the data do not determine it
    std::vector<std::vector<double>> correlation;  // NaN where an uncertainty is infinite
    std::vector<std::string> at_bound;             // keys within 1e-3 of their range from a bound
    std::vector<std::string> undetermined;         // keys with infinite uncertainty
    // 68% and 95% intervals: from the profile (profiled[i]) or from the
    // standard uncertainty (1 and 1.96 of it), within the bounds.
    std::vector<double> low68, high68, low95, high95;
    std::vector<bool> profiled;
    std::vector<Alternative> alternatives;  // best first
    std::vector<std::string> ambiguous;     // keys where an alternative lies outside the 95% interval
    std::vector<Profile> profiles;

    double noise = 0;               // standard deviation of the data's noise, estimated from the data
    double noise_correlation = 0;   // the noise's lag-1 autocorrelation (a time-constant filter's), 0 for white noise
    double reduced_chi_square = 0;  // RSS / (degrees of freedom x noise^2): about 1 for a fit at the noise
    double chi_square_variance = 0; // the variance that delta chi-square is taken against
    bool lack_of_fit = false;       // the reduced chi-square is clearly above 1
    // How much wider the uncertainties are than white noise of the noise
    // level alone would make them: by the lack of fit (sqrt of the reduced
    // chi-square, at least 1) and by the noise's correlation (the geometric
    // mean over the parameters, 1 for white noise).
    double lack_of_fit_factor = 1, noise_correlation_factor = 1;
    std::vector<std::string> warnings;
    std::size_t minima = 0;         // distinct minima the global stage reached
    std::vector<std::string> stages;  // the search's stages that ran, in order (stages.h)

    double scale = 0;               // the simulation's unnormalised spectrum times this is the fit
    std::vector<ComponentWeight> weights;  // per component where the fit solved a mixture's weights, else empty
    std::vector<double> baseline;   // constant, then slope per mT about the centre of the data
    double baseline_centre_mT = 0;  // the field about which the slope is taken
    double rss = 0;                 // sum of squared residuals
    double rms_residual = 0;        // sqrt(rss / points)
    std::size_t points = 0;
    long degrees_of_freedom = 0;  // points - varied parameters - linear parameters

    std::size_t simulations = 0;        // all of them
    std::size_t cheap_simulations = 0;  // of them, cheap spectra for ranking (no cell refined)
    std::size_t global_simulations = 0, refine_simulations = 0, uncertainty_simulations = 0, profile_simulations = 0;
    int refine_iterations = 0;
    double seconds = 0;

    // The data and the fit on the data's own points (field as measured, not shifted).
    std::vector<double> field_mT, data, model;
    Document configuration;          // the configuration with the best values written in
    std::vector<std::string> notes;  // one-line remarks (frequency taken from the file, ...)
    // Every spectrum fitted (one for a single fit): with several, the joint
    // residual is each one's residual over its noise, so rss, rms_residual
    // and noise above are in units of the noise (noise 1), and these carry
    // each spectrum's own.
    std::vector<SpectrumFit> spectra;
    // A result written before the fit finished: the best point so far, its
    // residual and counts, and the stage the fit was at (keys, best, low,
    // high, rss, rms_residual, noise, points, simulations, notes alone).
    bool partial = false;
    std::string stage;
};

// Fits `data` with the configuration and parameters of `doc`.  The
// configuration's field range and point count are set from the data (see
// fit.cpp); its mw_GHz, when absent, from the file's frequency.  Throws
// FitError or ConfigError for a fit that cannot be set up (a key the
// configuration does not take, bounds it refuses, too few points), and
// std::runtime_error when no simulation in the bounds succeeds.
FitResult fit_spectrum(const FitDocument &doc, const MeasuredSpectrum &data, const FitOptions &options = {});

// Fits several spectra together (spectrum_set.h): data[k] is the spectrum of
// doc.spectra[k] (or, when doc.spectra is empty, the k-th of spectra named
// 1, 2, ...).  The sample's parameters are shared, each spectrum's scale and
// baseline solved on its own, field_offset_mT and phase_deg (and the keys of
// "per_spectrum") varied for each spectrum apart.  One spectrum without
// entries is fit_spectrum's fit.
FitResult fit_spectra(const FitDocument &doc, const std::vector<MeasuredSpectrum> &data, const FitOptions &options = {});

// The result as the JSON document written by `pairspec fit` (docs/keys.md);
// with curves, each spectrum's field, data, fit, residual and components too
// (as the C interface returns them).
Document result_document(const FitResult &result, bool curves = false);

// A spectrum's curve as CSV: the field in the data file's unit (column
// field_G, field_mT or field_T), data, fit, residual, then component_1, ... for a
// mixture; a comment line first says how the fit is made.
std::string curve_csv(const SpectrumFit &spectrum);

}  // namespace pairspec::fit

#endif
