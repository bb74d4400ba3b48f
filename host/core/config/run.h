// How a run is carried out (threads, progress, preview, an error
// estimate) and what it met on the way (diagnostics): the terms that every
// stage of the simulation shares, from the lines along one direction to the
// sample's sum.
#ifndef PAIRSPEC_CORE_CONFIG_RUN_H
#define PAIRSPEC_CORE_CONFIG_RUN_H

#include <atomic>
#include <algorithm>
#include <cstddef>
#include <stdexcept>
#include <vector>

namespace pairspec {

// The nucleus whose treatment is expected to miss most (nuclear_treatment.h):
// its error as a fraction of the largest value (0: none over 0.5%), its
// place among its own spin's nuclei, which spin, and its nuclear spin I.
struct NucleusMiss {
    double error = 0;
    std::size_t nucleus = 0;
    bool on_spin_b = false;
    double spin = 0;
};

struct Diagnostics {
    std::size_t orientations = 0;          // field directions evaluated exactly
    std::size_t transitions = 0;           // resonances found over them
    std::size_t truncated_directions = 0;  // directions with more resonances than the search keeps
    int resonance_capacity = 0;            // how many it keeps per direction
    std::size_t knots = 0;                 // coarse grid of the interpolated powder average
    std::size_t refined_cells = 0;         // cells halved because interpolation was poor
    std::size_t stick_cells = 0;           // cells left as sticks where refinement stopped
    std::size_t triangles = 0;             // projected triangles
    double outside_mass = 0;               // line weight found beyond the bins kept
    double estimated_error = -1;           // when estimated (see RunOptions): max |difference| from a
                                           // grid half as fine, relative to the largest value; -1 if not
    std::size_t treatment_checks = 0;      // choices of the nuclei's treatments made with their direct check
    NucleusMiss treatment_miss{};          // what the chosen treatments are expected to miss, the largest
};

// Counts of two runs together.
Diagnostics &operator+=(Diagnostics &into, const Diagnostics &d);

// Work done, for a progress display: `total` is set first, `done` counts up.
// A run made of parts one after another (passes over the directions,
// geometries, components, isotopologues) gives each part a Progress of its
// own standing for kPartSteps steps of the whole, which each step of the
// part moves on by its share: the display moves with the directions done,
// not by whole parts.  `cancel`, set from any thread, stops the run at its
// next direction or cell (a part sees its whole's): the run then throws
// Cancelled.
struct Progress {
    std::atomic<std::size_t> done{0}, total{0};
    std::atomic<bool> cancel{false};

    Progress() = default;
    // A part: `steps` steps of `whole` from its step `first`.
    Progress(Progress *whole, std::size_t first, std::size_t steps) : whole_(whole), first_(first), steps_(steps) {}
    Progress(const Progress &) = delete;
    Progress &operator=(const Progress &) = delete;

    // One step done; any thread.
    void step() {
        const std::size_t d = done.fetch_add(1, std::memory_order_relaxed) + 1;
        forward(d);
    }
    // At least d steps done (done never falls).
    void reach(std::size_t d) {
        std::size_t now = done.load(std::memory_order_relaxed);
        while (now < d && !done.compare_exchange_weak(now, d, std::memory_order_relaxed)) {
        }
        forward(d);
    }
    bool cancelled() const { return cancel.load(std::memory_order_relaxed) || (whole_ && whole_->cancelled()); }

private:
    void forward(std::size_t d) {
        const std::size_t t = total.load(std::memory_order_relaxed);
        if (whole_ && t > 0) whole_->reach(first_ + steps_ * std::min(d, t) / t);
    }
    Progress *whole_ = nullptr;
    std::size_t first_ = 0, steps_ = 0;
};

// The steps of the whole that each part of a run stands for.
constexpr std::size_t kPartSteps = 1000;

// A run stopped through Progress::cancel.
struct Cancelled : std::runtime_error {
    Cancelled() : std::runtime_error("cancelled") {}
};

// How one nucleus is taken (nuclear_treatment.h).
enum class NuclearTreatment { first_order, resolved, exact };

struct RunOptions {
    int threads = 1;               // worker threads (1: none started)
    Progress *progress = nullptr;  // optional
    bool estimate_error = false;   // also simulate on a grid half as fine and compare
    // A quick preview on the interpolated powder grid: no cell refined and
    // coarser linear pieces (with nuclei the refinement is most of the time).
    bool preview = false;
    // Each nucleus's treatment (spin A's first, then B's), for comparing
    // treatments; empty (or not one per nucleus): as the configuration's
    // `hyperfine` chooses.
    std::vector<NuclearTreatment> treatments{};
    // false: where the automatic choice would take a nucleus exactly, its
    // manifolds are resolved instead (a distance kernel's columns: exact
    // nuclei cost each hundreds of times more).
    bool exact_nuclei = true;
};

}  // namespace pairspec

#endif
