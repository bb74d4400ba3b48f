// The fit in three stages, all in the unit box u in [0, 1]^p that maps each
// parameter's bounds [LOW, HIGH] linearly, so that steps and tolerances are
// fractions of each parameter's range:
//
//  1. global: NLopt's DIRECT (Jones' dividing rectangles), deterministic and
//     derivative-free, samples the whole box by successive trisection of the
//     rectangles that could hold a lower value for some Lipschitz constant,
//     so it does not stay in the basin of the configuration's start; the
//     start itself is evaluated first and kept when nothing better is found.
//     (The locally biased DIRECT-L was tried and spent its budget refining
//     the first deep local minimum it met, a few 1e-5 of the box wide, on a
//     spectrum whose exchange and dipolar couplings are comparable.)
//  2. refine: Ceres Solver's Levenberg-Marquardt within the box, from the
//     best point found, on the residual vector; its Jacobian by
//     forward differences of 1e-3 of each range (inward at a bound);
//  3. uncertainty: the Jacobian at the optimum by central differences of
//     1e-3 of each range (one-sided at a bound), covariance
//     s^2 (J^T J)^-1 with s^2 = RSS / (N - p - L).
//
// At every evaluation the scale of the simulated spectrum and the baseline
// (none, a constant, or a constant and a slope) are the linear least-squares
// solution for that spectrum (variable projection): the residual is the
// data minus its projection onto those L columns.  The nonlinear Jacobian
// of this projected residual gives the nonlinear parameters' covariance
// with the linear ones profiled out.
#include "fit.h"

#include <Eigen/Dense>
#include <algorithm>
#include <ceres/ceres.h>
#include <chrono>
#include <cmath>
#include <exception>
#include <memory>
#include <nlopt.h>
#include <set>

#include "config_json.h"
#include "config_limits.h"
#include "parameters.h"
#include "simulate.h"

namespace pairspec::fit {

namespace {

constexpr double kStep = 1e-3;        // finite-difference step, as a fraction of each range
constexpr double kAtBound = 1e-3;     // "at a bound": within this fraction of the range
constexpr double kUniformity = 1e-2;  // an axis is uniform when every point lies this many steps from the line
constexpr int kGlobalPerParameter = 100;

[[noreturn]] void bad(const std::string &key, const std::string &what) { throw FitError(key, what); }

// JSON text to a document, a key given twice in one object refused (the
// same rule as parse_config's, which would not see the duplicate once the
// fit block is split off and the rest written out again).
Document parse_document(const std::string &text) {
    std::string last_key;
    std::vector<std::set<std::string>> open_objects;
    try {
        return Document::parse(text, [&](int, Document::parse_event_t event, Document &parsed) {
            switch (event) {
            case Document::parse_event_t::object_start: open_objects.emplace_back(); break;
            case Document::parse_event_t::object_end: open_objects.pop_back(); break;
            case Document::parse_event_t::key:
                last_key = parsed.get<std::string>();
                if (!open_objects.empty() && !open_objects.back().insert(last_key).second)
                    throw ConfigError(last_key, "given twice in one object");
                break;
            default: break;
            }
            return true;
        });
    } catch (const Document::out_of_range &) {
        throw ConfigError(last_key, "must be finite (a number beyond the range of a double)");
    } catch (const Document::exception &e) {
        throw ConfigError("", std::string("not valid JSON: ") + e.what());
    }
}

double finite_number(const Document &v, const std::string &key, const std::string &what) {
    if (!v.is_number()) bad(key, what);
    const double x = v.get<double>();
    if (!std::isfinite(x)) bad(key, what);
    return x;
}

// ---------------------------------------------------------------------------
// The model: parameters in the unit box to the residual vector.

struct Evaluation {
    bool ok = false;
    Eigen::VectorXd residual;  // data - fit
    Eigen::VectorXd linear;    // scale, then baseline coefficients (per unit of the normalised field)
    double rss = HUGE_VAL;
    Document simulated;        // the configuration simulated
};

class Model {
public:
    Model(const FitDocument &doc, const MeasuredSpectrum &data, const FitOptions &options, std::vector<std::string> &notes);

    std::size_t parameters() const { return map_->size(); }
    std::size_t points() const { return static_cast<std::size_t>(data_.size()); }
    int linear_parameters() const { return 1 + (baseline_ == Baseline::none ? 0 : baseline_ == Baseline::constant ? 1 : 2); }
    const std::vector<double> &start_u() const { return start_u_; }
    double low(std::size_t i) const { return low_[i]; }
    double high(std::size_t i) const { return high_[i]; }
    double to_x(std::size_t i, double u) const { return low_[i] + u * (high_[i] - low_[i]); }
    double centre_mT() const { return centre_; }
    double half_span_mT() const { return half_; }
    const Eigen::VectorXd &data() const { return data_; }
    const std::vector<double> &field() const { return field_; }
    std::size_t simulations() const { return simulations_; }
    const std::vector<double> &best_u() const { return best_u_; }
    double best_rss() const { return best_rss_; }
    const ParameterMap &map() const { return *map_; }

    // Evaluates at u (cached: the last few points are kept).
    const Evaluation &evaluate(const std::vector<double> &u);

private:
    Evaluation compute(const std::vector<double> &u);
    Document configuration(const std::vector<double> &x, double &offset) const;

    std::vector<double> field_;
    Eigen::VectorXd data_;
    Eigen::MatrixXd baseline_columns_;  // N x (L - 1)
    Baseline baseline_;
    double centre_ = 0, half_ = 1;
    bool uniform_ = true;
    int grid_points_ = 0;  // simulated points (= N when uniform)
    std::unique_ptr<ParameterMap> map_;
    Document base_;
    std::vector<double> low_, high_, start_u_;
    FitOptions options_;
    std::size_t simulations_ = 0;
    std::vector<double> best_u_;
    double best_rss_ = HUGE_VAL;
    std::vector<std::pair<std::vector<double>, Evaluation>> cache_;
};

Model::Model(const FitDocument &doc, const MeasuredSpectrum &data, const FitOptions &options,
             std::vector<std::string> &notes)
    : baseline_(doc.baseline), base_(doc.config), options_(options) {
    const std::size_t n = data.field_mT.size();
    if (n != data.intensity.size() || n < 2) bad("data", "the measured spectrum needs at least 2 points");
    field_ = data.field_mT;
    data_ = Eigen::Map<const Eigen::VectorXd>(data.intensity.data(), static_cast<Eigen::Index>(n));
    const double first = field_.front(), last = field_.back();
    centre_ = 0.5 * (first + last);
    half_ = 0.5 * (last - first);

    // Uniform axis: simulate on the data's own points; else on a uniform grid
    // as fine as the data's finest spacing (between N and 4N points),
    // interpolated linearly.
    const double step = (last - first) / static_cast<double>(n - 1);
    double finest = HUGE_VAL;
    for (std::size_t k = 0; k < n; ++k) {
        if (std::fabs(field_[k] - (first + static_cast<double>(k) * step)) > kUniformity * step) uniform_ = false;
        if (k > 0) finest = std::min(finest, field_[k] - field_[k - 1]);
    }
    if (uniform_) {
        grid_points_ = static_cast<int>(n);
    } else {
        const double wanted = std::ceil((last - first) / finest) + 1;
        grid_points_ = static_cast<int>(std::min({std::max(wanted, static_cast<double>(n)), 4.0 * static_cast<double>(n),
                                                  static_cast<double>(limits::kMaxPoints)}));
        notes.push_back("the field axis is not uniform: simulated on " + std::to_string(grid_points_) +
                        " equally spaced points and interpolated linearly");
    }
    if (static_cast<double>(n) > static_cast<double>(limits::kMaxPoints))
        bad("data", "the measured spectrum has more than " + std::to_string(limits::kMaxPoints) + " points");

    baseline_columns_.resize(static_cast<Eigen::Index>(n), linear_parameters() - 1);
    for (std::size_t k = 0; k < n; ++k) {
        const auto row = static_cast<Eigen::Index>(k);
        if (baseline_columns_.cols() > 0) baseline_columns_(row, 0) = 1.0;
        if (baseline_columns_.cols() > 1) baseline_columns_(row, 1) = (field_[k] - centre_) / half_;
    }

    // What the file knows and the configuration leaves open.
    char text[160];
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
        trial["points"] = grid_points_;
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
    for (const VaryRange &v : doc.vary) keys.push_back(parse_key(v.key));
    map_ = std::make_unique<ParameterMap>(base_, keys);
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
    if (static_cast<long>(n) - static_cast<long>(parameters()) - linear_parameters() < 1)
        bad("data", "the measured spectrum has too few points for " + std::to_string(parameters()) +
                        " parameters and " + std::to_string(linear_parameters()) + " linear ones");

    // The configuration as given must parse (a ConfigError names its key);
    // then each parameter alone at its start, both bounds and half-way (a
    // refusal names the parameter); then all of them at the start.
    {
        Document d = base_;
        d["field_mT"] = {first, last};
        d["points"] = grid_points_;
        (void)parse_config(d.dump());
    }
    double offset;
    for (std::size_t i = 0; i < parameters(); ++i) {
        const ParameterMap alone(base_, {keys[i]});
        for (double x : {start[i], low_[i], high_[i], 0.5 * (low_[i] + high_[i])}) {
            Document d = alone.apply({x}, offset);
            d["field_mT"] = {first + offset, last + offset};
            d["points"] = grid_points_;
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
}

Document Model::configuration(const std::vector<double> &x, double &offset) const {
    Document d = map_->apply(x, offset);
    d["field_mT"] = {field_.front() + offset, field_.back() + offset};
    d["points"] = grid_points_;
    return d;
}

const Evaluation &Model::evaluate(const std::vector<double> &u) {
    for (const auto &entry : cache_)
        if (entry.first == u) return entry.second;
    Evaluation e = compute(u);
    if (e.ok && e.rss < best_rss_) {
        best_rss_ = e.rss;
        best_u_ = u;
        if (options_.progress) options_.progress->best_rms = std::sqrt(e.rss / static_cast<double>(points()));
    }
    if (cache_.size() >= 8) cache_.erase(cache_.begin());
    cache_.emplace_back(u, std::move(e));
    return cache_.back().second;
}

Evaluation Model::compute(const std::vector<double> &u) {
    Evaluation e;
    std::vector<double> x(u.size());
    for (std::size_t i = 0; i < u.size(); ++i) x[i] = to_x(i, std::min(1.0, std::max(0.0, u[i])));
    double offset = 0;
    e.simulated = configuration(x, offset);
    Config config;
    try {
        config = parse_config(e.simulated.dump());
    } catch (const ConfigError &) {
        return e;  // a point the configuration refuses: no simulation
    }
    if (options_.cancel && options_.cancel->load()) throw FitCancelled();
    ++simulations_;
    if (options_.progress) options_.progress->simulations = simulations_;
    const Spectrum s = simulate(config, RunOptions{options_.threads, nullptr, false});

    const std::size_t n = points();
    Eigen::VectorXd y(static_cast<Eigen::Index>(n));
    if (uniform_) {
        for (std::size_t k = 0; k < n; ++k) y[static_cast<Eigen::Index>(k)] = s.intensity[k];
    } else {
        const double first = field_.front(), span = field_.back() - first;
        const std::size_t last = s.intensity.size() - 1;
        for (std::size_t k = 0; k < n; ++k) {
            const double t = (field_[k] - first) / span * static_cast<double>(last);
            const std::size_t j = std::min(last - 1, static_cast<std::size_t>(std::max(0.0, std::floor(t))));
            const double w = t - static_cast<double>(j);
            y[static_cast<Eigen::Index>(k)] = (1 - w) * s.intensity[j] + w * s.intensity[j + 1];
        }
    }
    if (!y.allFinite()) return e;

    // The linear part: scale (the spectrum normalised for conditioning) and baseline.
    const double peak = y.cwiseAbs().maxCoeff();
    const Eigen::Index L = linear_parameters();
    Eigen::MatrixXd A(static_cast<Eigen::Index>(n), L);
    A.col(0) = peak > 0 ? Eigen::VectorXd(y / peak) : Eigen::VectorXd::Zero(static_cast<Eigen::Index>(n));
    if (L > 1) A.rightCols(L - 1) = baseline_columns_;
    Eigen::VectorXd c = A.colPivHouseholderQr().solve(data_);
    if (peak > 0) c[0] /= peak;
    A.col(0) = y;
    e.residual = data_ - A * c;
    e.linear = c;
    e.rss = e.residual.squaredNorm();
    e.ok = std::isfinite(e.rss);
    return e;
}

// ---------------------------------------------------------------------------
// Stage 1: NLopt DIRECT.

struct GlobalContext {
    Model *model;
    double refused;  // the value for a point the configuration refuses
    std::exception_ptr error;
    nlopt_opt opt;
};

double global_objective(unsigned n, const double *u, double *gradient, void *data) {
    auto *g = static_cast<GlobalContext *>(data);
    (void)gradient;  // derivative-free: never asked for
    try {
        const Evaluation &e = g->model->evaluate(std::vector<double>(u, u + n));
        return e.ok ? e.rss : g->refused;
    } catch (...) {
        g->error = std::current_exception();
        nlopt_force_stop(g->opt);
        return g->refused;
    }
}

void global_stage(Model &model, int evaluations) {
    const unsigned p = static_cast<unsigned>(model.parameters());
    GlobalContext g{&model, 4 * model.data().squaredNorm() + 1, nullptr, nlopt_create(NLOPT_GN_DIRECT, p)};
    if (!g.opt) throw std::runtime_error("NLopt could not set up DIRECT");
    nlopt_set_lower_bounds1(g.opt, 0.0);
    nlopt_set_upper_bounds1(g.opt, 1.0);
    nlopt_set_min_objective(g.opt, global_objective, &g);
    nlopt_set_maxeval(g.opt, evaluations);
    std::vector<double> u(p, 0.5);
    double f = 0;
    nlopt_optimize(g.opt, u.data(), &f);  // the best point is kept by the model
    nlopt_destroy(g.opt);
    if (g.error) std::rethrow_exception(g.error);
}

// ---------------------------------------------------------------------------
// Stage 2: Ceres Levenberg-Marquardt, kept in the unit box.  Ceres's own
// bounds were tried: with them it follows every step with a projected line
// search whose gradient evaluations are each a full Jacobian (p simulations),
// five times the cost here.  Instead a point outside the box is reported as
// invalid, and the trust region shrinks until the step stays inside.

class ProjectedResidual : public ceres::CostFunction {
public:
    explicit ProjectedResidual(Model &model) : model_(model) {
        set_num_residuals(static_cast<int>(model.points()));
        mutable_parameter_block_sizes()->push_back(static_cast<int>(model.parameters()));
    }

    bool Evaluate(double const *const *parameters, double *residuals, double **jacobians) const override {
        try {
            const std::size_t p = model_.parameters(), n = model_.points();
            std::vector<double> u(parameters[0], parameters[0] + p);
            for (double v : u)
                if (!(v >= 0.0 && v <= 1.0)) return false;  // outside the bounds: a step to be shortened
            const Evaluation &e = model_.evaluate(u);
            if (!e.ok) return false;
            const Eigen::VectorXd r = e.residual;  // a copy: the cache may move on
            Eigen::Map<Eigen::VectorXd>(residuals, static_cast<Eigen::Index>(n)) = r;
            if (jacobians && jacobians[0]) {
                // Row-major n x p.
                Eigen::Map<Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>> J(
                    jacobians[0], static_cast<Eigen::Index>(n), static_cast<Eigen::Index>(p));
                for (std::size_t i = 0; i < p; ++i) {
                    std::vector<double> v = u;
                    const double h = v[i] + kStep <= 1.0 ? kStep : -kStep;
                    v[i] += h;
                    const Evaluation &ei = model_.evaluate(v);
                    if (!ei.ok) return false;
                    J.col(static_cast<Eigen::Index>(i)) = (ei.residual - r) / h;
                }
            }
            return true;
        } catch (...) {
            error = std::current_exception();
            return false;
        }
    }

    mutable std::exception_ptr error;

private:
    Model &model_;
};

int refine_stage(Model &model, std::vector<double> &u) {
    ceres::Problem::Options problem_options;
    problem_options.cost_function_ownership = ceres::DO_NOT_TAKE_OWNERSHIP;
    ceres::Problem problem(problem_options);
    ProjectedResidual cost(model);
    problem.AddResidualBlock(&cost, nullptr, u.data());
    ceres::Solver::Options options;
    options.minimizer_type = ceres::TRUST_REGION;
    options.trust_region_strategy_type = ceres::LEVENBERG_MARQUARDT;
    options.linear_solver_type = ceres::DENSE_QR;
    options.max_num_iterations = 50;
    options.function_tolerance = 1e-8;
    options.gradient_tolerance = 1e-12;
    // Steps below 1e-4 of the ranges (a tenth of the difference step) are
    // below what the differences resolve: stop there.
    options.parameter_tolerance = 1e-4;
    // A step that leaves the box is refused by the cost function and the
    // trust region shrinks; such refusals cost no simulation.
    options.max_num_consecutive_invalid_steps = 60;
    options.logging_type = ceres::SILENT;
    options.minimizer_progress_to_stdout = false;
    options.num_threads = 1;  // the simulations use the threads
    ceres::Solver::Summary summary;
    ceres::Solve(options, &problem, &summary);
    if (cost.error) std::rethrow_exception(cost.error);
    return static_cast<int>(summary.iterations.size());
}

}  // namespace

// ---------------------------------------------------------------------------

FitDocument read_fit_document(const std::string &text) {
    Document doc = parse_document(text);
    if (!doc.is_object()) throw ConfigError("", "the configuration must be a JSON object");
    if (!doc.contains("fit")) bad("fit", "missing: a fit needs a block \"fit\": {\"vary\": {KEY: [LOW, HIGH], ...}}");
    const Document block = doc["fit"];
    doc.erase("fit");
    if (!block.is_object()) bad("fit", "must be an object with \"vary\" and optionally \"baseline\"");
    for (const auto &item : block.items())
        if (item.key() != "vary" && item.key() != "baseline" && item.key() != "global_evaluations" &&
            item.key() != "field_unit")
            bad("fit." + item.key(), "unknown key (the fit block takes vary, baseline, global_evaluations, field_unit)");

    FitDocument f;
    f.config = doc;
    if (!block.contains("vary") || !block["vary"].is_object() || block["vary"].empty())
        bad("fit.vary", "must be an object {KEY: [LOW, HIGH], ...} naming at least one parameter");
    for (const auto &item : block["vary"].items()) {
        const std::string key = "fit.vary." + item.key();
        const std::string want = "must be [LOW, HIGH], two finite numbers with LOW < HIGH";
        const Document &b = item.value();
        if (!b.is_array() || b.size() != 2) bad(key, want);
        VaryRange v{item.key(), finite_number(b[0], key, want), finite_number(b[1], key, want)};
        if (!(v.low < v.high)) bad(key, want);
        (void)parse_key(v.key);
        f.vary.push_back(v);
    }
    if (block.contains("baseline")) {
        const Document &b = block["baseline"];
        const std::string s = b.is_string() ? b.get<std::string>() : "";
        if (s == "none") f.baseline = Baseline::none;
        else if (s == "constant") f.baseline = Baseline::constant;
        else if (s == "linear") f.baseline = Baseline::linear;
        else bad("fit.baseline", "must be one of: none | constant | linear");
    }
    if (block.contains("field_unit")) {
        const Document &u = block["field_unit"];
        const std::string s = u.is_string() ? u.get<std::string>() : "";
        if (s != "G" && s != "mT") bad("fit.field_unit", "must be \"G\" or \"mT\" (the unit of the data's field axis)");
        f.field_unit = s == "G" ? FieldUnit::G : FieldUnit::mT;
    }
    if (block.contains("global_evaluations")) {
        const Document &g = block["global_evaluations"];
        const std::string want = "must be an integer from 0 (none) to 100000";
        const double x = finite_number(g, "fit.global_evaluations", want);
        if (x != std::floor(x) || x < 0 || x > 100000) bad("fit.global_evaluations", want);
        f.global_evaluations = static_cast<int>(x);
        if (f.global_evaluations == 0) f.global_evaluations = -1;  // explicitly none
    }
    return f;
}

FitResult fit_spectrum(const FitDocument &doc, const MeasuredSpectrum &data, const FitOptions &options) {
    const auto clock_start = std::chrono::steady_clock::now();
    FitResult result;
    Model model(doc, data, options, result.notes);
    const std::size_t p = model.parameters(), n = model.points();
    auto stage = [&](FitProgress::Stage s) {
        if (options.progress) options.progress->stage = s;
    };

    // 1. Global: the start first, then DIRECT over the box.
    stage(FitProgress::global);
    (void)model.evaluate(model.start_u());
    const int evaluations = doc.global_evaluations < 0 ? 0
                            : doc.global_evaluations > 0 ? doc.global_evaluations
                                                         : kGlobalPerParameter * static_cast<int>(p);
    if (evaluations > 0) global_stage(model, evaluations);
    if (model.best_u().empty())
        throw std::runtime_error("no simulation within the bounds succeeded (every point was refused or non-finite)");
    result.global_simulations = model.simulations();

    // 2. Refine from the best point seen.
    stage(FitProgress::refine);
    std::vector<double> u = model.best_u();
    result.refine_iterations = refine_stage(model, u);
    if (model.best_rss() < model.evaluate(u).rss) u = model.best_u();  // LM never ends above its start, but be sure
    result.refine_simulations = model.simulations() - result.global_simulations;

    // 3. The Jacobian at the optimum, central differences (one-sided at a bound).
    stage(FitProgress::uncertainty);
    const Evaluation best = model.evaluate(u);
    Eigen::MatrixXd J(static_cast<Eigen::Index>(n), static_cast<Eigen::Index>(p));
    for (std::size_t i = 0; i < p; ++i) {
        std::vector<double> up = u, down = u;
        up[i] = std::min(1.0, u[i] + kStep);
        down[i] = std::max(0.0, u[i] - kStep);
        Evaluation e_up = model.evaluate(up), e_down = model.evaluate(down);
        if (!e_up.ok) e_up = best, up[i] = u[i];  // a side the configuration refuses: one-sided
        if (!e_down.ok) e_down = best, down[i] = u[i];
        const double span = up[i] - down[i];
        J.col(static_cast<Eigen::Index>(i)) = span > 0 ? Eigen::VectorXd((e_up.residual - e_down.residual) / span)
                                                       : Eigen::VectorXd::Zero(static_cast<Eigen::Index>(n));
    }
    result.uncertainty_simulations = model.simulations() - result.global_simulations - result.refine_simulations;

    const int L = model.linear_parameters();
    result.points = n;
    result.degrees_of_freedom = static_cast<long>(n) - static_cast<long>(p) - L;
    result.rss = best.rss;
    result.rms_residual = std::sqrt(best.rss / static_cast<double>(n));
    const double s2 = best.rss / static_cast<double>(result.degrees_of_freedom);

    // (J^T J)^-1 through the eigen-decomposition of its unit-diagonal form:
    // directions the data do not fix (relative eigenvalue below 1e-12) make
    // the parameters that take part in them undetermined.
    const Eigen::MatrixXd JtJ = J.transpose() * J;
    Eigen::VectorXd d(static_cast<Eigen::Index>(p));
    std::vector<bool> infinite(p, false);
    for (std::size_t i = 0; i < p; ++i) {
        const double v = JtJ(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(i));
        d[static_cast<Eigen::Index>(i)] = v > 0 ? 1 / std::sqrt(v) : 0.0;
        if (!(v > 0)) infinite[i] = true;
    }
    const Eigen::MatrixXd M = d.asDiagonal() * JtJ * d.asDiagonal();
    Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> eig(M);
    const double top = eig.eigenvalues().cwiseAbs().maxCoeff();
    Eigen::MatrixXd Minv = Eigen::MatrixXd::Zero(static_cast<Eigen::Index>(p), static_cast<Eigen::Index>(p));
    for (Eigen::Index k = 0; k < static_cast<Eigen::Index>(p); ++k) {
        const double lambda = eig.eigenvalues()[k];
        const Eigen::VectorXd v = eig.eigenvectors().col(k);
        if (lambda > 1e-12 * top) {
            Minv += v * v.transpose() / lambda;
        } else {
            for (std::size_t i = 0; i < p; ++i)
                if (std::fabs(v[static_cast<Eigen::Index>(i)]) > 1e-3) infinite[i] = true;
        }
    }
    const Eigen::MatrixXd cov_u = s2 * (d.asDiagonal() * Minv * d.asDiagonal());

    result.keys.resize(p);
    result.correlation.assign(p, std::vector<double>(p, std::nan("")));
    for (std::size_t i = 0; i < p; ++i) {
        const auto ii = static_cast<Eigen::Index>(i);
        const double range = model.high(i) - model.low(i);
        result.keys[i] = doc.vary[i].key;
        result.low.push_back(model.low(i));
        result.high.push_back(model.high(i));
        result.best.push_back(model.to_x(i, u[i]));
        result.uncertainty.push_back(infinite[i] ? HUGE_VAL : range * std::sqrt(std::max(0.0, cov_u(ii, ii))));
        if (u[i] < kAtBound || u[i] > 1 - kAtBound) result.at_bound.push_back(result.keys[i]);
        if (infinite[i]) result.undetermined.push_back(result.keys[i]);
    }
    for (std::size_t i = 0; i < p; ++i)
        for (std::size_t j = 0; j < p; ++j) {
            const auto ii = static_cast<Eigen::Index>(i), jj = static_cast<Eigen::Index>(j);
            if (infinite[i] || infinite[j]) continue;
            const double denominator = std::sqrt(cov_u(ii, ii) * cov_u(jj, jj));
            result.correlation[i][j] = i == j ? 1.0 : denominator > 0 ? cov_u(ii, jj) / denominator : std::nan("");
        }

    result.scale = best.linear[0];
    result.baseline_centre_mT = model.centre_mT();
    if (L > 1) result.baseline.push_back(best.linear[1]);
    if (L > 2) result.baseline.push_back(best.linear[2] / model.half_span_mT());
    result.field_mT = model.field();
    result.data.assign(model.data().data(), model.data().data() + n);
    result.model.resize(n);
    for (std::size_t k = 0; k < n; ++k) result.model[k] = result.data[k] - best.residual[static_cast<Eigen::Index>(k)];
    result.configuration = best.simulated;
    result.simulations = model.simulations();
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - clock_start).count();
    stage(FitProgress::done);
    return result;
}

Document result_document(const FitResult &r) {
    auto number = [](double x) { return std::isfinite(x) ? Document(x) : Document(nullptr); };
    Document out = Document::object();
    Document best = Document::object(), uncertainty = Document::object(), bounds = Document::object();
    for (std::size_t i = 0; i < r.keys.size(); ++i) {
        best[r.keys[i]] = r.best[i];
        uncertainty[r.keys[i]] = number(r.uncertainty[i]);
        bounds[r.keys[i]] = {r.low[i], r.high[i]};
    }
    Document correlation = Document::array();
    for (const auto &row : r.correlation) {
        Document line = Document::array();
        for (double c : row) line.push_back(number(c));
        correlation.push_back(line);
    }
    out["best"] = best;
    out["uncertainty"] = uncertainty;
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
    Document baseline = Document::object();
    if (!r.baseline.empty()) baseline["constant"] = r.baseline[0];
    if (r.baseline.size() > 1) {
        baseline["slope_per_mT"] = r.baseline[1];
        baseline["centre_mT"] = r.baseline_centre_mT;
    }
    out["baseline"] = baseline;
    out["simulations"] = r.simulations;
    out["simulations_by_stage"] = {{"global", r.global_simulations}, {"refine", r.refine_simulations},
                                   {"uncertainty", r.uncertainty_simulations}};
    out["refine_iterations"] = r.refine_iterations;
    out["seconds"] = r.seconds;
    out["notes"] = r.notes;
    out["configuration"] = r.configuration;
    return out;
}

}  // namespace pairspec::fit
