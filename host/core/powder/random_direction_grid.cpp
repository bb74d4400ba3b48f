#include "powder/random_direction_grid.h"

#include <algorithm>
#include <cmath>

#include "powder/geometries.h"
#include "powder/random_direction.h"
#include "powder/random_direction_rules.h"

namespace pairspec {

PowderResult random_direction_measured(const Config &cfg, const std::vector<Part> &parts, const Bins &bins,
                                       double linewidth_mT, int threads, Progress *progress, int scale_down,
                                       bool preview, const SpectrumDifference &difference) {
    Progress quiet(progress, 0, 0);  // sees the run's cancel, counts nothing
    Progress *trials = progress ? &quiet : nullptr;
    auto average = [&](int rings, Progress *p, bool rough) {
        return random_direction_average(cfg, parts, bins, linewidth_mT, threads, p, rings, rough);
    };
    const int most = random_direction_rings(cfg, parts, linewidth_mT);
    const int trial = std::min(most, std::max(ab::kLeastRings, (most + kTrialFraction - 1) / kTrialFraction));
    if (preview) return average(std::max(1, trial / std::max(1, scale_down)), progress, false);
    double wanted = most;
    if (trial < most) {
        const int coarser = (2 * trial + 1) / 3;
        const double ratio = static_cast<double>(trial) / coarser;
        const double error =
            difference(average(trial, trials, true), average(coarser, trials, true)) / (ratio * ratio - 1);
        // A spectrum that is not finite says nothing of the grid: the rule's.
        if (std::isfinite(error))
            wanted = std::clamp(trial * std::sqrt(error / ab::kGridError), static_cast<double>(trial),
                                static_cast<double>(most));
    }
    wanted /= std::max(1, scale_down);
    const int below = std::max(1, static_cast<int>(std::floor(wanted)));
    const double blend = ab::smooth_step((wanted - below - (1 - kGridBlend)) / kGridBlend);
    if (blend == 0) return average(below, progress, false);
    if (blend == 1) return average(below + 1, progress, false);
    const PowderResult finer = average(below + 1, progress, false), coarser = average(below, trials, false);
    PowderResult mixed;
    add_weighted(mixed, finer, blend);
    add_weighted(mixed, coarser, 1 - blend);
    mixed.diagnostics = finer.diagnostics;
    mixed.diagnostics += coarser.diagnostics;
    return mixed;
}

}  // namespace pairspec
