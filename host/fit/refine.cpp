#include "refine.h"

#include <ceres/ceres.h>
#include <exception>

namespace pairspec::fit {

namespace {

constexpr double kCheapFunctionTolerance = 1e-5, kCheapParameterTolerance = 1e-3;
constexpr int kActiveRounds = 8;  // changes of the set held at a bound, at the most

class ProjectedResidual : public ceres::CostFunction {
public:
    ProjectedResidual(Model &model, std::vector<double> full, std::vector<std::size_t> free)
        : model_(model), full_(std::move(full)), free_(std::move(free)) {
        set_num_residuals(static_cast<int>(model.points()));
        mutable_parameter_block_sizes()->push_back(static_cast<int>(free_.size()));
    }

    std::vector<double> point(const double *v) const {
        std::vector<double> u = full_;
        for (std::size_t a = 0; a < free_.size(); ++a) u[free_[a]] = v[a];
        return u;
    }

    bool Evaluate(double const *const *parameters, double *residuals, double **jacobians) const override {
        try {
            const std::size_t m = free_.size(), n = model_.points();
            for (std::size_t a = 0; a < m; ++a)
                if (!(parameters[0][a] >= 0.0 && parameters[0][a] <= 1.0)) return false;  // never: the box projects
            const std::vector<double> u = point(parameters[0]);
            const Evaluation &e = model_.evaluate(u);
            if (!e.ok) return false;
            const Eigen::VectorXd r = e.residual;  // a copy: the cache moves on
            Eigen::Map<Eigen::VectorXd>(residuals, static_cast<Eigen::Index>(n)) = r;
            if (jacobians && jacobians[0]) {
                Eigen::Map<Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>> J(
                    jacobians[0], static_cast<Eigen::Index>(n), static_cast<Eigen::Index>(m));
                for (std::size_t a = 0; a < m; ++a) {
                    std::vector<double> v = u;
                    const std::size_t i = free_[a];
                    const double h = v[i] + kDifferenceStep <= 1.0 ? kDifferenceStep : -kDifferenceStep;
                    v[i] += h;
                    const Evaluation &ei = model_.evaluate(v);
                    if (!ei.ok) return false;
                    J.col(static_cast<Eigen::Index>(a)) = (ei.residual - r) / h;
                }
                // The gradient of the residual sum of squares, kept for the
                // test of the parameters that reach a bound.
                gradient_u_ = u;
                gradient_.resize(m);
                for (std::size_t a = 0; a < m; ++a) gradient_[a] = 2 * J.col(static_cast<Eigen::Index>(a)).dot(r);
            }
            return true;
        } catch (...) {
            error = std::current_exception();
            return false;
        }
    }

    const std::vector<std::size_t> &free() const { return free_; }
    // d RSS / du of each free parameter at the last point whose Jacobian was
    // taken, or empty when that is not u.
    std::vector<double> gradient_at(const std::vector<double> &u) const {
        return u == gradient_u_ ? gradient_ : std::vector<double>{};
    }

    mutable std::exception_ptr error;

private:
    Model &model_;
    std::vector<double> full_;
    std::vector<std::size_t> free_;
    mutable std::vector<double> gradient_u_;
    mutable std::vector<double> gradient_;
};

// A parameter on a bound whose gradient points out of the box: the descent
// wants it beyond, so it is held there.
bool pushes_out(double u, double gradient) { return (u <= 0.0 && gradient > 0) || (u >= 1.0 && gradient < 0); }

// Stops the solver as soon as an accepted point puts a free parameter on a
// bound that pushes out: the step that follows would be projected, and the
// trust region shrink for every parameter on its account.
class BoundWatch : public ceres::IterationCallback {
public:
    BoundWatch(const ProjectedResidual &cost, const double *v) : cost_(cost), v_(v) {}
    ceres::CallbackReturnType operator()(const ceres::IterationSummary &summary) override {
        if (!summary.step_is_successful) return ceres::SOLVER_CONTINUE;
        const std::size_t m = cost_.free().size();
        // v_ holds the best point so far once the iteration is accepted.
        const std::vector<double> g = cost_.gradient_at(cost_.point(v_));
        if (g.size() != m) return ceres::SOLVER_CONTINUE;
        for (std::size_t a = 0; a < m; ++a)
            if (pushes_out(v_[a], g[a])) return ceres::SOLVER_TERMINATE_SUCCESSFULLY;
        return ceres::SOLVER_CONTINUE;
    }

private:
    const ProjectedResidual &cost_;
    const double *v_;
};

struct Solved {
    std::vector<double> u;
    std::vector<double> gradient;  // d RSS / du of the free parameters at u (empty when not taken)
    int iterations = 0;
};

Solved solve_free(Model &model, const std::vector<double> &u, const std::vector<std::size_t> &free, int max_iterations) {
    std::vector<double> v;
    for (std::size_t i : free) v.push_back(u[i]);
    ceres::Problem::Options problem_options;
    problem_options.cost_function_ownership = ceres::DO_NOT_TAKE_OWNERSHIP;
    ceres::Problem problem(problem_options);
    ProjectedResidual cost(model, u, free);
    problem.AddResidualBlock(&cost, nullptr, v.data());
    for (int a = 0; a < static_cast<int>(free.size()); ++a) {
        problem.SetParameterLowerBound(v.data(), a, 0.0);
        problem.SetParameterUpperBound(v.data(), a, 1.0);
    }
    ceres::Solver::Options options;
    options.minimizer_type = ceres::TRUST_REGION;
    options.trust_region_strategy_type = ceres::LEVENBERG_MARQUARDT;
    options.linear_solver_type = ceres::DENSE_QR;
    options.max_num_iterations = max_iterations;
    options.function_tolerance = 1e-8;
    // Steps below 1e-4 of the ranges (a tenth of the difference step) are
    // below what the differences resolve: stop there.
    options.parameter_tolerance = 1e-4;
    if (model.preview()) {
        // On cheap spectra a descent has to reach the basin (or a profile's
        // step its path), not the last digit: a full refinement follows, or
        // a full spectrum gives the value.
        options.function_tolerance = kCheapFunctionTolerance;
        options.parameter_tolerance = kCheapParameterTolerance;
    }
    options.gradient_tolerance = 1e-12;
    options.max_num_consecutive_invalid_steps = 60;
    // A step is projected onto the box and taken as it is: no line search
    // along the projected path (each of its gradients a full Jacobian).
    options.max_num_line_search_step_size_iterations = 0;
    BoundWatch watch(cost, v.data());
    options.callbacks.push_back(&watch);
    options.update_state_every_iteration = true;
    options.logging_type = ceres::SILENT;
    options.minimizer_progress_to_stdout = false;
    options.num_threads = 1;  // the simulations use the threads
    ceres::Solver::Summary summary;
    ceres::Solve(options, &problem, &summary);
    if (cost.error) std::rethrow_exception(cost.error);
    Solved out;
    out.u = cost.point(v.data());
    out.gradient = cost.gradient_at(out.u);
    out.iterations = static_cast<int>(summary.iterations.size());
    return out;
}

// d RSS / du_i at u by a difference into the box.
double gradient_of(Model &model, const std::vector<double> &u, std::size_t i) {
    const Evaluation &e0 = model.evaluate(u);
    if (!e0.ok) return 0.0;
    const Eigen::VectorXd r = e0.residual;
    std::vector<double> v = u;
    const double h = u[i] + kDifferenceStep <= 1.0 ? kDifferenceStep : -kDifferenceStep;
    v[i] += h;
    const Evaluation &e = model.evaluate(v);
    if (!e.ok) return 0.0;
    return 2 * ((e.residual - r) / h).dot(r);
}

}  // namespace

Refined refine(Model &model, std::vector<double> u, const std::vector<bool> &fixed, int max_iterations) {
    Refined out;
    std::vector<std::size_t> movable;
    for (std::size_t i = 0; i < model.parameters(); ++i)
        if (fixed.empty() || !fixed[i]) movable.push_back(i);
    for (double &x : u) x = std::min(1.0, std::max(0.0, x));
    const Evaluation &start = model.evaluate(u);
    out.u = u;
    out.rss = start.ok ? start.rss : HUGE_VAL;
    if (movable.empty() || !start.ok) return out;

    // An active set: the parameters held on a bound their gradient pushes
    // against, the others refined inside the box; one held is let go again
    // when, at the point reached, its gradient points back in.
    std::vector<bool> held(model.parameters(), false);
    std::vector<double> at = u;
    int budget = max_iterations;
    for (int round = 0; round < kActiveRounds && budget > 0; ++round) {
        std::vector<std::size_t> free;
        for (std::size_t i : movable)
            if (!held[i]) free.push_back(i);
        bool changed = false;
        if (!free.empty()) {
            const Solved s = solve_free(model, at, free, budget);
            budget -= std::max(1, s.iterations - 1);
            at = s.u;
            for (std::size_t a = 0; a < free.size(); ++a) {
                const std::size_t i = free[a];
                if (at[i] > 0.0 && at[i] < 1.0) continue;
                const double g = s.gradient.size() == free.size() ? s.gradient[a] : gradient_of(model, at, i);
                if (pushes_out(at[i], g)) held[i] = changed = true;
            }
        }
        if (changed) continue;
        // Nothing newly held: release those whose gradient now points inward.
        for (std::size_t i : movable)
            if (held[i] && !pushes_out(at[i], gradient_of(model, at, i))) held[i] = false, changed = true;
        if (!changed) break;
    }
    out.iterations = max_iterations - budget;
    const Evaluation &e = model.evaluate(at);
    if (e.ok && e.rss <= out.rss) {
        out.u = at;
        out.rss = e.rss;
    }
    return out;
}

}  // namespace pairspec::fit
