// The fit's stages in order (each in a file of its own):
//
//  1. global (global_search.h): a Halton start set over the multimodal
//     parameters, ranked by residual, then Levenberg-Marquardt from the best
//     few distinct points; every distinct minimum is kept; then a coarse
//     profile of each multimodal parameter over its whole range, whose dips
//     are refined too (the minima the start set missed); a model that
//     varies a strain is searched without it first (stages.h);
//  2. uncertainty (uncertainty.h): the covariance at the best minimum, and
//     for distance, direction and exchange (or any parameter the data leave
//     undetermined) the profile stepped outward to its 68% and 95%
//     intervals; a profile step that finds a point below the best restarts
//     the refinement there;
//  3. alternatives: the other minima within the 95% level (delta chi-square
//     3.84); a parameter whose alternative value lies outside the best's
//     95% interval is ambiguous;
//  4. lack of fit: the noise of the data (noise.h) against the residual.
//
// Where the work is: the start set, the descents and the profiles' steps
// run on cheap spectra wherever only a ranking or a path is needed, with a
// full spectrum for each value that is compared or reported; independent
// chains of evaluations run beside each other (chains.h).
#include "fit.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "component_weights.h"
#include "config_json.h"
#include "lines/nuclear_treatment.h"
#include "sample/sample_parts.h"
#include "global_search.h"
#include "labels.h"
#include "model.h"
#include "noise.h"
#include "refine.h"
#include "relabel.h"
#include "stages.h"
#include "uncertainty.h"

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

}  // namespace

FitResult fit_spectrum(const FitDocument &doc, const MeasuredSpectrum &data, const FitOptions &options) {
    const auto clock_start = std::chrono::steady_clock::now();
    FitResult result;
    Model model(doc, data, options, result.notes);
    const std::size_t p = model.parameters(), n = model.points();
    auto stage = [&](FitProgress::Stage s) {
        if (options.progress) options.progress->stage = s;
    };

    // 1. Global search and refinement.
    stage(FitProgress::global);
    GlobalSearch search;
    search.start_points = doc.global_evaluations < 0 ? 0
                          : doc.global_evaluations > 0 ? doc.global_evaluations
                                                       : default_start_points(model);
    search.local_starts = doc.global_evaluations < 0 ? 1 : doc.local_starts > 0 ? doc.local_starts : kLocalStarts;
    std::vector<Minimum> minima = staged_search(model, search, result.stages);
    if (minima.empty())
        throw std::runtime_error("no simulation within the bounds succeeded (every point was refused or non-finite)");
    result.global_simulations = model.simulations();
    for (const Minimum &m : minima) result.refine_iterations += m.iterations;
    result.refine_simulations = 0;  // the refinements are part of the global stage's multi-start

    // 1b. The profile of each multimodal parameter over its whole range
    // (coarse): where it dips, another minimum lies, perhaps one the start set
    // missed; each dip is refined in all parameters and kept.
    stage(FitProgress::uncertainty);
    std::vector<Profile> scans;
    // When a scan passes far below the minimum it started from (that minimum
    // was a poor one), the scans are made again from the new best, whose
    // valleys they then follow.
    for (int round = 0; round < kScanRounds && doc.global_evaluations >= 0; ++round) {
        scans.clear();
        const std::size_t before = model.simulations();
        const double s2 = minima.front().rss / static_cast<double>(model.degrees_of_freedom());
        const double v = std::max(model.noise() * model.noise(), s2) > 0 ? std::max(model.noise() * model.noise(), s2) : 1.0;
        const std::vector<double> u0 = minima.front().u;
        const double rss0 = minima.front().rss;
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
            scans.push_back({doc.vary[i].key, c.x, c.delta_chi_square, true});
            for (const std::vector<double> &dip : profile_dips(c, model.to_x(i, u0[i]))) {
                bool known = false;
                for (const Minimum &m : minima) {
                    double apart = 0;
                    for (std::size_t j = 0; j < p; ++j) apart = std::max(apart, std::fabs(m.u[j] - dip[j]));
                    known = known || apart < 2 * kSameMinimum;
                }
                if (known) continue;
                // As in the global stage: the descent on cheap spectra, then on
                // full ones only from where it comes near the best.
                model.set_preview(true);
                const Refined rc = refine(model, dip);
                model.set_preview(false);
                if (!std::isfinite(rc.rss)) continue;
                if (!(rc.rss <= kNearBest * minima.front().rss)) {
                    minima.push_back({rc.u, rc.rss, rc.iterations, true});
                    continue;
                }
                const Refined r = refine(model, rc.u);
                result.refine_iterations += r.iterations;
                minima.push_back({r.u, r.rss, r.iterations});
            }
        }
        std::stable_sort(minima.begin(), minima.end(), [](const Minimum &a, const Minimum &b) { return a.rss < b.rss; });
        result.profile_simulations += model.simulations() - before;
        if ((rss0 - minima.front().rss) / v < kScanAgain) break;
    }

    // 1c. The best minimum refined once more on sticks simulated for its own
    // line: re-used sticks were refined for widths up to 1.4 times off.
    {
        const std::size_t before = model.simulations();
        model.forget();
        const Refined r = refine(model, minima.front().u, {}, kFinalIterations);
        minima.front() = {r.u, r.rss, minima.front().iterations + r.iterations};
        result.refine_iterations += r.iterations;
        result.refine_simulations += model.simulations() - before;
    }
    // A mixture's exchangeable components under the labels they started with (labels.h).
    minima.front().u = keep_component_labels(doc, minima.front().u, model.start_u());
    // The noise confirmed on the residual of the best fit (noise.h).
    {
        const Evaluation &e = model.evaluate(minima.front().u);
        if (e.ok) model.set_noise_level(confirm_noise(model.noise_level(), std::vector<double>(e.residual.data(), e.residual.data() + e.residual.size())));
    }

    // 2. Uncertainties and profiles at the best minimum.
    stage(FitProgress::uncertainty);
    const long dof = model.degrees_of_freedom();
    const double noise2 = model.noise() * model.noise();
    std::vector<double> u;
    double rss = 0, variance = 0;
    Covariance cov;
    std::vector<Walk> walks(p);
    std::vector<bool> walked(p, false);
    for (int restart = 0;; ++restart) {
        u = minima.front().u;
        rss = minima.front().rss;
        const double s2 = rss / static_cast<double>(dof);
        variance = std::max(noise2, s2);
        if (!(variance > 0)) variance = s2 > 0 ? s2 : 1.0;
        const std::size_t before = model.simulations();
        cov = covariance(model, u, s2, model.noise_level().autocorrelation);
        variance *= cov.noise_factor;  // correlated noise: fewer independent points (uncertainty.h)
        result.uncertainty_simulations += model.simulations() - before;
        stage(FitProgress::uncertainty);
        const std::size_t before_profiles = model.simulations();
        std::vector<double> better;
        double better_rss = rss;
        std::vector<std::size_t> which;
        std::vector<double> sigmas;
        for (std::size_t i = 0; i < p; ++i) {
            const double sigma_u = std::sqrt(std::max(0.0, cov.u(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(i))) *
                                             variance / cov.noise_factor / (s2 > 0 ? s2 : 1.0));
            // Where the covariance's 95% interval would pass a bound, the
            // profile gives the interval (within the bounds).
            walked[i] = model.multimodal(i) || cov.undetermined[i] || u[i] - kLevel95Sigmas * sigma_u < 0 ||
                        u[i] + kLevel95Sigmas * sigma_u > 1;
            if (!walked[i]) continue;
            which.push_back(i);
            sigmas.push_back(cov.undetermined[i] ? HUGE_VAL : sigma_u);
        }
        const std::vector<Walk> walked_now = walk_profiles(model, which, sigmas, u, rss, variance);
        for (std::size_t a = 0; a < which.size(); ++a) {
            const std::size_t i = which[a];
            walks[i] = walked_now[a];
            if (!walks[i].better_u.empty() && walks[i].better_rss < better_rss) {
                better_rss = walks[i].better_rss;
                better = walks[i].better_u;
            }
        }
        result.profile_simulations += model.simulations() - before_profiles;
        if (better.empty() || restart >= kRestarts) break;
        // A profile passed below the best: refine from there and start again.
        stage(FitProgress::refine);
        const std::size_t before_refine = model.simulations();
        const Refined r = refine(model, better);
        result.refine_simulations += model.simulations() - before_refine;
        result.refine_iterations += r.iterations;
        minima.insert(minima.begin(), Minimum{r.u, r.rss, r.iterations});
        stage(FitProgress::uncertainty);
    }
    // The minima again without duplicates of the best (a restart may have reached one).
    {
        std::vector<Minimum> distinct;
        for (const Minimum &m : minima) {
            bool known = false;
            for (const Minimum &d : distinct) {
                double apart = 0;
                for (std::size_t i = 0; i < p; ++i) apart = std::max(apart, std::fabs(d.u[i] - m.u[i]));
                known = known || apart < kSameMinimum;
            }
            if (!known) distinct.push_back(m);
        }
        minima = distinct;
    }
    result.minima = minima.size();

    // The best point evaluated on sticks of its own (a profile step may lie a
    // hair below the refined minimum, by less than the restart threshold).
    const std::size_t before_final = model.simulations();
    model.forget();
    if (!model.best_u().empty() && model.best_rss() < model.evaluate(u).rss) u = model.best_u();
    const Evaluation best = model.evaluate(u);
    result.uncertainty_simulations += model.simulations() - before_final;
    result.points = n;
    result.degrees_of_freedom = dof;
    result.rss = best.rss;
    result.rms_residual = std::sqrt(best.rss / static_cast<double>(n));
    result.noise = model.noise();
    if (model.noise_level().autocorrelation.size() > 1) result.noise_correlation = model.noise_level().autocorrelation[1];
    result.chi_square_variance = variance;
    result.reduced_chi_square = noise2 > 0 ? best.rss / (static_cast<double>(dof) * noise2) : HUGE_VAL;

    result.keys.resize(p);
    result.correlation = cov.correlation;
    for (std::size_t i = 0; i < p; ++i) {
        const auto ii = static_cast<Eigen::Index>(i);
        result.keys[i] = doc.vary[i].key;
        result.low.push_back(model.low(i));
        result.high.push_back(model.high(i));
        const double x = model.to_x(i, u[i]);
        result.best.push_back(x);
        const double sigma = cov.undetermined[i] ? HUGE_VAL : model.range(i) * std::sqrt(std::max(0.0, cov.u(ii, ii)));
        result.uncertainty.push_back(sigma);
        if (u[i] < kAtBound || u[i] > 1 - kAtBound) result.at_bound.push_back(result.keys[i]);
        if (cov.undetermined[i]) result.undetermined.push_back(result.keys[i]);
        result.profiled.push_back(walked[i]);
        if (walked[i]) {
            result.low68.push_back(walks[i].low68);
            result.high68.push_back(walks[i].high68);
            result.low95.push_back(walks[i].low95);
            result.high95.push_back(walks[i].high95);
            result.profiles.push_back({result.keys[i], walks[i].curve.x, walks[i].curve.delta_chi_square, false});
        } else {
            // The covariance's sigma is taken against RSS / dof; the intervals
            // against the same variance as the profiles.
            const double s = std::isfinite(sigma) ? sigma * std::sqrt(variance / cov.noise_factor / (best.rss / static_cast<double>(dof)))
                                                  : HUGE_VAL;
            const double lo = model.low(i), hi = model.high(i);
            result.low68.push_back(std::max(lo, x - s));
            result.high68.push_back(std::min(hi, x + s));
            result.low95.push_back(std::max(lo, x - 1.96 * s));
            result.high95.push_back(std::min(hi, x + 1.96 * s));
        }
        // Against a bound the one-sided width of the 68% interval, which
        // stays within the bounds.
        if (walked[i] && std::isfinite(sigma) && (x - sigma < model.low(i) || x + sigma > model.high(i)))
            result.uncertainty[i] = std::max(result.high68[i] - x, x - result.low68[i]);
    }
    result.noise_correlation_factor = std::sqrt(cov.noise_factor);
    result.lack_of_fit_factor = std::sqrt(std::max(1.0, result.reduced_chi_square));

    // 3. Alternatives within the 95% level.
    for (std::size_t m = 1; m < minima.size(); ++m) {
        if (minima[m].cheap) continue;  // far above the best
        const double delta = (minima[m].rss - rss) / variance;
        if (delta > kLevel95) continue;
        Alternative a;
        a.values = model.to_x(minima[m].u);
        // The same spectrum with a tensor's axes relabelled: no alternative (relabel.h).
        if (relabels_axes(result.keys, a.values, result.low95, result.high95)) {
            const std::string note = "an alternative minimum that only relabels principal axes (the same powder spectrum) is not listed";
            if (std::find(result.notes.begin(), result.notes.end(), note) == result.notes.end()) result.notes.push_back(note);
            continue;
        }
        a.delta_chi_square = std::max(0.0, delta);
        a.rms_residual = std::sqrt(minima[m].rss / static_cast<double>(n));
        for (std::size_t i = 0; i < p; ++i)
            if (a.values[i] < result.low95[i] || a.values[i] > result.high95[i]) {
                a.differs.push_back(result.keys[i]);
                if (std::find(result.ambiguous.begin(), result.ambiguous.end(), result.keys[i]) == result.ambiguous.end())
                    result.ambiguous.push_back(result.keys[i]);
            }
        result.alternatives.push_back(a);
    }
    // In the order of the keys.
    {
        std::vector<std::string> ordered;
        for (const std::string &k : result.keys)
            if (std::find(result.ambiguous.begin(), result.ambiguous.end(), k) != result.ambiguous.end()) ordered.push_back(k);
        result.ambiguous = ordered;
    }

    // The profile over the whole range: the coarse scans, and the one asked for.
    const std::string profile_key = !options.profile.empty() ? options.profile : doc.profile;
    for (const Profile &s : scans)
        if (s.key != profile_key) result.profiles.push_back(s);
    if (!profile_key.empty()) {
        const auto at = std::find(result.keys.begin(), result.keys.end(), profile_key);
        if (at == result.keys.end()) throw FitError("fit.profile", "\"" + profile_key + "\" is not among the varied parameters");
        const std::size_t i = static_cast<std::size_t>(at - result.keys.begin());
        stage(FitProgress::uncertainty);
        const std::size_t before = model.simulations();
        // As the scans: each step found on cheap spectra, its value from a full one.
        const ProfileCurve c = full_profile(model, i, u, rss, variance, kAskedPoints, kScanIterations, true);
        result.profile_simulations += model.simulations() - before;
        result.profiles.push_back({profile_key, c.x, c.delta_chi_square, true, true});
    }

    // 4. Lack of fit.
    const double threshold = std::max(kLackOfFit, 1 + 5 * std::sqrt(2.0 / static_cast<double>(dof)));
    if (result.reduced_chi_square > threshold) {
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

    const std::size_t before_last = model.simulations();
    const Evaluation &final_eval = model.evaluate(u);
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
    // Automatic mode takes one nucleus exactly; where the spectra fitted left
    // another to a first order expected to miss, the result says so.
    try {
        const Config fitted = parse_config(final_eval.simulated.dump());
        const std::size_t species = fitted.components.empty() ? 1 : fitted.components.size();
        for (std::size_t k = 0; k < species; ++k) {
            const Config one = fitted.components.empty() ? fitted : component_config(fitted, k);
            const FirstOrderMiss miss = largest_first_order_miss(one);
            if (!(miss.error > 0)) continue;
            const std::size_t index = miss.on_spin_b ? miss.nucleus - one.nucleiA.size() : miss.nucleus;
            char text[400];
            std::snprintf(text, sizeof text,
                          "%snucleus %zu of spin %s is taken to first order, which is expected to miss by about %.1f%% "
                          "of the largest value; \"hyperfine\": \"exact\" takes every nucleus exactly (at many "
                          "times the cost)",
                          fitted.components.empty() ? "" : ("component " + std::to_string(k) + ": ").c_str(),
                          index + 1, miss.on_spin_b ? "B" : "A", 100 * miss.error);
            result.warnings.push_back(text);
        }
    } catch (const ConfigError &) {
        // The final point was simulated, so its configuration is valid.
    }
    if (model.linear_weights() > 0) {
        // A mixture's weights, solved: the scale is their sum, and the
        // configuration carries the fractions.
        const std::size_t before_weights = model.simulations();
        result.weights = component_weights(model, u, cov, best.rss / static_cast<double>(dof));
        result.uncertainty_simulations += model.simulations() - before_weights;
        result.scale = 0;
        for (const ComponentWeight &w : result.weights) result.scale += w.scale;
        write_fractions(result.configuration, result.weights);
    }
    result.simulations = model.simulations();
    result.cheap_simulations = model.previews();
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - clock_start).count();
    stage(FitProgress::done);

    return result;
}

}  // namespace pairspec::fit
