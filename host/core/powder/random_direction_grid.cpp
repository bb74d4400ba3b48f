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
    auto average = [&](int rings, Progress *p) {
        return random_direction_average(cfg, parts, bins, linewidth_mT, threads, p, rings);
    };
    const int most = random_direction_rings(cfg, parts, linewidth_mT);
    const int trial = std::min(most, std::max(ab::kLeastRings, (most + kTrialFraction - 1) / kTrialFraction));
    if (preview) return average(std::max(1, trial / std::max(1, scale_down)), progress);
    double wanted = most;
    PowderResult at_trial;
    if (trial < most) {
        at_trial = average(trial, progress ? &quiet : nullptr);
        const int coarser = (2 * trial + 1) / 3;
        const PowderResult at_coarser = average(coarser, progress ? &quiet : nullptr);
        const double ratio = static_cast<double>(trial) / coarser;
        const double error = difference(at_trial, at_coarser) / (ratio * ratio - 1);
        wanted = std::clamp(trial * std::sqrt(error / ab::kGridError), static_cast<double>(trial),
                            static_cast<double>(most));
    }
    wanted /= std::max(1, scale_down);
    const int below = std::max(1, static_cast<int>(std::floor(wanted)));
    const double blend = ab::smooth_step((wanted - below - (1 - kGridBlend)) / kGridBlend);
    auto on = [&](int rings, Progress *p) {
        if (rings == trial && trial < most && scale_down <= 1) {
            if (progress) progress->reach(progress->total);
            return at_trial;
        }
        return average(rings, p);
    };
    if (blend == 0) return on(below, progress);
    if (blend == 1) return on(below + 1, progress);
    const PowderResult finer = on(below + 1, progress), coarser = on(below, progress ? &quiet : nullptr);
    PowderResult mixed;
    add_weighted(mixed, finer, blend);
    add_weighted(mixed, coarser, 1 - blend);
    mixed.diagnostics = finer.diagnostics;
    mixed.diagnostics += coarser.diagnostics;
    return mixed;
}

}  // namespace pairspec
