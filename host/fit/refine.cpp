#include "refine.h"

#include <ceres/ceres.h>
#include <exception>

namespace pairspec::fit {

namespace {

constexpr double kCheapFunctionTolerance = 1e-5, kCheapParameterTolerance = 1e-3;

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
                if (!(parameters[0][a] >= 0.0 && parameters[0][a] <= 1.0)) return false;  // a step to be shortened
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
    std::vector<double> full_;
    std::vector<std::size_t> free_;
};

}  // namespace

Refined refine(Model &model, std::vector<double> u, const std::vector<bool> &fixed, int max_iterations) {
    Refined out;
    std::vector<std::size_t> free;
    for (std::size_t i = 0; i < model.parameters(); ++i)
        if (fixed.empty() || !fixed[i]) free.push_back(i);
    const Evaluation &start = model.evaluate(u);
    out.u = u;
    out.rss = start.ok ? start.rss : HUGE_VAL;
    if (free.empty() || !start.ok) return out;

    std::vector<double> v;
    for (std::size_t i : free) v.push_back(u[i]);
    ceres::Problem::Options problem_options;
    problem_options.cost_function_ownership = ceres::DO_NOT_TAKE_OWNERSHIP;
    ceres::Problem problem(problem_options);
    ProjectedResidual cost(model, u, free);
    problem.AddResidualBlock(&cost, nullptr, v.data());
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
    options.logging_type = ceres::SILENT;
    options.minimizer_progress_to_stdout = false;
    options.num_threads = 1;  // the simulations use the threads
    ceres::Solver::Summary summary;
    ceres::Solve(options, &problem, &summary);
    if (cost.error) std::rethrow_exception(cost.error);
    out.iterations = static_cast<int>(summary.iterations.size());
    const std::vector<double> reached = cost.point(v.data());
    const Evaluation &e = model.evaluate(reached);
    if (e.ok && e.rss <= out.rss) {
        out.u = reached;
        out.rss = e.rss;
    }
    return out;
}

}  // namespace pairspec::fit
