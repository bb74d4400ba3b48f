// The fit's result as the JSON document that `pairspec fit` writes (docs/keys.md).
#include <cmath>
#include <cstdio>

#include "fit.h"

namespace pairspec::fit {

namespace {

Document number(double x) { return std::isfinite(x) ? Document(x) : Document(nullptr); }

// How the fit is made from the configuration: the same words in RESULT.json and the curves' CSV.
const char *const kCurveRule =
    "fit(B) = scale * y(B) + baseline.constant + baseline.slope_per_mT * (B - baseline.centre_mT) at each measured "
    "field B, y the configuration simulated without normalising (spinpair.simulate(configuration, "
    "normalise=False)) on its own field_mT and points: the data's fields plus field_offset_mT";

Document baseline_of(const std::vector<double> &b, double centre) {
    Document baseline = Document::object();
    if (!b.empty()) baseline["constant"] = b[0];
    if (b.size() > 1) {
        baseline["slope_per_mT"] = b[1];
        baseline["centre_mT"] = centre;
    }
    return baseline;
}

// One spectrum of several: its linear terms and how well it is fitted.
Document spectrum_document(const SpectrumFit &s, bool curves) {
    Document out = {{"name", s.name},
                    {"file", s.file},
                    {"mw_GHz", s.mw_GHz},
                    {"points", s.points},
                    {"noise", s.noise},
                    {"noise_correlation", s.noise_correlation},
                    {"weight", number(s.weight)},
                    {"rms_residual", s.rms_residual},
                    {"rms_over_noise", number(s.rms_residual / s.noise)},
                    {"reduced_chi_square", number(s.reduced_chi_square)},
                    {"lack_of_fit", s.lack_of_fit},
                    {"warnings", s.warnings},
                    {"scale", s.scale},
                    {"baseline", baseline_of(s.baseline, s.baseline_centre_mT)},
                    {"field_offset_mT", s.field_offset_mT},
                    {"configuration", s.configuration}};
    if (curves)
        out["curve"] = {{"field_mT", s.field_mT}, {"data", s.data}, {"fit", s.model}, {"components", s.components}};
    return out;
}

}  // namespace

std::string curve_csv(const SpectrumFit &s) {
    // The field back in the file's own unit (G, mT or T; kG as mT).
    const bool gauss = s.field_unit == "G", tesla = s.field_unit == "T";
    const char *unit = gauss ? "G" : tesla ? "T" : "mT";
    const double per_mT = gauss ? 10 : tesla ? 1e-3 : 1;
    std::string out = std::string("# ") + kCurveRule + "; field in " + unit + "\n";
    out += std::string("field_") + unit;
    out += ",data,fit,residual";
    for (std::size_t k = 0; k < s.components.size(); ++k) out += ",component_" + std::to_string(k + 1);
    out += "\n";
    char cell[160];
    for (std::size_t k = 0; k < s.field_mT.size(); ++k) {
        std::snprintf(cell, sizeof cell, "%.10g,%.17g,%.17g,%.17g", per_mT * s.field_mT[k],
                      s.data[k], s.model[k], s.data[k] - s.model[k]);
        out += cell;
        for (const std::vector<double> &c : s.components) {
            std::snprintf(cell, sizeof cell, ",%.17g", c[k]);
            out += cell;
        }
        out += "\n";
    }
    return out;
}

// A fit stopped or not yet finished: the best point so far.
Document partial_document(const FitResult &r) {
    Document best = Document::object(), bounds = Document::object();
    for (std::size_t i = 0; i < r.keys.size(); ++i) {
        best[r.keys[i]] = r.best[i];
        bounds[r.keys[i]] = {r.low[i], r.high[i]};
    }
    return {{"partial", true},
            {"stage", r.stage},
            {"best", best},
            {"keys", r.keys},
            {"bounds", bounds},
            {"rms_residual", number(r.rms_residual)},
            {"residual_sum_of_squares", number(r.rss)},
            {"noise", r.noise},
            {"points", r.points},
            {"simulations", r.simulations},
            {"cheap_simulations", r.cheap_simulations},
            {"notes", r.notes}};
}

Document result_document(const FitResult &r, bool curves) {
    if (r.partial) return partial_document(r);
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
    const bool several = r.spectra.size() > 1;
    out["scale"] = several ? Document(nullptr) : Document(r.scale);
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
    out["baseline"] = several ? Document::object() : baseline_of(r.baseline, r.baseline_centre_mT);
    if (!several && r.spectra.size() == 1) out["field_offset_mT"] = r.spectra[0].field_offset_mT;
    out["fit_curve"] = kCurveRule;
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
    if (several) {
        // Each spectrum's own: above, the joint residual is in units of each one's noise.
        Document spectra = Document::array();
        for (const SpectrumFit &s : r.spectra) spectra.push_back(spectrum_document(s, curves));
        out["spectra"] = spectra;
    } else if (curves && r.spectra.size() == 1) {
        const SpectrumFit &s = r.spectra[0];
        out["curve"] = {{"field_mT", s.field_mT}, {"data", s.data}, {"fit", s.model}, {"components", s.components}};
    }
    return out;
}

}  // namespace pairspec::fit
