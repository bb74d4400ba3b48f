#include "fit_stages.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "component_weights.h"
#include "config_json.h"
#include "labels.h"
#include "lines/nuclear_treatment.h"
#include "noise.h"
#include "refine.h"
#include "relabel.h"
#include "sample/sample_parts.h"
#include "stages.h"

namespace pairspec::fit {

namespace {

constexpr double kLevel95Sigmas = 1.959963984540054;  // the 95% interval in standard uncertainties
constexpr double kAtBound = 1e-3;  // "at a bound": within this fraction of the range
constexpr int kLocalStarts = 6;
constexpr double kLackOfFit = 1.5;  // reduced chi-square above this (or five of its standard deviations) warns
constexpr int kRestarts = 2;        // refinements restarted from a better point found by a profile
constexpr int kScanPoints = 17;     // the coarse profile of each multimodal parameter over its range
constexpr int kScanIterations = 6;
constexpr int kAskedPoints = 25;    // the profile asked for (drawn in the plot)
constexpr int kFinalIterations = 10;
constexpr int kScanRounds = 3;        // scans made again from a much better minimum, at the most
constexpr double kScanAgain = 25.0;   // "much better": delta chi-square below the scans' start

double apart(const std::vector<double> &a, const std::vector<double> &b) {
    double d = 0;
    for (std::size_t j = 0; j < a.size(); ++j) d = std::max(d, std::fabs(a[j] - b[j]));
    return d;
}

// Refines a dip of a scan that lies in no known basin and keeps what it reaches.
void refine_dip(FitRun &run, const std::vector<double> &dip) {
    Model &model = run.model;
    for (const Minimum &m : run.minima)
        if (apart(m.u, dip) < 2 * kSameMinimum) return;
    // As in the global stage: the descent on cheap spectra, then on full
    // ones only from where it comes near the best.
    model.set_preview(true);
    const Refined rc = refine(model, dip);
    model.set_preview(false);
    if (!std::isfinite(rc.rss)) return;
    if (!(rc.rss <= kNearBest * run.minima.front().rss)) {
        run.minima.push_back({rc.u, rc.rss, rc.iterations, true});
        return;
    }
    const Refined r = refine(model, rc.u);
    run.result.refine_iterations += r.iterations;
    run.minima.push_back({r.u, r.rss, r.iterations});
}

// Each spectrum's rows of the joint residual with its noise's
// autocorrelation: the rows of different spectra are independent, so the
// joint correlation matrix is block diagonal (uncertainty.h).
std::vector<NoiseRows> noise_rows(const Model &model) {
    std::vector<NoiseRows> rows;
    for (std::size_t c = 0; c < model.spectra(); ++c)
        rows.push_back({model.channel(c).first_residual, model.channel(c).axis.points(), model.noise_level(c).autocorrelation});
    return rows;
}

// The minima without duplicates of ones before them (a restart may have reached one).
void drop_repeated_minima(FitRun &run) {
    std::vector<Minimum> distinct;
    for (const Minimum &m : run.minima) {
        bool known = false;
        for (const Minimum &d : distinct) known = known || apart(d.u, m.u) < kSameMinimum;
        if (!known) distinct.push_back(m);
    }
    run.minima = distinct;
    run.result.minima = run.minima.size();
}

}  // namespace

void FitRun::checkpoint() const {
    if (!options.progress || !options.progress->checkpoint) return;
    const std::vector<double> &at = model.best_u().empty() ? (minima.empty() ? model.start_u() : minima.front().u)
                                                           : model.best_u();
    FitResult partial;
    partial.partial = true;
    static const char *const names[] = {"setting up", "global search", "refining", "uncertainties", "done"};
    partial.stage = names[std::min(4, std::max(0, options.progress->stage.load()))];
    for (std::size_t i = 0; i < model.parameters(); ++i) {
        partial.keys.push_back(doc.vary[i].key);
        partial.low.push_back(model.low(i));
        partial.high.push_back(model.high(i));
        partial.best.push_back(model.to_x(i, std::min(1.0, std::max(0.0, at[i]))));
    }
    partial.rss = !model.best_u().empty() ? model.best_rss() : minima.empty() ? HUGE_VAL : minima.front().rss;
    partial.points = model.points();
    partial.rms_residual = std::sqrt(partial.rss / static_cast<double>(model.points()));
    partial.noise = model.noise();
    partial.simulations = model.simulations();
    partial.cheap_simulations = model.previews();
    partial.notes = result.notes;
    options.progress->checkpoint(partial);
}

void search_globally(FitRun &run) {
    const FitDocument &doc = run.doc;
    Model &model = run.model;
    run.stage(FitProgress::global);
    GlobalSearch search;
    search.start_points = doc.global_evaluations < 0 ? 0
                          : doc.global_evaluations > 0 ? doc.global_evaluations
                                                       : default_start_points(model);
    search.local_starts = doc.global_evaluations < 0 ? 1 : doc.local_starts > 0 ? doc.local_starts : kLocalStarts;
    run.minima = staged_search(model, search, run.result.stages);
    if (run.minima.empty())
        throw std::runtime_error("no simulation within the bounds succeeded (every point was refused or non-finite)");
    run.result.global_simulations = model.simulations();
    for (const Minimum &m : run.minima) run.result.refine_iterations += m.iterations;
    run.result.refine_simulations = 0;  // the refinements are part of the global stage's multi-start
}

// The profile of each multimodal parameter over its whole range (coarse):
// where it dips, another minimum lies, perhaps one the start set missed;
// each dip is refined in all parameters and kept.  When a scan passes far
// below the minimum it started from (that minimum was a poor one), the
// scans are made again from the new best, whose valleys they then follow.
void scan_multimodal(FitRun &run) {
    Model &model = run.model;
    const std::size_t p = model.parameters();
    run.stage(FitProgress::uncertainty);
    for (int round = 0; round < kScanRounds && run.doc.global_evaluations >= 0; ++round) {
        run.scans.clear();
        const std::size_t before = model.simulations();
        const double s2 = run.minima.front().rss / static_cast<double>(model.degrees_of_freedom());
        const double v = std::max(model.noise() * model.noise(), s2) > 0 ? std::max(model.noise() * model.noise(), s2) : 1.0;
        const std::vector<double> u0 = run.minima.front().u;
        const double rss0 = run.minima.front().rss;
        std::vector<std::size_t> scanned;
        for (std::size_t i = 0; i < p; ++i)
            if (model.multimodal(i)) scanned.push_back(i);
        // Each step re-optimised on cheap spectra, its value taken on a full
        // one: the cheap residual's error varies over the range by more than
        // the shallow valleys a scan has to show, but its optimum lies close
        // enough to the full one for that value.
        const std::vector<ProfileCurve> curves =
            full_profiles(model, scanned, u0, rss0, v, kScanPoints, kScanIterations, true);
        for (std::size_t a = 0; a < scanned.size(); ++a) {
            const std::size_t i = scanned[a];
            const ProfileCurve &c = curves[a];
            run.scans.push_back({run.doc.vary[i].key, c.x, c.delta_chi_square, true});
            for (const std::vector<double> &dip : profile_dips(c, model.to_x(i, u0[i]))) refine_dip(run, dip);
        }
        std::stable_sort(run.minima.begin(), run.minima.end(),
                         [](const Minimum &a, const Minimum &b) { return a.rss < b.rss; });
        run.result.profile_simulations += model.simulations() - before;
        if ((rss0 - run.minima.front().rss) / v < kScanAgain) break;
    }
}

namespace {

// The noise confirmed on the residual of the best fit (noise.h), each
// spectrum's on its own residual in the data's units.  With several
// spectra each residual is weighed by its noise: where the confirmed noise
// moves a weight, the minima kept are valued again under the new weights,
// and the best of them refined once more.
void confirm_noise_on_best(FitRun &run) {
    Model &model = run.model;
    const Evaluation &e = model.evaluate(run.minima.front().u);
    if (!e.ok) return;
    if (model.spectra() == 1) {
        model.set_noise_level(confirm_noise(model.noise_level(), std::vector<double>(e.residual.data(), e.residual.data() + e.residual.size())));
        return;
    }
    std::vector<NoiseEstimate> confirmed;
    for (std::size_t c = 0; c < model.spectra(); ++c) {
        const Eigen::VectorXd &r = e.each[c].linear.residual;
        confirmed.push_back(confirm_noise(model.noise_level(c), std::vector<double>(r.data(), r.data() + r.size())));
    }
    bool reweighed = false;  // (e is gone once a weight moved)
    for (std::size_t c = 0; c < model.spectra(); ++c) reweighed = model.set_noise_level(c, confirmed[c]) || reweighed;
    if (!reweighed) return;
    const std::size_t before = model.simulations();
    for (Minimum &m : run.minima) {
        if (m.cheap) continue;  // far above the best, not compared
        const Evaluation &again = model.evaluate(m.u);
        m.rss = again.ok ? again.rss : HUGE_VAL;
    }
    std::stable_sort(run.minima.begin(), run.minima.end(), [](const Minimum &a, const Minimum &b) { return a.rss < b.rss; });
    const Refined r = refine(model, run.minima.front().u, {}, kFinalIterations);
    if (r.rss <= run.minima.front().rss) run.minima.front() = {r.u, r.rss, run.minima.front().iterations + r.iterations};
    run.minima.front().u = keep_component_labels(run.doc, run.minima.front().u, model.start_u());
    run.result.refine_iterations += r.iterations;
    run.result.refine_simulations += model.simulations() - before;
}

}  // namespace

// The best minimum refined once more on sticks simulated for its own line:
// re-used sticks were refined for widths up to 1.4 times off.
void refine_best(FitRun &run) {
    Model &model = run.model;
    const std::size_t before = model.simulations();
    model.forget();
    const Refined r = refine(model, run.minima.front().u, {}, kFinalIterations);
    run.minima.front() = {r.u, r.rss, run.minima.front().iterations + r.iterations};
    run.result.refine_iterations += r.iterations;
    run.result.refine_simulations += model.simulations() - before;
    // A mixture's exchangeable components under the labels they started with (labels.h).
    run.minima.front().u = keep_component_labels(run.doc, run.minima.front().u, model.start_u());
    confirm_noise_on_best(run);
}

void estimate_uncertainties(FitRun &run) {
    Model &model = run.model;
    FitResult &result = run.result;
    const std::size_t p = model.parameters();
    run.stage(FitProgress::uncertainty);
    const long dof = model.degrees_of_freedom();
    const double noise2 = model.noise() * model.noise();
    run.walks.assign(p, Walk{});
    run.walked.assign(p, false);
    for (int restart = 0;; ++restart) {
        run.u = run.minima.front().u;
        run.rss = run.minima.front().rss;
        const double s2 = run.rss / static_cast<double>(dof);
        run.variance = std::max(noise2, s2);
        if (!(run.variance > 0)) run.variance = s2 > 0 ? s2 : 1.0;
        const std::size_t before = model.simulations();
        run.cov = covariance(model, run.u, s2, noise_rows(model));
        run.variance *= run.cov.noise_factor;  // correlated noise: fewer independent points (uncertainty.h)
        result.uncertainty_simulations += model.simulations() - before;
        run.stage(FitProgress::uncertainty);
        const std::size_t before_profiles = model.simulations();
        std::vector<double> better;
        double better_rss = run.rss;
        std::vector<std::size_t> which;
        std::vector<double> sigmas;
        for (std::size_t i = 0; i < p; ++i) {
            const auto ii = static_cast<Eigen::Index>(i);
            const double sigma_u = std::sqrt(std::max(0.0, run.cov.u(ii, ii)) * run.variance / run.cov.noise_factor /
                                             (s2 > 0 ? s2 : 1.0));
            // Where the covariance's 95% interval would pass a bound, the
            // profile gives the interval (within the bounds).
            run.walked[i] = model.multimodal(i) || run.cov.undetermined[i] || run.u[i] - kLevel95Sigmas * sigma_u < 0 ||
                            run.u[i] + kLevel95Sigmas * sigma_u > 1;
            if (!run.walked[i]) continue;
            which.push_back(i);
            sigmas.push_back(run.cov.undetermined[i] ? HUGE_VAL : sigma_u);
        }
        const std::vector<Walk> walked_now = walk_profiles(model, which, sigmas, run.u, run.rss, run.variance);
        for (std::size_t a = 0; a < which.size(); ++a) {
            const std::size_t i = which[a];
            run.walks[i] = walked_now[a];
            if (!run.walks[i].better_u.empty() && run.walks[i].better_rss < better_rss) {
                better_rss = run.walks[i].better_rss;
                better = run.walks[i].better_u;
            }
        }
        result.profile_simulations += model.simulations() - before_profiles;
        if (better.empty() || restart >= kRestarts) break;
        // A profile passed below the best: refine from there and start again.
        run.stage(FitProgress::refine);
        const std::size_t before_refine = model.simulations();
        const Refined r = refine(model, better);
        result.refine_simulations += model.simulations() - before_refine;
        result.refine_iterations += r.iterations;
        run.minima.insert(run.minima.begin(), Minimum{r.u, r.rss, r.iterations});
        run.stage(FitProgress::uncertainty);
    }
    drop_repeated_minima(run);
}

void report_parameters(FitRun &run) {
    Model &model = run.model;
    FitResult &result = run.result;
    const std::size_t p = model.parameters(), n = model.points();
    const long dof = model.degrees_of_freedom();
    const double noise2 = model.noise() * model.noise();
    // The best point evaluated on sticks of its own (a profile step may lie a
    // hair below the refined minimum, by less than the restart threshold).
    const std::size_t before_final = model.simulations();
    model.forget();
    if (!model.best_u().empty() && model.best_rss() < model.evaluate(run.u).rss) run.u = model.best_u();
    run.best = model.evaluate(run.u);
    result.uncertainty_simulations += model.simulations() - before_final;
    result.points = n;
    result.degrees_of_freedom = dof;
    result.rss = run.best.rss;
    result.rms_residual = std::sqrt(run.best.rss / static_cast<double>(n));
    result.noise = model.noise();
    // The noise's lag-1 correlation: the spectrum's, or the largest of the spectra's.
    for (std::size_t c = 0; c < model.spectra(); ++c) {
        const std::vector<double> &rho = model.noise_level(c).autocorrelation;
        if (rho.size() > 1 && (c == 0 || std::fabs(rho[1]) > std::fabs(result.noise_correlation))) result.noise_correlation = rho[1];
    }
    result.chi_square_variance = run.variance;
    result.reduced_chi_square = noise2 > 0 ? run.best.rss / (static_cast<double>(dof) * noise2) : HUGE_VAL;

    result.keys.resize(p);
    result.correlation = run.cov.correlation;
    for (std::size_t i = 0; i < p; ++i) {
        const auto ii = static_cast<Eigen::Index>(i);
        result.keys[i] = run.doc.vary[i].key;
        result.low.push_back(model.low(i));
        result.high.push_back(model.high(i));
        const double x = model.to_x(i, run.u[i]);
        result.best.push_back(x);
        const double sigma =
            run.cov.undetermined[i] ? HUGE_VAL : model.range(i) * std::sqrt(std::max(0.0, run.cov.u(ii, ii)));
        result.uncertainty.push_back(sigma);
        if (run.u[i] < kAtBound || run.u[i] > 1 - kAtBound) result.at_bound.push_back(result.keys[i]);
        if (run.cov.undetermined[i]) result.undetermined.push_back(result.keys[i]);
        result.profiled.push_back(run.walked[i]);
        if (run.walked[i]) {
            const Walk &w = run.walks[i];
            result.low68.push_back(w.low68);
            result.high68.push_back(w.high68);
            result.low95.push_back(w.low95);
            result.high95.push_back(w.high95);
            result.profiles.push_back({result.keys[i], w.curve.x, w.curve.delta_chi_square, false});
        } else {
            // The covariance's sigma is taken against RSS / dof; the intervals
            // against the same variance as the profiles.
            const double s = std::isfinite(sigma) ? sigma * std::sqrt(run.variance / run.cov.noise_factor /
                                                                      (run.best.rss / static_cast<double>(dof)))
                                                  : HUGE_VAL;
            const double lo = model.low(i), hi = model.high(i);
            result.low68.push_back(std::max(lo, x - s));
            result.high68.push_back(std::min(hi, x + s));
            result.low95.push_back(std::max(lo, x - 1.96 * s));
            result.high95.push_back(std::min(hi, x + 1.96 * s));
        }
        // Against a bound the one-sided width of the 68% interval, which
        // stays within the bounds.
        if (run.walked[i] && std::isfinite(sigma) && (x - sigma < model.low(i) || x + sigma > model.high(i)))
            result.uncertainty[i] = std::max(result.high68[i] - x, x - result.low68[i]);
    }
    result.noise_correlation_factor = std::sqrt(run.cov.noise_factor);
    result.lack_of_fit_factor = std::sqrt(std::max(1.0, result.reduced_chi_square));
}

void collect_alternatives(FitRun &run) {
    Model &model = run.model;
    FitResult &result = run.result;
    const std::size_t p = model.parameters(), n = model.points();
    for (std::size_t m = 1; m < run.minima.size(); ++m) {
        if (run.minima[m].cheap) continue;  // far above the best
        const double delta = (run.minima[m].rss - run.rss) / run.variance;
        if (delta > kLevel95) continue;
        Alternative a;
        a.values = model.to_x(run.minima[m].u);
        // The same spectrum with a tensor's axes relabelled: no alternative (relabel.h).
        if (relabels_axes(result.keys, a.values, result.low95, result.high95)) {
            const std::string note = "an alternative minimum that only relabels principal axes (the same powder spectrum) is not listed";
            if (std::find(result.notes.begin(), result.notes.end(), note) == result.notes.end()) result.notes.push_back(note);
            continue;
        }
        a.delta_chi_square = std::max(0.0, delta);
        a.rms_residual = std::sqrt(run.minima[m].rss / static_cast<double>(n));
        for (std::size_t i = 0; i < p; ++i)
            if (a.values[i] < result.low95[i] || a.values[i] > result.high95[i]) {
                a.differs.push_back(result.keys[i]);
                if (std::find(result.ambiguous.begin(), result.ambiguous.end(), result.keys[i]) == result.ambiguous.end())
                    result.ambiguous.push_back(result.keys[i]);
            }
        result.alternatives.push_back(a);
    }
    // In the order of the keys.
    std::vector<std::string> ordered;
    for (const std::string &k : result.keys)
        if (std::find(result.ambiguous.begin(), result.ambiguous.end(), k) != result.ambiguous.end()) ordered.push_back(k);
    result.ambiguous = ordered;
}

// The profile over the whole range: the coarse scans, and the one asked for.
void profile_asked(FitRun &run) {
    Model &model = run.model;
    FitResult &result = run.result;
    const std::string profile_key = !run.options.profile.empty() ? run.options.profile : run.doc.profile;
    for (const Profile &s : run.scans)
        if (s.key != profile_key) result.profiles.push_back(s);
    if (profile_key.empty()) return;
    const auto at = std::find(result.keys.begin(), result.keys.end(), profile_key);
    if (at == result.keys.end()) throw FitError("fit.profile", "\"" + profile_key + "\" is not among the varied parameters");
    const std::size_t i = static_cast<std::size_t>(at - result.keys.begin());
    run.stage(FitProgress::uncertainty);
    const std::size_t before = model.simulations();
    // As the scans: each step found on cheap spectra, its value from a full one.
    const ProfileCurve c = full_profile(model, i, run.u, run.rss, run.variance, kAskedPoints, kScanIterations, true);
    result.profile_simulations += model.simulations() - before;
    result.profiles.push_back({profile_key, c.x, c.delta_chi_square, true, true});
}

void judge_lack_of_fit(FitRun &run) {
    FitResult &result = run.result;
    const long dof = run.model.degrees_of_freedom();
    const double threshold = std::max(kLackOfFit, 1 + 5 * std::sqrt(2.0 / static_cast<double>(dof)));
    if (!(result.reduced_chi_square > threshold)) return;
    result.lack_of_fit = true;
    char text[600];
    std::snprintf(text, sizeof text,
                  "the best fit stays above the noise: reduced chi-square %.3g (rms residual %.3g, %.2g times the "
                  "noise %.3g of the data); the model may be wrong or miss a component, or the search did not "
                  "reach the right basin from this start and these bounds; the uncertainties are taken against "
                  "the residual, %.3g times wider than the noise alone would make them",
                  result.reduced_chi_square, result.rms_residual, result.rms_residual / result.noise, result.noise,
                  result.lack_of_fit_factor);
    result.warnings.push_back(text);
}

namespace {

// Automatic mode takes one nucleus exactly; where the spectra fitted left
// another to a first order expected to miss, the result says so.
void warn_first_order(const Document &simulated, std::vector<std::string> &warnings) {
    try {
        const Config fitted = parse_config(simulated.dump());
        const std::size_t species = fitted.components.empty() ? 1 : fitted.components.size();
        for (std::size_t k = 0; k < species; ++k) {
            const Config one = fitted.components.empty() ? fitted : component_config(fitted, k);
            // The fit's spectra took the estimates' choice (model.cpp); the
            // direct check at the best point says what that misses.
            const NuclearTreatments used = choose_treatments(one, false), checked = choose_treatments(one);
            if (checked.exact != used.exact || checked.resolved != used.resolved) {
                char text[400];
                std::snprintf(text, sizeof text,
                              "%sthe nuclei were taken as their estimates choose; checked directly at the best fit, "
                              "a nucleus left to first order misses by over 0.5%%: simulating the result's "
                              "configuration (pairspec) takes it as the check chooses, and \"hyperfine\": \"exact\" "
                              "fits with every nucleus exactly (at many times the cost)",
                              fitted.components.empty() ? "" : ("component " + std::to_string(k) + ": ").c_str());
                warnings.push_back(text);
            }
            const FirstOrderMiss miss = checked.miss;
            if (!(miss.error > 0)) continue;
            const std::size_t index = miss.on_spin_b ? miss.nucleus - one.nucleiA.size() : miss.nucleus;
            char text[400];
            std::snprintf(text, sizeof text,
                          "%snucleus %zu of spin %s is taken to first order, which is expected to miss by about %.1f%% "
                          "of the largest value; \"hyperfine\": \"exact\" takes every nucleus exactly (at many "
                          "times the cost)",
                          fitted.components.empty() ? "" : ("component " + std::to_string(k) + ": ").c_str(),
                          index + 1, miss.on_spin_b ? "B" : "A", 100 * miss.error);
            warnings.push_back(text);
        }
    } catch (const ConfigError &) {
        // The final point was simulated, so its configuration is valid.
    }
}

}  // namespace

void assemble_result(FitRun &run) {
    Model &model = run.model;
    FitResult &result = run.result;
    const std::size_t n = model.points();
    const long dof = model.degrees_of_freedom();
    const std::size_t before_last = model.simulations();
    const Evaluation &final_eval = model.evaluate(run.u);
    run.final = final_eval;
    result.uncertainty_simulations += model.simulations() - before_last;
    result.scale = final_eval.linear.weights[0];
    result.baseline_centre_mT = model.centre_mT();
    if (final_eval.linear.baseline.size() > 0) result.baseline.push_back(final_eval.linear.baseline[0]);
    if (final_eval.linear.baseline.size() > 1) result.baseline.push_back(final_eval.linear.baseline[1] / model.half_span_mT());
    result.field_mT = model.axis().field();
    result.data.assign(model.data().data(), model.data().data() + n);
    result.model.resize(n);
    for (std::size_t k = 0; k < n; ++k) result.model[k] = result.data[k] - final_eval.residual[static_cast<Eigen::Index>(k)];
    result.configuration = final_eval.simulated;
    warn_first_order(final_eval.simulated, result.warnings);
    if (model.linear_weights() > 0 && model.spectra() == 1) {
        // A mixture's weights, solved: the scale is their sum, and the
        // configuration carries the fractions.
        const std::size_t before_weights = model.simulations();
        result.weights = component_weights(model, run.u, run.cov, run.best.rss / static_cast<double>(dof));
        result.uncertainty_simulations += model.simulations() - before_weights;
        result.scale = 0;
        for (const ComponentWeight &w : result.weights) result.scale += w.scale;
        write_fractions(result.configuration, result.weights);
    }
    result.simulations = model.simulations();
    result.cheap_simulations = model.previews();
}

}  // namespace pairspec::fit
