#include "powder/powder.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

#include "config/constants.h"
#include "lines/line_evaluator.h"
#include "lines/line_source.h"
#include "powder/cell.h"
#include "powder/cell_refinement.h"
#include "powder/histogram.h"
#include "powder/powder_grid.h"

namespace pairspec {

namespace {

// The part of the sphere that the pair's symmetry leaves distinct.  The
// spectrum of -n is that of n (time reversal), so z >= 0 suffices.  With
// every tensor diagonal in A's frame (gB diagonal, r along an axis) the
// pair is symmetric under the mirror planes of that frame: one octant.
// With gB diagonal and r in a coordinate plane, a two-fold axis normal to
// r remains: half of the hemisphere.
struct Domain {
    double phi0, phi_range;
    bool periodic;
};

Domain symmetry_domain(const Config &c) {
    bool aligned = true;  // hyperfine tensors along the g-frames
    for (const auto *list : {&c.nucleiA, &c.nucleiB})
        for (const Nucleus &n : *list) aligned = aligned && n.euler_deg[0] == 0 && n.euler_deg[1] == 0 && n.euler_deg[2] == 0;
    if (c.gB_is_diagonal() && aligned) {
        const auto &r = c.r_angstrom;
        const int zeros = (r[0] == 0) + (r[1] == 0) + (r[2] == 0);
        if (zeros >= 2) return {0, kPi / 2, false};
        if (r[1] == 0 || r[2] == 0) return {0, kPi, false};      // mirror y -> -y, or two-fold axis z
        if (r[0] == 0) return {-kPi / 2, kPi, false};            // mirror x -> -x
    }
    return {0, 2 * kPi, true};
}

// Runs job(index, worker) for index in [0, count) on `threads` threads.
template <class Job>
void parallel_for(std::size_t count, int threads, Job job) {
    threads = std::max(1, std::min<int>(threads, static_cast<int>(count)));
    std::atomic<std::size_t> next{0};
    auto worker = [&](int t) {
        for (std::size_t i; (i = next.fetch_add(1)) < count;) job(i, t);
    };
    std::vector<std::thread> pool;
    for (int t = 1; t < threads; ++t) pool.emplace_back(worker, t);
    worker(0);
    for (std::thread &th : pool) th.join();
}


}  // namespace

PowderResult powder_interpolated(const SpinSystem &system, const Bins &bins, double search_min_G, double search_max_G,
                                 double linewidth_mT, const PowderGrid &grid, int threads, Progress *progress) {
    return powder_interpolated(std::vector<Part>{{&system, 1.0}}, bins, search_min_G, search_max_G, linewidth_mT, grid,
                               threads, progress);
}

PowderResult powder_interpolated(const std::vector<Part> &parts, const Bins &bins, double search_min_G,
                                 double search_max_G, double linewidth_mT, const PowderGrid &grid, int threads,
                                 Progress *progress) {
    return powder_interpolated(PairModel(parts), bins, search_min_G, search_max_G, linewidth_mT, grid, threads, progress);
}

PowderResult powder_interpolated(const LineModel &model, const Bins &bins, double search_min_G, double search_max_G,
                                 double linewidth_mT, const PowderGrid &grid, int threads, Progress *progress) {
    const Domain domain = symmetry_domain(model.config());
    const int n_theta = std::max(2, grid.knots);
    const int n_phi = std::max(1, static_cast<int>(std::lround(domain.phi_range / (kPi / 2) * grid.knots)));
    const int phi_nodes = domain.periodic ? n_phi : n_phi + 1;
    const double h_theta = (kPi / 2) / n_theta, h_phi = domain.phi_range / n_phi;

    // Knots, each evaluated on its own; the pole once, its lines shared by
    // every azimuth (their angular derivatives follow from dB/dn).
    const int threads_used = std::max(1, threads);
    std::vector<Diagnostics> diag(static_cast<std::size_t>(threads_used));
    std::vector<Node> knots(static_cast<std::size_t>(n_theta + 1) * phi_nodes);
    auto knot = [&](int i, int j) -> Node & { return knots[static_cast<std::size_t>(i) * phi_nodes + (j % phi_nodes)]; };
    const std::size_t cells = static_cast<std::size_t>(n_theta) * n_phi;
    if (progress) progress->total = knots.size() - (phi_nodes - 1) + cells;
    {
        std::vector<std::unique_ptr<LineSource>> evaluators;
        for (int t = 0; t < threads_used; ++t) evaluators.push_back(model.source(search_min_G, search_max_G));
        parallel_for(knots.size() - (phi_nodes - 1), threads_used, [&](std::size_t index, int t) {
            const int i = index == 0 ? 0 : static_cast<int>((index - 1) / phi_nodes) + 1;
            const int j = index == 0 ? 0 : static_cast<int>((index - 1) % phi_nodes);
            knot(i, j) = evaluators[t]->evaluate(i * h_theta, domain.phi0 + j * h_phi, diag[t]);
            if (progress) progress->done.fetch_add(1, std::memory_order_relaxed);
        });
        for (int j = 1; j < phi_nodes; ++j) {
            knot(0, j) = knot(0, 0);
            knot(0, j).phi = domain.phi0 + j * h_phi;
        }
    }
    double strongest = 0;
    for (const Node &node : knots)
        for (const Line &line : node.lines) strongest = std::max(strongest, line.weight);
    const std::unique_ptr<LineSource> filter = model.source(search_min_G, search_max_G);
    filter->set_threshold(1e-5 * strongest);
    for (Node &node : knots) filter->drop_weak(node);

    // Each knots' cell, with all its refinement, is a job of its own, into
    // a histogram of its own (which holds only the bins its lines reach);
    // the histograms are summed in a fixed order, so the result is the same
    // for any number of threads.  The cells' costs differ by orders of
    // magnitude (those that crossings and anticrossings refine to the last
    // depth), so jobs of single cells keep the threads evenly loaded.
    constexpr int kBlock = 1;
    const int blocks_per_row = (n_phi + kBlock - 1) / kBlock;
    std::vector<Histogram> partial(static_cast<std::size_t>(n_theta) * blocks_per_row, Histogram(bins));
    {
        std::vector<std::unique_ptr<LineSource>> evaluators;
        for (int t = 0; t < threads_used; ++t) {
            evaluators.push_back(model.source(search_min_G, search_max_G));
            evaluators.back()->set_threshold(1e-5 * strongest);
        }
        std::vector<int> all(static_cast<std::size_t>(model.parts()));
        for (std::size_t p = 0; p < all.size(); ++p) all[p] = static_cast<int>(p);
        parallel_for(partial.size(), threads_used, [&](std::size_t block, int t) {
            const int i = static_cast<int>(block / blocks_per_row), j0 = static_cast<int>(block % blocks_per_row) * kBlock;
            CellRefinement processor(*evaluators[t], partial[block], domain.phi_range, linewidth_mT, grid, diag[t]);
            for (int j = j0; j < std::min(n_phi, j0 + kBlock); ++j) {
                const Cell cell{{&knot(i, j), &knot(i + 1, j), &knot(i, j + 1), &knot(i + 1, j + 1)},
                                i * h_theta, (i + 1) * h_theta, domain.phi0 + j * h_phi, domain.phi0 + (j + 1) * h_phi};
                processor.process(cell, 0, all);
                if (progress) progress->done.fetch_add(1, std::memory_order_relaxed);
            }
        });
    }

    PowderResult result;
    result.mass.assign(static_cast<std::size_t>(bins.count), 0.0);
    result.first = result.second = result.mass;
    double outside = 0;
    for (const Histogram &h : partial) {
        h.add_to(result);
        outside += h.outside();
    }
    for (const Diagnostics &d : diag) result.diagnostics += d;
    result.diagnostics.knots = knots.size() - (phi_nodes - 1);
    result.diagnostics.outside_mass = outside;
    result.diagnostics.resonance_capacity = model.capacity();
    return result;
}

PowderResult powder_sampled(const SpinSystem &system, const Bins &bins, double search_min_G, double search_max_G,
                            int orientations, int threads, Progress *progress) {
    return powder_sampled(std::vector<Part>{{&system, 1.0}}, bins, search_min_G, search_max_G, orientations, threads,
                          progress);
}

PowderResult powder_sampled(const std::vector<Part> &parts, const Bins &bins, double search_min_G, double search_max_G,
                            int orientations, int threads, Progress *progress) {
    return powder_sampled(PairModel(parts), bins, search_min_G, search_max_G, orientations, threads, progress);
}

PowderResult powder_sampled(const LineModel &model, const Bins &bins, double search_min_G, double search_max_G,
                            int orientations, int threads, Progress *progress) {
    const std::vector<Orientation> grid = hemisphere_grid(orientations);
    const int threads_used = std::max(1, threads);
    std::vector<Diagnostics> diag(static_cast<std::size_t>(threads_used));
    // Fixed blocks of directions, each into a histogram of its own, taken
    // in rounds of a bounded number of blocks and summed in block order:
    // the same bits for any number of threads, and memory that grows with
    // neither the thread count nor the number of directions.
    constexpr std::size_t kBlock = 256, kRound = 64;
    const std::size_t blocks = (grid.size() + kBlock - 1) / kBlock;
    if (progress) progress->total = grid.size();
    std::vector<std::unique_ptr<LineSource>> evaluators;
    for (int t = 0; t < threads_used; ++t) evaluators.push_back(model.source(search_min_G, search_max_G));
    PowderResult result;
    result.mass.assign(static_cast<std::size_t>(bins.count), 0.0);
    result.first = result.second = result.mass;
    double outside = 0;
    for (std::size_t first = 0; first < blocks; first += kRound) {
        const std::size_t count = std::min(kRound, blocks - first);
        std::vector<Histogram> partial(count, Histogram(bins));
        parallel_for(count, threads_used, [&](std::size_t b, int t) {
            const std::size_t block = first + b;
            for (std::size_t o = block * kBlock; o < std::min(grid.size(), (block + 1) * kBlock); ++o) {
                const Vector3 &n = grid[o].n;
                const double theta = std::acos(std::clamp(n[2], -1.0, 1.0)), phi = std::atan2(n[1], n[0]);
                const Node node = evaluators[t]->evaluate(theta, phi, diag[t]);
                for (const Line &line : node.lines)
                    partial[b].stick(line.B / 10.0, grid[o].weight * line.weight, line.strain_fwhm2);
                if (progress) progress->done.fetch_add(1, std::memory_order_relaxed);
            }
        });
        for (const Histogram &h : partial) {
            h.add_to(result);
            outside += h.outside();
        }
    }
    for (const Diagnostics &d : diag) result.diagnostics += d;
    result.diagnostics.outside_mass = outside;
    result.diagnostics.resonance_capacity = model.capacity();
    return result;
}

}  // namespace pairspec
