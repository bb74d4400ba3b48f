#include "spectrum_set.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "model.h"
#include "parameters.h"

namespace pairspec::fit {

namespace {

// Varied for each spectrum apart unless the block says otherwise: where the
// spectrometer puts the lines (its field calibration) and the detection phase.
bool local_by_default(const std::string &key) { return key == "field_offset_mT" || key == "phase_deg"; }

constexpr double kLackOfFit = 1.5;  // as for one spectrum (fit_stages.cpp)

}  // namespace

void split_spectrum_key(const std::string &text, std::string &key, std::string &spectrum) {
    const std::size_t at = text.rfind('@');
    if (at == std::string::npos) {
        key = text;
        spectrum.clear();
        return;
    }
    key = text.substr(0, at);
    spectrum = text.substr(at + 1);
    if (key.empty() || spectrum.empty())
        throw FitError("fit.vary." + text, "KEY@NAME needs a key before the @ and a spectrum's name after it");
}

std::vector<std::string> spectrum_names(const FitDocument &doc, std::size_t count) {
    std::vector<std::string> names;
    for (std::size_t k = 0; k < count; ++k)
        names.push_back(k < doc.spectra.size() ? doc.spectra[k].name : std::to_string(k + 1));
    return names;
}

std::string names_text(const std::vector<std::string> &names) {
    std::string out = names.size() == 1 ? "the one spectrum is " : "the spectra are ";
    for (std::size_t k = 0; k < names.size(); ++k) out += (k ? ", " : "") + names[k];
    return out;
}

FitDocument joint_document(const FitDocument &doc, const std::vector<std::string> &names) {
    FitDocument joint = doc;
    joint.vary.clear();
    for (const std::string &k : doc.per_spectrum) {
        bool varied = false;
        for (const VaryRange &v : doc.vary) varied = varied || v.key == k;
        if (!varied) throw FitError("fit.per_spectrum", "\"" + k + "\" is not among the varied parameters");
    }
    for (const VaryRange &v : doc.vary) {
        std::string key, spectrum;
        split_spectrum_key(v.key, key, spectrum);
        if (!spectrum.empty()) {
            if (std::find(names.begin(), names.end(), spectrum) == names.end())
                throw FitError("fit.vary." + v.key,
                               "there is no spectrum named \"" + spectrum + "\" (" + names_text(names) + ")");
            joint.vary.push_back(v);
            continue;
        }
        const bool local = local_by_default(key) ||
                           std::find(doc.per_spectrum.begin(), doc.per_spectrum.end(), key) != doc.per_spectrum.end();
        if (!local || names.size() < 2) {
            joint.vary.push_back(v);
            continue;
        }
        for (const std::string &name : names) joint.vary.push_back({key + "@" + name, v.low, v.high});
    }
    if (!doc.profile.empty()) {
        bool kept = false;
        for (const VaryRange &v : joint.vary) kept = kept || v.key == doc.profile;
        if (!kept)
            throw FitError("fit.profile", "\"" + doc.profile + "\" is varied for each spectrum: name one, " +
                                              doc.profile + "@" + names.front());
    }
    return joint;
}

namespace {

void lack_of_fit_warning(SpectrumFit &s, bool several) {
    char text[400];
    std::snprintf(text, sizeof text,
                  "%s%sthe best fit stays above the noise: reduced chi-square %.3g (rms residual %.3g, %.2g times the "
                  "noise %.3g of the data)",
                  several ? "spectrum " : "", several ? (s.name + ": ").c_str() : "", s.reduced_chi_square,
                  s.rms_residual, s.rms_residual / s.noise, s.noise);
    s.warnings.push_back(text);
}

}  // namespace

void report_spectra(FitRun &run, const std::vector<MeasuredSpectrum> &data) {
    Model &model = run.model;
    FitResult &result = run.result;
    const Evaluation &e = run.final;
    const bool several = model.spectra() > 1;
    // The shared parameters' degrees of freedom shared out by points.
    std::size_t shared = 0;
    for (const std::string &k : result.keys) shared += k.find('@') == std::string::npos ? 1 : 0;
    const double total = static_cast<double>(model.points());
    for (std::size_t c = 0; c < model.spectra(); ++c) {
        const Channel &ch = model.channel(c);
        const ChannelEvaluation &ce = e.each[c];
        const LinearSolution &lin = ce.linear;
        SpectrumFit s;
        s.name = ch.name;
        s.file = c < run.doc.spectra.size() ? run.doc.spectra[c].file : std::string();
        s.field_unit = c < data.size() ? data[c].axis_unit : std::string("mT");
        s.mw_GHz = ce.simulated.contains("mw_GHz") && ce.simulated["mw_GHz"].is_number() ? ce.simulated["mw_GHz"].get<double>() : 0;
        const std::size_t n = ch.axis.points();
        s.points = n;
        s.noise = ch.noise;
        if (ch.noise_level.autocorrelation.size() > 1) s.noise_correlation = ch.noise_level.autocorrelation[1];
        s.weight = ch.weight;
        s.rms_residual = std::sqrt(lin.rss / static_cast<double>(n));
        const double own = static_cast<double>(ch.index.size() - shared);
        const double dof = static_cast<double>(n) -
                           static_cast<double>(std::max<std::size_t>(1, model.linear_weights()) + ch.linear.baseline_terms()) -
                           own - static_cast<double>(shared) * static_cast<double>(n) / total;
        s.reduced_chi_square = !several ? result.reduced_chi_square
                               : ch.noise > 0 && dof > 0 ? lin.rss / (dof * ch.noise * ch.noise)
                                                         : HUGE_VAL;
        s.lack_of_fit = !several ? result.lack_of_fit
                                 : s.reduced_chi_square > std::max(kLackOfFit, 1 + 5 * std::sqrt(2.0 / std::max(1.0, dof)));
        if (several && s.lack_of_fit) {
            lack_of_fit_warning(s, several);
            result.warnings.push_back(s.warnings.back());
        }
        s.scale = 0;
        if (model.linear_weights() > 0)
            for (Eigen::Index k = 0; k < lin.weights.size(); ++k) s.scale += lin.weights[k];
        else
            s.scale = lin.weights[0];
        s.baseline_centre_mT = ch.centre;
        if (lin.baseline.size() > 0) s.baseline.push_back(lin.baseline[0]);
        if (lin.baseline.size() > 1) s.baseline.push_back(lin.baseline[1] / ch.half);
        s.field_offset_mT = ce.offset_mT;
        s.field_mT = ch.axis.field();
        const Eigen::VectorXd &y = ch.linear.data();
        s.data.assign(y.data(), y.data() + n);
        s.model.resize(n);
        for (std::size_t k = 0; k < n; ++k) s.model[k] = s.data[k] - lin.residual[static_cast<Eigen::Index>(k)];
        for (std::size_t k = 0; k < ce.components.size(); ++k) {
            // As the fit weighs it: its own solved weight, or the one scale
            // of a mixture that keeps its configuration's ratios.
            const double a = model.linear_weights() > 0 ? lin.weights[static_cast<Eigen::Index>(k)] : lin.weights[0];
            std::vector<double> column(n);
            for (std::size_t j = 0; j < n; ++j) column[j] = a * ce.components[k][static_cast<Eigen::Index>(j)];
            s.components.push_back(std::move(column));
        }
        s.configuration = !several ? result.configuration : ce.simulated;
        if (several && model.linear_weights() > 0 && s.configuration.contains("components") && s.scale != 0)
            for (std::size_t k = 0; k < s.configuration["components"].size(); ++k)
                s.configuration["components"][k]["weight"] = lin.weights[static_cast<Eigen::Index>(k)] / s.scale;
        result.spectra.push_back(std::move(s));
    }
}

}  // namespace pairspec::fit
