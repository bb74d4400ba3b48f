#include "model.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "config_json.h"
#include "noise.h"
#include "sample/simulate.h"
#include "sample/sample_parts.h"

namespace pairspec::fit {

namespace {

constexpr std::size_t kCacheSize = 16;
constexpr std::size_t kSticksKept = 6;
constexpr double kReuseNarrowest = 0.7, kReuseWidest = 1.4;

[[noreturn]] void bad(const std::string &key, const std::string &what) { throw FitError(key, what); }

Eigen::MatrixXd baseline_columns(const std::vector<double> &field, Baseline baseline) {
    const double centre = 0.5 * (field.front() + field.back()), half = 0.5 * (field.back() - field.front());
    const Eigen::Index n = static_cast<Eigen::Index>(field.size());
    const Eigen::Index b = baseline == Baseline::none ? 0 : baseline == Baseline::constant ? 1 : 2;
    Eigen::MatrixXd columns(n, b);
    for (Eigen::Index k = 0; k < n; ++k) {
        if (b > 0) columns(k, 0) = 1.0;
        if (b > 1) columns(k, 1) = (field[static_cast<std::size_t>(k)] - centre) / half;
    }
    return columns;
}

Eigen::VectorXd intensities(const MeasuredSpectrum &data) {
    if (data.field_mT.size() != data.intensity.size() || data.intensity.size() < 2)
        bad("data", "the measured spectrum needs at least 2 points");
    return Eigen::Map<const Eigen::VectorXd>(data.intensity.data(), static_cast<Eigen::Index>(data.intensity.size()));
}

bool is_multimodal(const ParameterKey &k) {
    using Kind = ParameterKey::Kind;
    return k.kind == Kind::distance || k.kind == Kind::theta || k.kind == Kind::phi ||
           (k.kind == Kind::config && (k.name == "J_MHz" || k.name == "r_angstrom"));
}

// A component's weight: components[k].weight.
bool is_weight(const ParameterKey &k) {
    return k.kind == ParameterKey::Kind::config && k.path.size() == 3 && k.path[0] == "components" && k.path[2] == "weight";
}

// The components whose weights the linear solve finds: every one of a
// mixture of two or more, unless the block keeps the configuration's ratios
// ("weights": "fixed", or a weight varied or tied).
std::size_t linear_weight_count(const Document &config, const FitDocument &doc, const std::vector<ParameterKey> &keys,
                                const std::vector<Tie> &ties) {
    if (!config.contains("components") || !config["components"].is_array() || config["components"].size() < 2) return 0;
    if (doc.fixed_weights) return 0;
    for (const ParameterKey &k : keys)
        if (is_weight(k)) return 0;
    for (const Tie &t : ties)
        for (const ParameterKey &k : t.members)
            if (is_weight(k)) return 0;
    return config["components"].size();
}

}  // namespace

Model::Model(const FitDocument &doc, const MeasuredSpectrum &data, const FitOptions &options,
             std::vector<std::string> &notes)
    : axis_(data.field_mT), linear_(intensities(data), baseline_columns(data.field_mT, doc.baseline)),
      base_(doc.config), options_(options) {
    const std::size_t n = points();
    const double first = axis_.first(), last = axis_.last();
    centre_ = 0.5 * (first + last);
    half_ = 0.5 * (last - first);
    noise_ = estimate_noise(data.intensity);
    char text[160];
    if (!axis_.uniform())
        notes.push_back("the field axis is not uniform: simulated on " + std::to_string(axis_.grid_points()) +
                        " equally spaced points and interpolated linearly");
    const int grid_points = axis_.grid_points();

    // What the file knows and the configuration leaves open.
    if (data.mw_GHz) {
        if (!base_.contains("mw_GHz")) {
            base_["mw_GHz"] = *data.mw_GHz;
            std::snprintf(text, sizeof text, "mw_GHz %.9g from the data file", *data.mw_GHz);
            notes.push_back(text);
        } else if (base_["mw_GHz"].is_number() &&
                   std::fabs(base_["mw_GHz"].get<double>() - *data.mw_GHz) > 1e-6 * *data.mw_GHz) {
            std::snprintf(text, sizeof text, "the configuration's mw_GHz %.9g is used, not the file's %.9g",
                          base_["mw_GHz"].get<double>(), *data.mw_GHz);
            notes.push_back(text);
        }
    }
    if (data.modulation_mT && !base_.contains("modulation_mT")) {
        // Only where the configuration takes a modulation amplitude.
        Document trial = base_;
        trial["modulation_mT"] = *data.modulation_mT;
        trial["field_mT"] = {first, last};
        trial["points"] = grid_points;
        try {
            (void)parse_config(trial.dump());
            base_["modulation_mT"] = *data.modulation_mT;
            std::snprintf(text, sizeof text, "modulation_mT %.6g from the data file", *data.modulation_mT);
            notes.push_back(text);
        } catch (const ConfigError &) {
        }
    }

    // The parameters, their bounds and the start.
    if (doc.vary.empty()) bad("fit.vary", "name at least one parameter to vary");
    std::vector<ParameterKey> keys;
    for (const VaryRange &v : doc.vary) {
        keys.push_back(parse_key(v.key));
        keys_.push_back(v.key);
        multimodal_.push_back(is_multimodal(keys.back()));
    }
    const std::vector<Tie> ties = doc.tie.is_null() ? std::vector<Tie>{} : read_ties(doc.tie);
    map_ = std::make_shared<const ParameterMap>(base_, keys, ties);
    weights_ = linear_weight_count(base_, doc, keys, ties);
    std::vector<double> start = map_->current();
    for (std::size_t i = 0; i < doc.vary.size(); ++i) {
        const VaryRange &v = doc.vary[i];
        const std::string key = "fit.vary." + v.key;
        if (!(std::isfinite(v.low) && std::isfinite(v.high) && v.low < v.high))
            bad(key, "the bounds must be finite numbers [LOW, HIGH] with LOW < HIGH");
        low_.push_back(v.low);
        high_.push_back(v.high);
        if (std::isnan(start[i])) start[i] = 0.5 * (v.low + v.high);
        if (!(start[i] >= v.low && start[i] <= v.high)) {
            std::snprintf(text, sizeof text, "the configuration's value %.9g lies outside the bounds [%.9g, %.9g]",
                          start[i], v.low, v.high);
            bad(key, text);
        }
        start_u_.push_back((start[i] - v.low) / (v.high - v.low));
    }
    if (degrees_of_freedom() < 1)
        bad("data", "the measured spectrum has too few points for " + std::to_string(parameters()) +
                        " parameters and " + std::to_string(linear_parameters()) + " linear ones");

    // The configuration as given must parse (a ConfigError names its key);
    // then each parameter alone at its start, both bounds and half-way (a
    // refusal names the parameter); then all of them at the start.
    {
        Document d = base_;
        d["field_mT"] = {first, last};
        d["points"] = grid_points;
        (void)parse_config(d.dump());
    }
    double offset;
    for (std::size_t i = 0; i < parameters(); ++i) {
        const ParameterMap alone(base_, {keys[i]}, ties);
        for (double x : {start[i], low_[i], high_[i], 0.5 * (low_[i] + high_[i])}) {
            Document d = alone.apply({x}, offset);
            d["field_mT"] = {first + offset, last + offset};
            d["points"] = grid_points;
            try {
                (void)parse_config(d.dump());
            } catch (const ConfigError &e) {
                std::snprintf(text, sizeof text, "at %.9g the configuration is refused: ", x);
                bad("fit.vary." + doc.vary[i].key, text + (e.key.empty() ? "" : "key \"" + e.key + "\": ") + e.what());
            }
        }
    }
    (void)parse_config(configuration(start, offset).dump());
    // Without a frequency from the data or the configuration the fit would
    // be at a default nobody chose.
    if (!base_.contains("mw_GHz"))
        bad("mw_GHz", "the data (" + (data.format.empty() ? std::string("given as arrays") : data.format) +
                          ") carry no microwave frequency: give \"mw_GHz\" in the configuration");
    (void)n;
}

Model Model::fork(int threads) const {
    Model m = *this;
    m.forget();  // a fork starts without stored sticks: what it computes does not depend on what ran before
    m.options_.threads = std::max(1, threads);
    m.forked_simulations_ = simulations_;
    m.forked_previews_ = previews_;
    m.forked_rebroadenings_ = rebroadenings_;
    return m;
}

void Model::join(const Model &fork) {
    simulations_ += fork.simulations_ - fork.forked_simulations_;
    previews_ += fork.previews_ - fork.forked_previews_;
    rebroadenings_ += fork.rebroadenings_ - fork.forked_rebroadenings_;
    if (fork.best_rss_ < best_rss_) {
        best_rss_ = fork.best_rss_;
        best_u_ = fork.best_u_;
    }
}

void Model::forget() {
    sticks_.clear();
    cache_.clear();
}

std::vector<double> Model::to_x(const std::vector<double> &u) const {
    std::vector<double> x(u.size());
    for (std::size_t i = 0; i < u.size(); ++i) x[i] = to_x(i, std::min(1.0, std::max(0.0, u[i])));
    return x;
}

Document Model::configuration(const std::vector<double> &x, double &offset) const {
    Document d = map_->apply(x, offset);
    d["field_mT"] = {axis_.first() + offset, axis_.last() + offset};
    d["points"] = axis_.grid_points();
    return d;
}

const Evaluation &Model::evaluate(const std::vector<double> &u_in) {
    std::vector<double> u = u_in;
    for (double &v : u) v = std::min(1.0, std::max(0.0, v));
    for (const Cached &entry : cache_)
        if (entry.preview == preview_ && entry.u == u) return entry.e;
    Evaluation e = compute(u);
    if (e.ok && e.fresh && !preview_ && e.rss < best_rss_) {
        best_rss_ = e.rss;
        best_u_ = u;
        const double rms = std::sqrt(e.rss / static_cast<double>(points()));
        if (options_.progress && rms < options_.progress->best_rms.load()) options_.progress->best_rms = rms;
    }
    if (cache_.size() >= kCacheSize) cache_.pop_front();
    cache_.push_back({u, preview_, std::move(e)});
    return cache_.back().e;
}

const StickSpectrum &Model::sticks_for(const Config &config, const Document &simulated, double offset_mT, bool &fresh) {
    fresh = false;
    Document orientation = simulated;
    orientation.erase("field_mT");
    for (const char *line : {"linewidth_mT", "lineshape", "lorentzian_fwhm_mT", "modulation_mT", "harmonic", "phase_deg"})
        if (orientation.contains(line) && !orientation[line].is_array()) orientation.erase(line);
    const std::string key = (preview_ ? "preview " : "") + orientation.dump();
    const double fwhm = config.line_fwhm_mT();
    for (const StoredSticks &s : sticks_) {
        const double refined = s.sticks.refined_for_fwhm_mT;
        const double margin = s.sticks.first_point * s.sticks.step_mT;
        if (s.key == key && fwhm >= kReuseNarrowest * refined && fwhm <= kReuseWidest * refined &&
            std::fabs(offset_mT - s.offset_mT) <= margin / 3) {
            ++rebroadenings_;
            return s.sticks;
        }
    }
    if (options_.cancel && options_.cancel->load()) throw FitCancelled();
    ++simulations_;
    if (preview_) ++previews_;
    if (options_.progress) options_.progress->simulations.fetch_add(1);  // forks running beside count too
    if (sticks_.size() >= kSticksKept) sticks_.pop_front();
    sticks_.push_back({key, offset_mT, simulate_sticks(config, RunOptions{options_.threads, nullptr, false, preview_})});
    fresh = true;
    return sticks_.back().sticks;
}

std::vector<Eigen::VectorXd> Model::component_spectra(Config config, const Document &simulated, double offset_mT,
                                                      bool &fresh) {
    // The sticks are binned under the measured axis; the offset moves the
    // lines instead (the data at B are compared with the spectrum at B + offset).
    config.field_min_mT = axis_.first() + offset_mT;
    config.field_max_mT = axis_.last() + offset_mT;
    // A mixture is simulated per component, and widths that follow m_I per
    // m_I: the sample's parts (sample_parts.h), each with sticks of its own
    // (kept under the document tagged with the part).  With linear weights
    // each component's parts add into a spectrum of its own (weight 1 over
    // its m_I groups); else all parts add, with their weights, into the one
    // spectrum.
    const std::vector<SamplePart> parts = sample_parts(config);
    const std::size_t species = config.components.empty() ? 1 : config.components.size();
    const bool apart = weights_ > 0;
    std::vector<Eigen::VectorXd> v(apart ? species : 1, Eigen::VectorXd::Zero(static_cast<Eigen::Index>(axis_.points())));
    fresh = true;
    for (const SamplePart &part : parts) {
        const double weight = apart ? 1.0 / static_cast<double>(part.groups) : part.weight;
        if (weight == 0) continue;
        Document tagged = simulated;
        if (parts.size() > 1)
            tagged["#part"] = part.by_mI ? std::to_string(part.component) + "/" + std::to_string(part.group)
                                         : std::to_string(part.component);
        if (part.config.nucleiA.size() > 0 && part.config.nucleiA[0].fixed) tagged.erase("mI_linewidth_mT");
        bool own = false;
        const StickSpectrum &sticks = sticks_for(part.config, tagged, offset_mT, own);
        fresh = fresh && own;
        const Spectrum s = broaden_sticks(sticks, line_shape_of(part.config), sticks.field_min_mT - part.config.field_min_mT);
        const std::vector<double> y = axis_.onto_data(s.intensity);
        v[apart ? part.component : 0] += weight * Eigen::Map<const Eigen::VectorXd>(y.data(), static_cast<Eigen::Index>(y.size()));
    }
    for (const Eigen::VectorXd &x : v)
        if (!x.allFinite()) return {};
    return v;
}

Evaluation Model::compute(const std::vector<double> &u) {
    Evaluation e;
    double offset = 0;
    e.simulated = configuration(to_x(u), offset);
    Config config;
    try {
        config = parse_config(e.simulated.dump());
    } catch (const ConfigError &) {
        return e;  // a point the configuration refuses: no simulation
    }
    const std::vector<Eigen::VectorXd> spectra = component_spectra(config, e.simulated, offset, e.fresh);
    if (spectra.empty()) return e;
    e.linear = linear_.solve(spectra);
    e.residual = e.linear.residual;
    e.rss = e.linear.rss;
    e.ok = std::isfinite(e.rss);
    return e;
}

}  // namespace pairspec::fit
