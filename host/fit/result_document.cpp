// The fit's result as the JSON document that `pairspec fit` writes (docs/keys.md).
#include <cmath>

#include "fit.h"

namespace pairspec::fit {

Document result_document(const FitResult &r) {
    auto number = [](double x) { return std::isfinite(x) ? Document(x) : Document(nullptr); };
    Document out = Document::object();
    Document best = Document::object(), uncertainty = Document::object(), bounds = Document::object();
    Document intervals = Document::object();
    for (std::size_t i = 0; i < r.keys.size(); ++i) {
        best[r.keys[i]] = r.best[i];
        uncertainty[r.keys[i]] = number(r.uncertainty[i]);
        bounds[r.keys[i]] = {r.low[i], r.high[i]};
        intervals[r.keys[i]] = {{"68", {r.low68[i], r.high68[i]}},
                                {"95", {r.low95[i], r.high95[i]}},
                                {"from", r.profiled[i] ? "profile" : "covariance"}};
    }
    Document correlation = Document::array();
    for (const auto &row : r.correlation) {
        Document line = Document::array();
        for (double c : row) line.push_back(number(c));
        correlation.push_back(line);
    }
    out["best"] = best;
    out["uncertainty"] = uncertainty;
    out["intervals"] = intervals;
    out["ambiguous"] = r.ambiguous;
    Document alternatives = Document::array();
    for (const Alternative &a : r.alternatives) {
        Document values = Document::object();
        for (std::size_t i = 0; i < r.keys.size(); ++i) values[r.keys[i]] = a.values[i];
        alternatives.push_back({{"values", values},
                                {"delta_chi_square", a.delta_chi_square},
                                {"rms_residual", a.rms_residual},
                                {"differs_in", a.differs}});
    }
    out["alternatives"] = alternatives;
    out["lack_of_fit"] = r.lack_of_fit;
    out["warnings"] = r.warnings;
    out["noise"] = r.noise;
    out["noise_correlation"] = r.noise_correlation;
    out["uncertainty_inflation"] = {{"lack_of_fit", r.lack_of_fit_factor}, {"correlated_noise", r.noise_correlation_factor}};
    out["reduced_chi_square"] = number(r.reduced_chi_square);
    out["keys"] = r.keys;
    out["correlation"] = correlation;
    out["at_bound"] = r.at_bound;
    out["undetermined"] = r.undetermined;
    out["bounds"] = bounds;
    out["rms_residual"] = r.rms_residual;
    out["residual_sum_of_squares"] = r.rss;
    out["points"] = r.points;
    out["degrees_of_freedom"] = r.degrees_of_freedom;
    out["scale"] = r.scale;
    // A mixture's weights as the linear solve found them (empty when the
    // mixture kept its configuration's ratios, or for one species).
    Document weights = Document::array();
    for (const ComponentWeight &w : r.weights)
        weights.push_back({{"fraction", number(w.fraction)},
                           {"fraction_uncertainty", number(w.fraction_uncertainty)},
                           {"scale", number(w.scale)},
                           {"scale_uncertainty", number(w.scale_uncertainty)},
                           {"at_zero", w.at_zero}});
    out["component_weights"] = weights;
    Document baseline = Document::object();
    if (!r.baseline.empty()) baseline["constant"] = r.baseline[0];
    if (r.baseline.size() > 1) {
        baseline["slope_per_mT"] = r.baseline[1];
        baseline["centre_mT"] = r.baseline_centre_mT;
    }
    out["baseline"] = baseline;
    Document profiles = Document::array();
    for (const Profile &p : r.profiles) {
        Document delta = Document::array();
        for (double d : p.delta_chi_square) delta.push_back(number(d));
        profiles.push_back({{"key", p.key}, {"whole_range", p.whole_range}, {"asked", p.asked}, {"value", p.value}, {"delta_chi_square", delta}});
    }
    out["profiles"] = profiles;
    out["minima_found"] = r.minima;
    out["stages"] = r.stages;
    out["simulations"] = r.simulations;
    out["cheap_simulations"] = r.cheap_simulations;
    out["simulations_by_stage"] = {{"global", r.global_simulations},
                                   {"refine", r.refine_simulations},
                                   {"uncertainty", r.uncertainty_simulations},
                                   {"profiles", r.profile_simulations}};
    out["refine_iterations"] = r.refine_iterations;
    out["seconds"] = r.seconds;
    out["notes"] = r.notes;
    out["configuration"] = r.configuration;
    return out;
}

}  // namespace pairspec::fit
