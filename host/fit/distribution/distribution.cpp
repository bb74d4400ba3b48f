#include "distribution/distribution.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <set>

#include "config_json.h"
#include "distribution/distance_grid.h"
#include "distribution/resolution.h"
#include "model.h"
#include "noise.h"

namespace pairspec::fit {

namespace {

constexpr double kMostlyUnresolved = 0.5;  // of the signal's pairs beyond the limit: a warning
constexpr double kKernelNucleiMiss = 0.005;  // of the largest value: what a run warns of, as its own choice does
// Sticks are broadened again for lines from 0.7 to 1.4 times the width their
// powder average was refined for (as the fit's model does, model.h).
constexpr double kReuseNarrowest = 0.7, kReuseWidest = 1.4;
constexpr double kLinewidthTolerance = 1e-3;  // of the range, where the golden section stops

[[noreturn]] void bad(const std::string &key, const std::string &what) { throw FitError(key, what); }

std::atomic<std::size_t> *spectra_counter(const DistributionOptions &options) {
    return options.progress ? &options.progress->spectra : options.spectra_done;
}


double number(const Document &v, const std::string &key, const std::string &want) {
    if (!v.is_number() || !std::isfinite(v.get<double>())) bad(key, want);
    return v.get<double>();
}


}  // namespace

bool has_distribution_block(const std::string &text) {
    try {
        const Document d = Document::parse(text);
        return d.is_object() && d.contains("distribution");
    } catch (const Document::exception &) {
        return false;
    }
}

DistributionDocument read_distribution_document(const std::string &text) {
    Document doc = parse_document(text);
    if (!doc.is_object()) throw ConfigError("", "the configuration must be a JSON object");
    if (!doc.contains("distribution")) bad("distribution", "missing");
    if (doc.contains("fit"))
        bad("fit", "a document holds a \"fit\" block or a \"distribution\" block, not both (the distribution's "
                   "other parameters are those of the configuration)");
    const Document block = doc["distribution"];
    doc.erase("distribution");
    if (!block.is_object()) bad("distribution", "must be an object, e.g. {\"range_angstrom\": [6, 30]}");
    static const char *const known[] = {"range_angstrom", "step_angstrom", "grid_angstrom", "alpha", "baseline",
                                        "spins_apart", "bootstrap", "seed", "cache", "field_unit", "vary", "interpolate"};
    for (const auto &item : block.items())
        if (std::find_if(std::begin(known), std::end(known), [&](const char *k) { return item.key() == k; }) == std::end(known))
            bad("distribution." + item.key(), "unknown key (the distribution block takes range_angstrom, step_angstrom, "
                                              "grid_angstrom, alpha, baseline, spins_apart, bootstrap, seed, cache, field_unit, vary, interpolate)");
    DistributionDocument d;
    d.config = doc;
    if (block.contains("grid_angstrom")) {
        const std::string key = "distribution.grid_angstrom", want = "must be a list of distances in angstrom, increasing";
        if (block.contains("range_angstrom") || block.contains("step_angstrom"))
            bad(key, "give either grid_angstrom or range_angstrom and step_angstrom");
        if (!block["grid_angstrom"].is_array()) bad(key, want);
        for (const Document &v : block["grid_angstrom"]) d.r.push_back(number(v, key, want));
        check_distance_grid(d.r, key);
    } else {
        double from = 6, to = 30, step = 0.5;
        if (block.contains("range_angstrom")) {
            const std::string key = "distribution.range_angstrom", want = "must be [SHORTEST, LONGEST] in angstrom";
            const Document &v = block["range_angstrom"];
            if (!v.is_array() || v.size() != 2) bad(key, want);
            from = number(v[0], key, want);
            to = number(v[1], key, want);
        }
        if (block.contains("step_angstrom"))
            step = number(block["step_angstrom"], "distribution.step_angstrom", "must be a number of angstrom");
        if (!(step > 0)) bad("distribution.step_angstrom", "must be a positive number of angstrom");
        d.r = distance_grid(from, to, step, block.contains("range_angstrom") ? "distribution.range_angstrom"
                                                                             : "distribution.step_angstrom");
    }
    if (block.contains("alpha")) {
        const Document &a = block["alpha"];
        const std::string key = "distribution.alpha";
        if (a.is_string()) {
            const std::string s = a.get<std::string>();
            if (s == "gcv") d.inversion.rule = AlphaRule::gcv;
            else if (s == "aic") d.inversion.rule = AlphaRule::aic;
            else if (s == "lcurve") d.inversion.rule = AlphaRule::lcurve;
            else bad(key, "must be \"gcv\", \"aic\", \"lcurve\" or a number (0 or more)");
        } else {
            const double x = number(a, key, "must be \"gcv\", \"aic\", \"lcurve\" or a number (0 or more)");
            if (x < 0) bad(key, "must be 0 or more");
            d.inversion.rule = AlphaRule::fixed;
            d.inversion.alpha = x;
        }
    }
    if (block.contains("baseline")) {
        const Document &b = block["baseline"];
        const std::string s = b.is_string() ? b.get<std::string>() : "";
        if (s == "none") d.baseline = Baseline::none;
        else if (s == "constant") d.baseline = Baseline::constant;
        else if (s == "linear") d.baseline = Baseline::linear;
        else bad("distribution.baseline", "must be one of: none | constant | linear");
    }
    if (block.contains("spins_apart")) {
        if (!block["spins_apart"].is_boolean()) bad("distribution.spins_apart", "must be true or false");
        d.spins_apart = block["spins_apart"].get<bool>();
    }
    if (block.contains("bootstrap")) {
        const double x = number(block["bootstrap"], "distribution.bootstrap", "must be an integer from 0 to 10000");
        if (x != std::floor(x) || x < 0 || x > 10000) bad("distribution.bootstrap", "must be an integer from 0 to 10000");
        d.inversion.bootstrap = static_cast<int>(x);
    }
    if (block.contains("seed")) {
        const double x = number(block["seed"], "distribution.seed", "must be an integer from 0 to 2^32 - 1");
        if (x != std::floor(x) || x < 0 || x > 4294967295.0) bad("distribution.seed", "must be an integer from 0 to 2^32 - 1");
        d.inversion.seed = static_cast<unsigned>(x);
    }
    if (block.contains("cache")) {
        const Document &c = block["cache"];
        if (c.is_boolean() && !c.get<bool>()) d.use_cache = false;
        else if (c.is_string() && !c.get<std::string>().empty()) d.cache_dir = c.get<std::string>();
        else bad("distribution.cache", "must be a folder (where kernels are kept) or false (none kept)");
    }
    if (block.contains("field_unit")) {
        const std::string s = block["field_unit"].is_string() ? block["field_unit"].get<std::string>() : "";
        if (!field_unit_named(s)) bad("distribution.field_unit", "must be \"G\", \"mT\" or \"T\" (the unit of the data's field axis)");
        d.field_unit = field_unit_named(s);
    }
    if (block.contains("interpolate")) {
        if (!block["interpolate"].is_boolean()) bad("distribution.interpolate", "must be true or false");
        d.interpolate = block["interpolate"].get<bool>();
    }
    if (block.contains("vary")) {
        const Document &v = block["vary"];
        if (!v.is_object() || v.empty())
            bad("distribution.vary", "must be {KEY: [LOW, HIGH], ...}, KEY one of linewidth_mT, linewidth_mT[0], "
                                     "linewidth_mT[1], field_offset_mT, phase_deg");
        for (const auto &item : v.items()) {
            const std::string key = "distribution.vary." + item.key();
            if (!is_line_parameter(item.key()))
                bad(key, "only the line (linewidth_mT, linewidth_mT[0], linewidth_mT[1], field_offset_mT, phase_deg) is "
                         "fitted around the inversion: any other parameter changes every column's powder average, and "
                         "each step would simulate the whole kernel again (minutes for two nitroxides); fit it first "
                         "with a one-Gaussian distance (r_sigma_angstrom in a fit block) and hold it here");
            const bool width = item.key().rfind("linewidth_mT", 0) == 0;
            const std::string want = width ? "must be [LOW, HIGH], 0 < LOW < HIGH (mT)"
                                           : "must be [LOW, HIGH], LOW < HIGH";
            const Document &b = item.value();
            if (!b.is_array() || b.size() != 2) bad(key, want);
            const double lo = number(b[0], key, want), hi = number(b[1], key, want);
            if (!(lo < hi) || (width && !(lo > 0))) bad(key, want);
            if (item.key() == "phase_deg" && (lo < -360 || hi > 360)) bad(key, "must lie within -360 and 360 degrees");
            d.vary.push_back({item.key(), lo, hi});
        }
    }
    return d;
}

namespace {

// The configuration on the data's axis: r's spread off (the grid is the
// spread), its direction random unless the document fixes it, the
// frequency from the file where the document gives none.
Document simulated_configuration(const DistributionDocument &doc, const MeasuredSpectrum &data, const FieldAxis &axis,
                                 DistributionResult &out) {
    Document config = doc.config;
    if (config.contains("spins") && config["spins"] == 1) bad("spins", "a distance distribution needs the pair (\"spins\": 2)");
    if (config.contains("components")) bad("components", "a distance distribution is of one species: a mixture is not taken");
    if (!config.contains("mw_GHz")) {
        if (!data.mw_GHz) bad("mw_GHz", "the data carry no microwave frequency: give \"mw_GHz\" in the configuration");
        config["mw_GHz"] = *data.mw_GHz;
        char text[96];
        std::snprintf(text, sizeof text, "mw_GHz %.9g from the data file", *data.mw_GHz);
        out.notes.push_back(text);
    }
    if (config.contains("r_sigma_angstrom")) {
        config.erase("r_sigma_angstrom");
        out.notes.push_back("r_sigma_angstrom is left out: the distribution over the grid is the spread");
    }
    out.random_direction = !(config.contains("r_direction") && config["r_direction"] == "fixed");
    if (!config.contains("r_direction")) out.notes.push_back("r's direction random (the configuration names none)");
    config["r_direction"] = out.random_direction ? "random" : "fixed";
    config["field_mT"] = {axis.first(), axis.last()};
    config["points"] = axis.grid_points();
    if (!config.contains("r_angstrom") || out.random_direction) {
        config["r_angstrom"] = {0, 0, 15};  // its length is the grid's; random: its direction too
    } else {
        const Config given = parse_config(config.dump());
        const Vector3 &v = given.r_angstrom;
        const double l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        config["r_angstrom"] = {15 * v[0] / l, 15 * v[1] / l, 15 * v[2] / l};
    }
    return config;
}

// The line fitted around the inversion: the kernel built with its sticks,
// broadened again at each point of golden sections on each parameter in
// turn (the rule's criterion, no resamples), and left broadened at the
// best point, which is written into the configuration.
DistanceKernel fitted_line_kernel(const DistributionDocument &doc, const Config &c, const FieldAxis &axis,
                                  const Eigen::VectorXd &y, const Eigen::MatrixXd &baseline,
                                  const DistributionOptions &options, Config &line, DistributionResult &out) {
    const bool voigt = c.lineshape == Lineshape::voigt;
    if (c.mI_widths) bad("distribution.vary", "widths that follow m_I are not fitted around the inversion");
    LineState state{line_shape_of(c), 0.0};
    std::vector<double> start;
    for (const LineParameter &p : doc.vary) {
        const std::string key = "distribution.vary." + p.key;
        if (voigt && p.key == "linewidth_mT")
            bad(key, "a Voigt line has two widths: vary linewidth_mT[0] (the Gaussian's) or linewidth_mT[1] (the Lorentzian's)");
        if (!voigt && p.key != "linewidth_mT" && p.key.rfind("linewidth_mT", 0) == 0)
            bad(key, "the line has one width: vary linewidth_mT");
        start.push_back(std::clamp(line_parameter(state, p.key), p.low, p.high));
    }
    // The widths: every line of the box within 0.7 and 1.4 times the width
    // the powder averages are refined for.
    auto fwhm_at = [&](bool high) {
        LineState corner = state;
        for (const LineParameter &p : doc.vary)
            if (p.key.rfind("linewidth_mT", 0) == 0) set_line_parameter(corner, p.key, high ? p.high : p.low);
        Config probe = c;
        if (voigt) probe.linewidth_mT = corner.shape.gaussian_fwhm_mT, probe.lorentzian_fwhm_mT = corner.shape.lorentzian_fwhm_mT;
        else probe.linewidth_mT = line_parameter(corner, "linewidth_mT");
        return probe.line_fwhm_mT();
    };
    const double refined = c.line_fwhm_mT();
    if (fwhm_at(false) < kReuseNarrowest * refined * (1 - 1e-12) || fwhm_at(true) > kReuseWidest * refined * (1 + 1e-12)) {
        char text[320];
        std::snprintf(text, sizeof text,
                      "the widths' range must keep the line's width within %.3g and %.3g mT (0.7 and 1.4 times the "
                      "configuration's, for which the powder averages are refined): move linewidth_mT into the range's middle",
                      kReuseNarrowest * refined, kReuseWidest * refined);
        for (const LineParameter &p : doc.vary)
            if (p.key.rfind("linewidth_mT", 0) == 0) bad("distribution.vary." + p.key, text);
    }
    DistributionProgress *progress = options.progress;
    if (progress) {
        progress->spectra_total = doc.r.size() + (doc.spins_apart ? 1 : 0);
        progress->stage = DistributionProgress::kernel;
    }
    DistanceKernel kernel = build_kernel(c, doc.r, out.random_direction, axis, doc.spins_apart, options.threads,
                                         spectra_counter(options), true, 0.0, progress ? &progress->run : nullptr);
    out.notes.push_back("the kernel of a fitted line is not kept");
    for (const LineParameter &p : doc.vary)
        if (p.key == "field_offset_mT") {
            const double widest = largest_offset_mT(kernel);
            if (p.low < -widest || p.high > widest) {
                char text[240];
                std::snprintf(text, sizeof text,
                              "must lie within -%.3g and %.3g mT (a third of the margin the kernel's sticks are binned "
                              "over beyond the sweep)", widest, widest);
                bad("distribution.vary.field_offset_mT", text);
            }
        }
    if (progress) progress->stage = DistributionProgress::outer_loop;
    InversionOptions quick = doc.inversion;
    quick.bootstrap = 0;
    quick.bias_allowance = false;
    auto at = [&](const std::vector<double> &x) {
        LineState s = state;
        for (std::size_t i = 0; i < x.size(); ++i) set_line_parameter(s, doc.vary[i].key, x[i]);
        return s;
    };
    auto criterion = [&](const std::vector<double> &x) {
        if (progress) {
            if (progress->run.cancelled()) throw Cancelled();
            ++progress->outer_steps;
        }
        broaden_kernel(kernel, at(x), axis, options.threads);
        const Inversion q =
            invert_distribution(kernel.columns, doc.spins_apart ? kernel.monomer : Eigen::VectorXd(), y, baseline, doc.r, quick);
        const double value = quick.rule == AlphaRule::gcv   ? q.scan.gcv[q.scan.gcv_best]
                             : quick.rule == AlphaRule::aic ? q.scan.aic[q.scan.aic_best]
                                                            : q.rss;
        out.vary_tried.push_back(x);
        out.criterion_tried.push_back(value);
        return value;
    };
    for (const LineParameter &p : doc.vary) out.vary_keys.push_back(p.key);
    out.vary_values = minimise_in_turn(doc.vary, start, criterion, kLinewidthTolerance);
    const LineState best = at(out.vary_values);
    broaden_kernel(kernel, best, axis, options.threads);
    for (std::size_t i = 0; i < doc.vary.size(); ++i) {
        const LineParameter &p = doc.vary[i];
        const double v = out.vary_values[i];
        if (v - p.low < 0.01 * (p.high - p.low) || p.high - v < 0.01 * (p.high - p.low))
            out.warnings.push_back("the fitted " + p.key + " lies at a bound of its range");
        if (p.key == "linewidth_mT") {
            out.linewidth = v;
            for (const std::vector<double> &x : out.vary_tried) out.linewidth_tried.push_back(x[i]);
        }
    }
    // The best line into the configuration (and the line the resolution is judged for).
    if (voigt) {
        line.linewidth_mT = best.shape.gaussian_fwhm_mT;
        line.lorentzian_fwhm_mT = best.shape.lorentzian_fwhm_mT;
        out.configuration["linewidth_mT"] = {best.shape.gaussian_fwhm_mT, best.shape.lorentzian_fwhm_mT};
    } else {
        line.linewidth_mT = line_parameter(best, "linewidth_mT");
        out.configuration["linewidth_mT"] = line.linewidth_mT;
    }
    line.phase_deg = best.shape.phase_deg;
    if (best.shape.phase_deg != c.phase_deg) out.configuration["phase_deg"] = best.shape.phase_deg;
    out.field_offset_mT = best.offset_mT;
    if (best.offset_mT != 0) {
        // As a fit's curve: the spectrum at the data's fields plus the offset.
        out.configuration["field_mT"] = {axis.first() + best.offset_mT, axis.last() + best.offset_mT};
        out.notes.push_back("field_mT of the configuration is the data's axis plus the fitted field_offset_mT");
    }
    return kernel;
}

// The kernel from the store when its key is this one's, else built (the far
// columns interpolated in the coupling, kernel.h) and offered to the store.
DistanceKernel stored_or_built(const DistributionDocument &doc, const Config &c, const FieldAxis &axis,
                               double interpolate_from, const DistributionOptions &options, const KernelStore &store,
                               DistributionResult &out) {
    std::optional<DistanceKernel> kept;
    if (store.load) kept = store.load(out.kernel_key);
    if (kept && kept->key == out.kernel_key) {
        out.kernel_from_store = true;
        out.kernel_interpolated = doc.r.size() - kernel_plan(doc.r, interpolate_from).direct.size();
        return std::move(*kept);
    }
    DistributionProgress *progress = options.progress;
    if (progress) {
        const KernelPlan plan = kernel_plan(doc.r, interpolate_from);
        progress->spectra_total = plan.direct.size() + plan.nodes.size() + (doc.spins_apart ? 1 : 0);
        progress->stage = DistributionProgress::kernel;
    }
    DistanceKernel kernel = build_kernel(c, doc.r, out.random_direction, axis, doc.spins_apart, options.threads,
                                         spectra_counter(options), false, interpolate_from,
                                         progress ? &progress->run : nullptr);
    kernel.key = out.kernel_key;
    out.kernel_interpolated = kernel.interpolated;
    if (store.store) {
        const std::string note = store.store(kernel);
        if (!note.empty()) out.notes.push_back(note);
    }
    return kernel;
}

// What the kernel's nuclei miss at the shortest distance, where a nucleus
// is resolved that the run's own choice would take exactly.
void describe_kernel_nuclei(DistributionResult &out) {
    const KernelNuclei &k = out.kernel_nuclei;
    char text[400];
    if (k.demoted) {
        std::snprintf(text, sizeof text,
                      "at the shortest distances a nucleus that a single spectrum would take exactly has its manifolds "
                      "resolved in the kernel (exact nuclei would cost each distance hundreds of spectra)");
        out.notes.push_back(text);
    }
    if (k.miss > kKernelNucleiMiss) {
        std::snprintf(text, sizeof text,
                      "at %.1f angstrom the kernel's nuclei are about %.1f%% of the largest value off the exact nuclei "
                      "(the pair mixes its electron states); P(r) at the shortest distances is the less certain",
                      k.at_r, 100 * k.miss);
        out.warnings.push_back(text);
    }
}

// What the spectrum cannot resolve: the limit for its line, the distances
// beyond, and a warning when most of the signal lies there.
void judge_resolution(const std::vector<double> &r, const Config &line, DistributionResult &out) {
    const Inversion &inv = out.inversion;
    out.resolution_limit = resolution_limit_angstrom(line);
    const Eigen::VectorXd w = quadrature_weights(r);
    for (std::size_t i = 0; i < r.size(); ++i) {
        out.unresolved.push_back(r[i] > out.resolution_limit);
        if (out.unresolved.back()) out.unresolved_share += w[static_cast<Eigen::Index>(i)] * inv.P[i];
    }
    out.signal_unresolved = (1 - inv.spins_apart) * out.unresolved_share + inv.spins_apart;
    char text[320];
    if (out.signal_unresolved > kMostlyUnresolved) {
        std::snprintf(text, sizeof text,
                      "%.0f%% of the pairs lie beyond %.1f angstrom (or have their spins apart), where the dipolar "
                      "splitting is below the linewidth: the spectrum cannot tell those distances apart",
                      100 * out.signal_unresolved, out.resolution_limit);
        out.warnings.push_back(text);
    }
    if (r.back() > out.resolution_limit) {
        std::snprintf(text, sizeof text, "distances beyond %.1f angstrom are marked unresolved", out.resolution_limit);
        out.notes.push_back(text);
    }
}

}  // namespace

DistributionResult distribution_of(const DistributionDocument &doc, const MeasuredSpectrum &data,
                                   const DistributionOptions &options, const KernelStore &store) {
    const auto start = std::chrono::steady_clock::now();
    DistributionResult out;
    if (data.field_mT.size() != data.intensity.size() || data.intensity.size() < 2)
        bad("data", "the measured spectrum needs at least 2 points");
    const FieldAxis axis(data.field_mT);
    if (!axis.uniform())
        out.notes.push_back("the field axis is not uniform: simulated on " + std::to_string(axis.grid_points()) +
                            " equally spaced points and interpolated linearly");
    out.configuration = simulated_configuration(doc, data, axis, out);
    const Config c = parse_config(out.configuration.dump());

    // Columns beyond where 3/2 d(r) is two widths are interpolated in the
    // coupling (kernel.h); the key names that too.
    const double interpolate_from =
        doc.interpolate && doc.vary.empty() ? resolution_limit_angstrom(c) / std::cbrt(2.0) : 0.0;
    out.kernel_nuclei = kernel_nuclei(c, doc.r);
    describe_kernel_nuclei(out);
    const nlohmann::json canonical = nlohmann::json::parse(out.configuration.dump());  // keys sorted
    out.kernel_key = kernel_key(canonical.dump(), doc.r, out.random_direction, axis, doc.spins_apart, interpolate_from);
    const Eigen::VectorXd y = Eigen::Map<const Eigen::VectorXd>(data.intensity.data(), static_cast<Eigen::Index>(data.intensity.size()));
    const Eigen::MatrixXd baseline = baseline_columns(data.field_mT, doc.baseline);
    Config line = c;  // the line the inversion uses
    const DistanceKernel kernel = !doc.vary.empty()
                                      ? fitted_line_kernel(doc, c, axis, y, baseline, options, line, out)
                                      : stored_or_built(doc, c, axis, interpolate_from, options, store, out);
    if (!out.kernel_from_store) out.kernel_spectra = kernel.spectra, out.kernel_seconds = kernel.seconds;

    InversionOptions inversion = doc.inversion;
    if (DistributionProgress *progress = options.progress) {
        progress->resamples_total = static_cast<std::size_t>(std::max(0, inversion.bootstrap));
        progress->stage = DistributionProgress::inversion;
        inversion.cancel = &progress->run.cancel;
        inversion.resampled = &progress->resamples;
    }
    out.inversion = invert_distribution(kernel.columns, doc.spins_apart ? kernel.monomer : Eigen::VectorXd(), y, baseline,
                                        doc.r, inversion);
    const Inversion &inv = out.inversion;
    out.field_mT = data.field_mT;
    out.data = data.intensity;
    out.model.assign(inv.fit.data(), inv.fit.data() + inv.fit.size());
    const double N = static_cast<double>(y.size());
    out.rms_residual = std::sqrt(inv.rss / N);
    out.noise = estimate_noise(data.intensity);
    out.reduced_chi_square = out.noise > 0 ? inv.rss / (std::max(N - inv.effective_parameters, 1.0) * out.noise * out.noise) : 0;
    judge_resolution(doc.r, line, out);
    if (inv.alpha_at_scan_end) out.warnings.push_back("the regularisation parameter lies at an end of its scan");
    if (!inv.modes.empty() && inv.modes.front().r <= doc.r[1]) {
        char text[320];
        std::snprintf(text, sizeof text,
                      "P has a mode at the grid's shortest distance (%.1f angstrom): broad features the model lacks "
                      "(a wider line, a baseline) show this way too; a shorter range_angstrom tells whether it is real",
                      doc.r.front());
        out.warnings.push_back(text);
    }
    out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (options.progress) options.progress->stage = DistributionProgress::done;
    return out;
}

namespace {

// A number, or null where it is not known (NaN) or infinite.
Document finite(double x) { return std::isfinite(x) ? Document(x) : Document(nullptr); }

Document interval(double value, double low, double high, double uncertainty, const BiasAllowance &bias) {
    Document d;
    d["value"] = finite(value);
    d["low95"] = finite(low);
    d["high95"] = finite(high);
    d["uncertainty"] = finite(uncertainty);
    d["bias"] = {finite(bias.below), finite(bias.above)};  // how far the interval was widened below and above
    return d;
}

}  // namespace

Document distribution_result_document(const DistributionResult &r) {
    const Inversion &inv = r.inversion;
    Document d;
    Document &p = d["distribution"];
    p["r_angstrom"] = inv.r;
    p["P"] = inv.P;
    p["lower"] = inv.lower;
    p["upper"] = inv.upper;
    p["unresolved"] = r.unresolved;
    p["mean_angstrom"] = interval(inv.mean, inv.mean_low, inv.mean_high, inv.mean_uncertainty, inv.mean_bias);
    p["width_angstrom"] = interval(inv.width, inv.width_low, inv.width_high, inv.width_uncertainty, inv.width_bias);
    p["modes"] = Document::array();
    for (const Mode &m : inv.modes) {
        Document one = interval(m.r, m.low, m.high, m.uncertainty, m.bias);
        one["height"] = m.height;
        p["modes"].push_back(one);
    }
    p["spins_apart"] = interval(inv.spins_apart, inv.spins_apart_low, inv.spins_apart_high, std::nan(""), inv.spins_apart_bias);
    p["alpha"] = {{"value", inv.alpha},   {"rule", inv.rule},       {"gcv", inv.alpha_gcv},
                  {"aic", inv.alpha_aic}, {"lcurve", inv.alpha_lcurve}, {"at_scan_end", inv.alpha_at_scan_end},
                  {"plausible", {inv.alpha_plausible_low, inv.alpha_plausible_high}}};
    p["alpha_scan"] = {{"alpha", inv.scan.alpha}, {"rss", inv.scan.rss}, {"penalty", inv.scan.penalty},
                       {"effective_parameters", inv.scan.effective}};
    p["effective_parameters"] = inv.effective_parameters;
    p["band"] = {{"method", "basic bootstrap over the residuals, joined with the linear problem's interval"},
                 {"resamplings", inv.resamplings}};
    p["resolution_limit_angstrom"] = r.resolution_limit;
    p["unresolved_share"] = r.unresolved_share;
    p["signal_unresolved"] = r.signal_unresolved;
    p["direction"] = r.random_direction ? "random" : "fixed";
    if (std::isfinite(r.linewidth))
        p["linewidth_mT"] = {{"value", r.linewidth}, {"tried", r.linewidth_tried}, {"criterion", r.criterion_tried}};
    if (!r.vary_values.empty()) {
        Document &v = p["vary"];
        v["value"] = Document::object();
        for (std::size_t i = 0; i < r.vary_keys.size(); ++i) v["value"][r.vary_keys[i]] = r.vary_values[i];
        v["keys"] = r.vary_keys;
        v["tried"] = r.vary_tried;
        v["criterion"] = r.criterion_tried;
    }
    p["kernel"] = {{"distances", inv.r.size()}, {"spectra", r.kernel_spectra}, {"seconds", r.kernel_seconds},
                   {"from_cache", r.kernel_from_store}, {"interpolated", r.kernel_interpolated}};
    d["noise"] = r.noise;
    d["reduced_chi_square"] = r.reduced_chi_square;
    d["rms_residual"] = r.rms_residual;
    d["points"] = r.data.size();
    d["sign"] = inv.sign;
    d["baseline"] = Document::array();
    for (Eigen::Index k = 0; k < inv.baseline.size(); ++k) d["baseline"].push_back(inv.baseline[k]);
    d["warnings"] = r.warnings;
    d["notes"] = r.notes;
    d["seconds"] = r.seconds;
    d["configuration"] = r.configuration;
    return d;
}

}  // namespace pairspec::fit
