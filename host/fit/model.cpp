#include "model.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "config_json.h"
#include "dispersion.h"
#include "noise.h"
#include "spectrum_set.h"
#include "sample/simulate.h"
#include "sample/sample_parts.h"
#include "lines/nuclear_treatment.h"

namespace pairspec::fit {

namespace {

constexpr std::size_t kCacheSize = 16;
constexpr std::size_t kSticksKept = 6;
constexpr double kReuseNarrowest = 0.7, kReuseWidest = 1.4;

[[noreturn]] void bad(const std::string &key, const std::string &what) { throw FitError(key, what); }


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

// The baseline's columns over the field axis: a constant, and a slope in
// (B - centre) / half the span.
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

Channel::Channel(const MeasuredSpectrum &data, Baseline baseline)
    : axis(data.field_mT), linear(intensities(data), baseline_columns(data.field_mT, baseline)) {
    centre = 0.5 * (axis.first() + axis.last());
    half = 0.5 * (axis.last() - axis.first());
    noise_level = estimate_noise_level(data.intensity);
    noise = noise_level.sigma;
    for (double y : data.intensity) peak = std::max(peak, std::fabs(y));
}

Model::Model(const FitDocument &doc, const MeasuredSpectrum &data, const FitOptions &options,
             std::vector<std::string> &notes)
    : options_(options) {
    set_up(doc, {data}, notes);
}

Model::Model(const FitDocument &doc, const std::vector<MeasuredSpectrum> &data, const FitOptions &options,
             std::vector<std::string> &notes)
    : options_(options) {
    set_up(doc, data, notes);
}

void Model::set_up(const FitDocument &doc, const std::vector<MeasuredSpectrum> &data, std::vector<std::string> &notes) {
    if (data.empty()) bad("data", "no measured spectrum given");
    const bool several = data.size() > 1;
    const std::vector<std::string> names = spectrum_names(doc, data.size());
    char text[240];
    for (std::size_t c = 0; c < data.size(); ++c) {
        // A spectrum's remarks and refusals name it when there are several.
        const std::string who = several ? "spectrum " + names[c] + ": " : "";
        try {
            channels_.emplace_back(data[c], doc.baseline);
        } catch (const FitError &e) {
            bad(e.key, who + e.what());
        }
        Channel &ch = channels_.back();
        ch.name = names[c];
        ch.first_residual = points_;
        points_ += ch.axis.points();
        ch.base = doc.config;
        if (c < doc.spectra.size())
            for (const auto &item : doc.spectra[c].settings.items()) ch.base[item.key()] = item.value();
        settle_experiment(ch, data[c], who, notes);
        if (several) weigh(ch);
    }

    // The parameters, their bounds and the start.
    if (doc.vary.empty()) bad("fit.vary", "name at least one parameter to vary");
    std::vector<ParameterKey> keys;
    std::vector<std::string> owner;  // the spectrum a key is varied for, empty for all
    for (const VaryRange &v : doc.vary) {
        std::string key, spectrum;
        split_spectrum_key(v.key, key, spectrum);
        if (!spectrum.empty() && std::find(names.begin(), names.end(), spectrum) == names.end())
            bad("fit.vary." + v.key, "there is no spectrum named \"" + spectrum + "\" (" + names_text(names) + ")");
        keys.push_back(parse_key(key));
        keys_.push_back(v.key);
        owner.push_back(spectrum);
        multimodal_.push_back(is_multimodal(keys.back()));
    }
    const std::vector<Tie> ties = doc.tie.is_null() ? std::vector<Tie>{} : read_ties(doc.tie);
    std::vector<double> start(keys.size(), std::nan(""));
    std::vector<bool> started(keys.size(), false);
    for (Channel &ch : channels_) {
        std::vector<ParameterKey> local;
        for (std::size_t i = 0; i < keys.size(); ++i)
            if (owner[i].empty() || owner[i] == ch.name) local.push_back(keys[i]), ch.index.push_back(i);
        try {
            ch.map = std::make_shared<const ParameterMap>(ch.base, local, ties);
        } catch (const FitError &e) {
            bad(e.key, (several ? "spectrum " + ch.name + ": " : std::string()) + e.what());
        }
        const std::vector<double> current = ch.map->current();
        for (std::size_t j = 0; j < ch.index.size(); ++j)
            if (!started[ch.index[j]]) start[ch.index[j]] = current[j], started[ch.index[j]] = true;
    }
    weights_ = linear_weight_count(channels_[0].base, doc, keys, ties);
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
    check_bounds(doc, keys, ties, start);
    // Without a frequency from the data or the configuration the fit would
    // be at a default nobody chose.
    for (std::size_t c = 0; c < channels_.size(); ++c) {
        if (channels_[c].base.contains("mw_GHz")) continue;
        const std::string format = data[c].format.empty() ? std::string("given as arrays") : data[c].format;
        if (!several)
            bad("mw_GHz", "the data (" + format + ") carry no microwave frequency: give \"mw_GHz\" in the configuration");
        bad("fit.spectra." + channels_[c].name + ".mw_GHz",
            "spectrum " + channels_[c].name + ": the data (" + format +
                ") carry no microwave frequency: give \"mw_GHz\" in its entry of \"spectra\" or in the configuration");
    }
    sticks_kept_ = kSticksKept * channels_.size();
    choose_treatments_at_start();
}

// Every species' nuclear treatments, chosen once at the start point, before
// any fork: what a fit computes then does not depend on which point a
// thread happened to simulate first.  A start the configuration refuses
// leaves the choice to each simulation.
void Model::choose_treatments_at_start() {
    const std::vector<double> x = to_x(start_u_);
    for (std::size_t c = 0; c < channels_.size(); ++c) {
        double offset_mT = 0;
        Config config;
        try {
            config = parse_config(configuration(c, x, offset_mT).dump());
        } catch (const ConfigError &) {
            return;
        }
        config.field_min_mT = channels_[c].axis.first() + offset_mT;
        config.field_max_mT = channels_[c].axis.last() + offset_mT;
        for (const SamplePart &part : sample_parts(config)) treatments_for(part.config, species_key(part));
    }
}

void Model::weigh(Channel &ch) const {
    // The weight of the residual: 1 / noise, the noise held above a
    // trillionth of the signal (synthetic data without noise).
    ch.weight = 1.0 / std::max(ch.noise, 1e-12 * (ch.peak > 0 ? ch.peak : 1.0));
}

bool Model::set_noise_level(std::size_t c, const NoiseEstimate &e) {
    Channel &ch = channels_[c];
    ch.noise_level = e;
    ch.noise = e.sigma;
    if (channels_.size() == 1) return false;  // one spectrum: the residual is not weighed
    const double before = ch.weight;
    weigh(ch);
    if (ch.weight == before) return false;
    // The joint residual is another function now: what was evaluated for
    // the old weights is of no use (the sticks are).
    cache_.clear();
    best_rss_ = HUGE_VAL;
    best_u_.clear();
    return true;
}

// What the file knows and the configuration leaves open.
void Model::settle_experiment(Channel &ch, const MeasuredSpectrum &data, const std::string &who,
                              std::vector<std::string> &notes) {
    const double first = ch.axis.first(), last = ch.axis.last();
    char text[200];
    if (!ch.axis.uniform())
        notes.push_back(who + "the field axis is not uniform: simulated on " + std::to_string(ch.axis.grid_points()) +
                        " equally spaced points and interpolated linearly");
    const int grid_points = ch.axis.grid_points();
    Document &base = ch.base;
    if (data.mw_GHz) {
        if (!base.contains("mw_GHz")) {
            base["mw_GHz"] = *data.mw_GHz;
            std::snprintf(text, sizeof text, "mw_GHz %.9g from the data file", *data.mw_GHz);
            notes.push_back(who + text);
        } else if (base["mw_GHz"].is_number() &&
                   std::fabs(base["mw_GHz"].get<double>() - *data.mw_GHz) > 1e-6 * *data.mw_GHz) {
            std::snprintf(text, sizeof text, "the configuration's mw_GHz %.9g is used, not the file's %.9g",
                          base["mw_GHz"].get<double>(), *data.mw_GHz);
            notes.push_back(who + text);
        }
    }
    if (data.modulation_mT && !base.contains("modulation_mT")) {
        // Only where the configuration takes a modulation amplitude.
        Document trial = base;
        trial["modulation_mT"] = *data.modulation_mT;
        trial["field_mT"] = {first, last};
        trial["points"] = grid_points;
        try {
            (void)parse_config(trial.dump());
            base["modulation_mT"] = *data.modulation_mT;
            std::snprintf(text, sizeof text, "modulation_mT %.6g from the data file", *data.modulation_mT);
            notes.push_back(who + text);
        } catch (const ConfigError &) {
        }
    }
}

// The configuration as given must parse (a ConfigError names its key);
// then each parameter alone at its start, both bounds and half-way (a
// refusal names the parameter); then all of them at the start.  For every
// spectrum, whose refusals name it when there are several.
void Model::check_bounds(const FitDocument &doc, const std::vector<ParameterKey> &keys, const std::vector<Tie> &ties,
                         const std::vector<double> &start) const {
    char text[200];
    for (std::size_t c = 0; c < channels_.size(); ++c) {
        const Channel &ch = channels_[c];
        const std::string who = channels_.size() > 1 ? "spectrum " + ch.name + ": " : "";
        const double first = ch.axis.first(), last = ch.axis.last();
        const int grid_points = ch.axis.grid_points();
        try {
            Document d = ch.base;
            d["field_mT"] = {first, last};
            d["points"] = grid_points;
            (void)parse_config(d.dump());
        } catch (const ConfigError &e) {
            if (who.empty()) throw;
            throw ConfigError(e.key, who + e.what());
        }
        double offset;
        for (std::size_t j = 0; j < ch.index.size(); ++j) {
            const std::size_t i = ch.index[j];
            const ParameterMap alone(ch.base, {keys[i]}, ties);
            for (double x : {start[i], low_[i], high_[i], 0.5 * (low_[i] + high_[i])}) {
                Document d = alone.apply({x}, offset);
                d["field_mT"] = {first + offset, last + offset};
                d["points"] = grid_points;
                try {
                    (void)parse_config(d.dump());
                } catch (const ConfigError &e) {
                    // A value valid only with another parameter elsewhere in its
                    // bounds (an m_I width's slope with a wider base width) is a
                    // point of the box, not a bound the configuration refuses.
                    if (valid_with_others(c, i, x, start)) continue;
                    std::snprintf(text, sizeof text, "at %.9g the configuration is refused: ", x);
                    bad("fit.vary." + doc.vary[i].key,
                        who + text + (e.key.empty() ? "" : "key \"" + e.key + "\": ") + e.what());
                }
            }
        }
        try {
            (void)parse_config(configuration(c, start, offset).dump());
        } catch (const ConfigError &e) {
            if (who.empty()) throw;
            throw ConfigError(e.key, who + e.what());
        }
    }
}

bool Model::valid_with_others(std::size_t c, std::size_t i, double x, const std::vector<double> &start) const {
    // The others at their bounds and half-way, one at a time, then all
    // together.
    std::vector<std::vector<double>> trials;
    for (std::size_t j = 0; j < parameters(); ++j) {
        if (j == i) continue;
        for (double y : {low_[j], high_[j], 0.5 * (low_[j] + high_[j])}) {
            std::vector<double> v = start;
            v[i] = x;
            v[j] = y;
            trials.push_back(v);
        }
    }
    for (double f : {0.0, 0.5, 1.0}) {
        std::vector<double> v(parameters());
        for (std::size_t j = 0; j < parameters(); ++j) v[j] = low_[j] + f * (high_[j] - low_[j]);
        v[i] = x;
        trials.push_back(v);
    }
    for (const std::vector<double> &v : trials) {
        double offset = 0;
        try {
            (void)parse_config(configuration(c, v, offset).dump());
            return true;
        } catch (const ConfigError &) {
        }
    }
    return false;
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

Document Model::configuration(std::size_t c, const std::vector<double> &x, double &offset) const {
    const Channel &ch = channels_[c];
    std::vector<double> local(ch.index.size());
    for (std::size_t j = 0; j < ch.index.size(); ++j) local[j] = x[ch.index[j]];
    Document d = ch.map->apply(local, offset);
    d["field_mT"] = {ch.axis.first() + offset, ch.axis.last() + offset};
    d["points"] = ch.axis.grid_points();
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

// A species: a component's m_I group at its spectrum's frequency.
std::string Model::species_key(const SamplePart &part) {
    char key[80];
    std::snprintf(key, sizeof key, "%zu/%zu@%.17g", part.component, part.group, part.config.mw_GHz);
    return key;
}

// A species' nuclear treatments, chosen at the start point of the fit
// (choose_treatments_at_start) by the estimates alone and kept at every
// other point; the direct check is made at the best fit (its warning,
// fit_stages.cpp).  The automatic choice
// (nuclear_treatment.h) checks each nucleus against it exact on a few
// directions: a cost to pay once per fit, not at each of its hundreds of
// spectra; and a treatment that switched between two nearby points would
// make the residual jump where the refinement expects it smooth.  Empty
// where the configuration itself fixes the treatments.
const std::vector<NuclearTreatment> &Model::treatments_for(const Config &config, const std::string &species) {
    const auto found = treatments_.find(species);
    if (found != treatments_.end()) return found->second;
    std::vector<NuclearTreatment> chosen;
    const std::size_t nuclei = config.nucleiA.size() + config.nucleiB.size();
    if (nuclei > 0 && config.hyperfine == Hyperfine::automatic) {
        // Isotopologues have the same nuclei: the first one's choice for all.
        const Config one = has_isotope_mixture(config) ? isotopologues(config).front().config : config;
        const NuclearTreatments t = choose_treatments(one, false);
        for (std::size_t k = 0; k < nuclei; ++k)
            chosen.push_back(t.exact[k] ? NuclearTreatment::exact
                             : t.resolved[k] ? NuclearTreatment::resolved
                                             : NuclearTreatment::first_order);
    }
    return treatments_.emplace(species, std::move(chosen)).first->second;
}

const StickSpectrum &Model::sticks_for(const Config &config, const Document &simulated, double offset_mT,
                                       const std::string &species, bool &fresh) {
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
    if (sticks_.size() >= sticks_kept_) sticks_.pop_front();
    RunOptions run{options_.threads, nullptr, false, preview_};
    if (!preview_) run.treatments = treatments_for(config, species);  // a preview takes its own, cheap ones
    sticks_.push_back({key, offset_mT, simulate_sticks(config, run)});
    fresh = true;
    return sticks_.back().sticks;
}

std::vector<Eigen::VectorXd> Model::component_spectra(const Channel &channel, Config config, const Document &simulated,
                                                      double offset_mT, bool &fresh,
                                                      std::vector<Eigen::VectorXd> &components) {
    const FieldAxis &axis = channel.axis;
    // The sticks are binned under the measured axis; the offset moves the
    // lines instead (the data at B are compared with the spectrum at B + offset).
    config.field_min_mT = axis.first() + offset_mT;
    config.field_max_mT = axis.last() + offset_mT;
    // A mixture is simulated per component, and widths that follow m_I per
    // m_I: the sample's parts (sample_parts.h), each with sticks of its own
    // (kept under the document tagged with the part).  With linear weights
    // each component's parts add into a spectrum of its own (weight 1 over
    // its m_I groups); else all parts add, with their weights, into the one
    // spectrum.
    const std::vector<SamplePart> parts = sample_parts(config);
    const std::size_t species = config.components.empty() ? 1 : config.components.size();
    const bool apart = weights_ > 0;
    const auto n = static_cast<Eigen::Index>(axis.points());
    std::vector<Eigen::VectorXd> v(apart ? species : 1, Eigen::VectorXd::Zero(n));
    // Each component on its own, for the curves of a mixture.
    components.assign(species > 1 ? species : 0, Eigen::VectorXd::Zero(n));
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
        const StickSpectrum &sticks = sticks_for(part.config, tagged, offset_mT, species_key(part), own);
        fresh = fresh && own;
        // A detection phase of a derivative from the spectrum at phase 0 (dispersion.h).
        LineShape shape = line_shape_of(part.config);
        const double phase = shape.harmonic > 0 ? shape.phase_deg : 0.0;
        if (phase != 0) shape.phase_deg = 0;
        Spectrum s = broaden_sticks(sticks, shape, sticks.field_min_mT - part.config.field_min_mT);
        if (phase != 0) s.intensity = with_phase(s.intensity, phase);
        const std::vector<double> y = axis.onto_data(s.intensity);
        const Eigen::Map<const Eigen::VectorXd> yv(y.data(), static_cast<Eigen::Index>(y.size()));
        v[apart ? part.component : 0] += weight * yv;
        if (!components.empty()) components[part.component] += weight * yv;
    }
    for (const Eigen::VectorXd &x : v)
        if (!x.allFinite()) return {};
    return v;
}

Evaluation Model::compute(const std::vector<double> &u) {
    Evaluation e;
    const std::vector<double> x = to_x(u);
    e.fresh = true;
    for (std::size_t c = 0; c < channels_.size(); ++c) {
        const Channel &ch = channels_[c];
        ChannelEvaluation ce;
        ce.simulated = configuration(c, x, ce.offset_mT);
        Config config;
        try {
            config = parse_config(ce.simulated.dump());
        } catch (const ConfigError &) {
            return e;  // a point the configuration refuses: no simulation
        }
        bool fresh = false;
        const std::vector<Eigen::VectorXd> spectra =
            component_spectra(ch, config, ce.simulated, ce.offset_mT, fresh, ce.components);
        if (spectra.empty()) return e;
        e.fresh = e.fresh && fresh;
        ce.linear = ch.linear.solve(spectra);
        e.each.push_back(std::move(ce));
    }
    e.linear = e.each[0].linear;
    e.simulated = e.each[0].simulated;
    if (channels_.size() == 1) {
        e.residual = e.linear.residual;
        e.rss = e.linear.rss;
    } else {
        // Each residual over its noise (channel.h).
        e.residual.resize(static_cast<Eigen::Index>(points_));
        e.rss = 0;
        for (std::size_t c = 0; c < channels_.size(); ++c) {
            const Channel &ch = channels_[c];
            const Eigen::VectorXd &r = e.each[c].linear.residual;
            e.residual.segment(static_cast<Eigen::Index>(ch.first_residual), r.size()) = ch.weight * r;
            e.rss += ch.weight * ch.weight * e.each[c].linear.rss;
        }
    }
    e.ok = std::isfinite(e.rss);
    return e;
}

}  // namespace pairspec::fit
