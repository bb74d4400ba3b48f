#include "sample/powder_run.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "config/config_limits.h"
#include "config/constants.h"
#include "config/geometry.h"
#include "lines/electron_nuclear.h"
#include "lines/nuclear_treatment.h"
#include "lineshape/broadening.h"
#include "lineshape/strain.h"
#include "powder/field_range.h"
#include "powder/geometries.h"
#include "powder/powder.h"
#include "powder/powder_grid.h"
#include "powder/random_direction.h"
#include "powder/random_direction_grid.h"
#include "spin/spin_system.h"

namespace pairspec {

namespace {

// The field range kept beyond the sweep: the reach of a line's shape, so
// that lines just outside still contribute their tails.  Lorentzian tails
// reach far; beyond ten widths they are cut (they would need the lines of
// the whole field axis).
double margin_mT(const Config &c) {
    LineShape shape = line_shape_of(c);
    // Strain widens the lines: the margin is that of the widest.
    const double strain = strain_fwhm_estimate_mT(c);
    shape.gaussian_fwhm_mT = std::hypot(shape.gaussian_fwhm_mT, strain);
    const double reach = line_reach_mT(shape, 1e-3);
    return std::min(reach, 10.0 * c.line_fwhm_mT() + strain + c.modulation_mT + (c.field_max_mT - c.field_min_mT));
}

// Twelve knots per 90 degrees converge the spectra of the pairs tried to
// 0.5% (docs/method.md); lines much narrower than the spread of the resonance
// fields over directions need more, growing slowly with the ratio.
int default_knots(const Config &c) {
    const Vector3 gB = principal_values_gB(c);
    double gmin = HUGE_VAL, gmax = 0;
    for (int i = 0; i < 3; ++i) {
        gmin = std::min({gmin, std::fabs(c.gA[i]), gB[i]});
        gmax = std::max({gmax, std::fabs(c.gA[i]), gB[i]});
    }
    const double hv = c.mw_GHz * kGHzToWavenumber;
    const double spread_mT = (hv / (gmin * kBohrWavenumberPerGauss) - hv / (gmax * kBohrWavenumberPerGauss)) / 10.0;
    const double ratio = spread_mT / c.line_fwhm_mT();
    return ratio <= 200 ? 12 : static_cast<int>(std::ceil(12 * std::pow(ratio / 200, 0.25)));
}

// The field bins: a fine grid whose every `stride`-th point is a point of
// the sweep, fine enough that a line spans at least kBinsPerWidth bins (the
// moments that place the density within a bin are then accurate to about
// 1e-3 of the line's peak), with `extra` sweep steps more on either side
// for the tails of lines outside.
constexpr double kBinsPerWidth = 24;
constexpr int kMaxStride = 64;
constexpr double kMaxFineBins = 1 << 22;

struct Layout {
    Bins bins;
    int extra;   // fine bins before the sweep's first point
    int stride;  // fine bins per sweep step
    double sweep_step_mT;
    double search_min_G, search_max_G;
};

Layout layout(const Config &cfg) {
    const double dB = (cfg.field_max_mT - cfg.field_min_mT) / (cfg.points - 1);
    const int extra = static_cast<int>(std::ceil(margin_mT(cfg) / dB));
    const double sweep_bins = static_cast<double>(cfg.points) + 2.0 * extra;
    int stride = static_cast<int>(std::min<double>(kMaxStride, std::ceil(kBinsPerWidth * dB / cfg.line_fwhm_mT())));
    stride = std::max(1, std::min(stride, static_cast<int>(kMaxFineBins / sweep_bins)));
    const double h = dB / stride;
    // The moments place the density within a fine bin through the Taylor
    // expansion of the broadened line across it; a line narrower than half a
    // fine bin is not smooth there, and the expansion would amplify rather
    // than correct.  With the stride at its cap that is a line under 1/32 of
    // a sweep step; with the fine bins of the whole range at theirs (a range
    // of thousands of linewidths), a line under two of them.
    if (h > 0.5 * cfg.line_fwhm_mT()) {
        const double range = cfg.field_max_mT - cfg.field_min_mT, fwhm = cfg.line_fwhm_mT();
        std::string what = "the line (" + std::to_string(fwhm) + " mT) is too narrow for field steps of " +
                           std::to_string(dB) + " mT: ";
        if (stride == kMaxStride)
            what += "use at least " +
                    std::to_string(static_cast<long long>(std::ceil(range / (0.5 * kMaxStride * fwhm))) + 1) + " points";
        else  // the fine bins of the whole range are at their cap: more points cannot help
            what += "narrow the field range to at most " + std::to_string(0.5 * fwhm * kMaxFineBins) +
                    " mT, or widen the line";
        throw std::invalid_argument(what);
    }
    Layout l{{cfg.field_min_mT - extra * dB, h, (cfg.points - 1 + 2 * extra) * stride + 1, strain_channel_unit_mT(cfg)},
             extra * stride, stride, dB, 0, 0};
    // Lines are searched beyond the bins too, so that where a line leaves
    // the search window (and the powder grid must be refined around the
    // directions where it does) it is already outside the bins.
    const double guard_mT = 0.1 * (cfg.field_max_mT - cfg.field_min_mT) + 20 * cfg.line_fwhm_mT();
    l.search_min_G = std::max(0.0, l.bins.first_mT - 0.5 * dB - guard_mT) * 10.0;
    l.search_max_G = (l.bins.first_mT + (l.bins.count - 1) * h + 0.5 * dB + guard_mT) * 10.0;
    return l;
}

// The configurations of the nuclei that share one pass over the directions
// at the most: every node holds the lines of each.
constexpr std::size_t kPartsPerPass = 64;

// A geometry of a small share of an average (geometries.h): on a grid half
// as fine in each angle (the caller's knots_scale_down), its cells refined
// twice at most, to four times the weight tolerance, and cut into linear
// pieces four times as coarse.  Its error weighs in the average by its
// share, under kCoarseShare.  The fields' tolerance stays: where the
// refinement's choices flip as a parameter moves, a looser one would leave
// steps in the average as large as it.
// A faint one (coarseness 2, geometries.h): the knots' cells alone.
void coarsen(PowderGrid &grid, int coarseness) {
    grid.max_depth = std::min(grid.max_depth, coarseness >= 2 ? 0 : 2);
    grid.weight_tolerance *= 4;
    grid.subdivision *= 4;
}

// The binned powder spectrum of one geometry of the pair for the
// configurations of the nuclei [first, last) of `states` (equally
// populated: nuclear Zeeman energies are far below kT) in one pass over the
// directions, each of the states' weight (times its share along each
// direction where its manifolds are resolved).
PowderResult powder_mass(const Config &cfg, const FirstOrderStates &states, std::size_t first, std::size_t last,
                         const Layout &l, const RunOptions &options, int knots_scale_down, int coarse) {
    std::vector<SpinSystem> systems;
    systems.reserve(last - first);
    for (std::size_t k = first; k < last; ++k) systems.emplace_back(cfg, states.states[k]);
    std::vector<Part> parts;
    for (const SpinSystem &system : systems) parts.push_back({&system, states.weight});
    if (cfg.orientations > 0)
        return powder_sampled(parts, l.bins, l.search_min_G, l.search_max_G,
                              std::max(1, cfg.orientations / knots_scale_down), options.threads, options.progress);
    PowderGrid grid;
    grid.knots = std::max(2, (cfg.knots > 0 ? cfg.knots : default_knots(cfg)) / knots_scale_down);
    // Parallel-mode lines draw their intensity from the mixing of levels
    // alone, which changes by orders of magnitude across a cell near a
    // level crossing: their weights are held to a tighter tolerance (at
    // the default one a narrow line there was 1% off), at every depth: the
    // band of directions where they change fast holds much of what such a
    // spectrum shows.
    if (cfg.mode == Mode::parallel) {
        grid.weight_tolerance = 0.0015;
        grid.weight_tolerance_growth = 1;
    }
    if (coarse) coarsen(grid, coarse);
    if (options.preview) {
        grid.max_depth = 0;       // the knots' cells alone
        grid.subdivision = 0.03;  // linear pieces within 3% of a linewidth
    }
    return powder_interpolated(parts, l.bins, l.search_min_G, l.search_max_G, cfg.line_fwhm_mT(), grid,
                               options.threads, options.progress);
}

// The most a pass's weight tolerance is widened for the small share of its
// lines.
constexpr double kShareLoosening = 32;

// The same with the marked nuclei exact (electron_nuclear.h), the others in
// the one configuration `state`: a part of its own, unweighted.  A state of
// resolved manifolds whose lines take at most `share` of the electron's
// intensity (a forbidden pair of nuclear states) holds its weights to a
// tolerance wider by 1/share (at most kShareLoosening), since its misses
// weigh in the spectrum by that share: held to the full one, such a pass,
// whose weights rise from zero along the directions where the manifolds'
// axes meet, costs five to eight times an allowed one (a Cu(II)-nitroxide
// pair at 34 GHz: 36,805 directions instead of 163,601, the spectrum
// 0.05% of its largest value from the one held to the full tolerance).
// The fields' tolerance stays.
PowderResult powder_mass_exact(const Config &cfg, const std::vector<bool> &exact, const NuclearState &state,
                               double share, const Layout &l, const RunOptions &options, int knots_scale_down,
                               int coarse) {
    const ElectronNuclearModel model(cfg, exact, state);
    if (cfg.orientations > 0)
        return powder_sampled(model, l.bins, l.search_min_G, l.search_max_G,
                              std::max(1, cfg.orientations / knots_scale_down), options.threads, options.progress);
    PowderGrid grid;
    grid.knots = std::max(2, (cfg.knots > 0 ? cfg.knots : default_knots(cfg)) / knots_scale_down);
    if (share < 1) grid.weight_tolerance *= std::min(kShareLoosening, 1 / share);
    if (coarse) coarsen(grid, coarse);
    if (options.preview) {
        grid.max_depth = 0;
        grid.subdivision = 0.03;
    }
    return powder_interpolated(model, l.bins, l.search_min_G, l.search_max_G, cfg.line_fwhm_mT(), grid,
                               options.threads, options.progress);
}

// Adds w times the strain width channels of one part.
void add_strained(StickSpectrum &s, const PowderResult &part, double w, double unit_mT) {
    for (std::size_t c = 0; c < part.strained.size(); ++c) {
        const ChannelDensity &from = part.strained[c];
        if (from.mass.empty()) continue;
        if (s.strained.size() <= c) s.strained.resize(c + 1);
        StickSpectrum::Channel &to = s.strained[c];
        to.strain_fwhm_mT = strain_channel_fwhm_mT(unit_mT, static_cast<int>(c) + 1);
        if (to.mass.empty()) to.mass = to.first = to.second = std::vector<double>(s.mass.size(), 0.0);
        for (std::size_t k = 0; k < to.mass.size(); ++k) {
            to.mass[k] += w * from.mass[k];
            to.first[k] += w * from.first[k];
            to.second[k] += w * from.second[k];
        }
    }
}

// The sticks' bins and sweep, with nothing in them yet.
StickSpectrum empty_sticks(const Config &cfg, const Layout &l) {
    StickSpectrum s;
    s.first_mT = l.bins.first_mT;
    s.step_mT = l.bins.step_mT;
    s.mass.assign(static_cast<std::size_t>(l.bins.count), 0.0);
    s.first = s.second = s.mass;
    s.first_point = l.extra;
    s.stride = l.stride;
    s.points = cfg.points;
    s.field_min_mT = cfg.field_min_mT;
    s.field_step_mT = l.sweep_step_mT;
    s.refined_for_fwhm_mT = cfg.line_fwhm_mT();
    return s;
}

// Every configuration of the nuclei (equally populated: nuclear Zeeman
// energies are far below kT) of one geometry, in passes of at most
// kPartsPerPass configurations.  Nuclei whose first-order treatment would
// show are exact, in every configuration of theirs at once: one pass per
// configuration of the others, of weight prod (2I+1) configurations.  A
// preview takes them to first order.
struct NuclearPasses {
    std::vector<bool> exact;
    bool any_exact;
    bool any_resolved;  // a nucleus's manifolds resolved
    FirstOrderStates first_order;  // the others to first order
    double exact_weight;           // the exact nuclei's configurations
    std::size_t per_pass, passes;
};

NuclearPasses nuclear_passes(const Config &cfg, const RunOptions &options) {
    NuclearPasses p;
    const std::size_t nuclei = cfg.nucleiA.size() + cfg.nucleiB.size();
    NuclearTreatments chosen;
    if (options.treatments.size() == nuclei && nuclei > 0) {
        // As asked, or as chosen once for the run (run_treatments).
        for (NuclearTreatment t : options.treatments) {
            chosen.exact.push_back(t == NuclearTreatment::exact);
            chosen.resolved.push_back(t == NuclearTreatment::resolved);
        }
    } else {
        // A preview: every nucleus to first order.
        chosen.exact = chosen.resolved = std::vector<bool>(nuclei, false);
    }
    p.exact = chosen.exact;
    p.any_exact = std::find(p.exact.begin(), p.exact.end(), true) != p.exact.end();
    const std::vector<bool> &resolved = chosen.resolved;
    p.any_resolved = std::find(resolved.begin(), resolved.end(), true) != resolved.end();
    p.first_order = first_order_states(cfg, p.exact, resolved);
    p.exact_weight = exact_states(cfg, p.exact);
    p.per_pass = p.any_exact ? 1 : kPartsPerPass;
    p.passes = (p.first_order.states.size() + p.per_pass - 1) / p.per_pass;
    return p;
}

// The binned powder spectrum of the pair at r: the passes' results, each
// of its weight.  Where the run is counted in parts (`in_parts`), each pass
// is a part of the progress (kPartSteps steps, config/run.h) that its
// directions move on; `passes_done` counts them over the geometries.
PowderResult geometry_mass(const Config &cfg, const Vector3 &r, int coarse, const NuclearPasses &np, const Layout &l,
                           const RunOptions &options, bool in_parts, std::size_t &passes_done, int knots_scale_down) {
    const std::vector<NuclearState> &states = np.first_order.states;
    PowderResult sum;
    const int scale = coarse ? 2 * knots_scale_down : knots_scale_down;
    for (std::size_t first = 0; first < states.size(); first += np.per_pass) {
        Config one = cfg;
        one.r_angstrom = r;
        Progress pass_progress(options.progress, passes_done * kPartSteps, kPartSteps);
        RunOptions each = options;
        if (in_parts) each.progress = &pass_progress;
        const PowderResult part =
            np.any_exact ? powder_mass_exact(one, np.exact, states[first], np.first_order.largest_share[first], l, each,
                                             scale, coarse)
                         : powder_mass(one, np.first_order, first, std::min(states.size(), first + np.per_pass), l, each,
                                       scale, coarse);
        if (in_parts) options.progress->reach(++passes_done * kPartSteps);
        add_weighted(sum, part, np.any_exact ? np.first_order.weight / np.exact_weight : 1.0);
        sum.diagnostics += part.diagnostics;
    }
    return sum;
}

// A random direction of r at one distance is averaged in closed form
// (random_direction.h) where what that leaves out is under kClosedMiss
// linewidths, by the direction rules where it is over twice that, and the
// two are blended smoothly in between, so that the spectrum stays
// continuous in the distance.  Only for the pair with its nuclei to first
// order, without strain, on the interpolated powder grid, and where the
// direction rules would take more than one geometry.  The estimate is
// about 14 times the closed form's largest line-field error; against dense
// quadratures of fixed geometries (64 x 24 directions of r) the whole
// spectrum at 0.3 mT and 9.5 GHz is within 0.34% down to 7 angstrom (rhombic
// nitroxides, like or unlike, with 14N or without; estimate 0.04), 0.48%
// (like, without nuclei) and 0.71% (unlike, 14N) at 6 angstrom (0.15),
// where the direction rules are 5.5% off (below).
constexpr double kClosedMiss = 0.15;
// And where it costs less than the rules: its evaluations of the four lines
// against a budget per configuration of the nuclei (blended over twice
// that).  Measured on nitroxide pairs without symmetry at 9.5 GHz: the
// closed form costs about 1.5 us per evaluation, the rules about as much
// as 3e6 evaluations per configuration.
constexpr double kClosedBudget = 3e6;
// But the rules may take over for their cost only where they hold: their
// finest level (8 x 8 directions of the octant) was measured within 0.5% of
// the converged average at 20 angstrom, and off dense quadratures of fixed
// geometries by 5.5%, 2.8% and 4% at 6, 7 and 8 angstrom and 5.2%, 1.7%
// and 0.71% at 10, 11.5 and 13 angstrom for unlike nitroxides with 14N
// (0.3 mT lines; 0.22% at 7 angstrom without the nuclei), where the closed
// form is within 0.1-0.3%.  Their error grows as about the 2.5th power of
// the dipolar splitting over the linewidth (5.6 linewidths at 13 angstrom
// here), so they are let in for cost where the splitting is under
// kRulesSplitting linewidths (about 15 angstrom at 0.3 mT, some 0.2% off)
// and the closed form's miss under kRulesMiss, not at all over twice
// either.  The budget holds for nuclei to first order only: where a
// nucleus's manifolds are resolved, each geometry of the rules refines its
// cells about the resolved lines, and the rules cost 40 to 130 times the
// closed form (two 14N, 0.3 mT at 13.8 angstrom: 633 s against 4.9 s; 0.1
// mT at 20 angstrom: 661 s against 15 s), so there they are never let in
// for their cost.
constexpr double kRulesSplitting = 2.5, kRulesMiss = 0.002;

// The share of the direction rules in a random direction's average as the
// smooth steps above give it: 1 where the closed form does not apply.
double blended_rules_share(const Config &cfg, const NuclearPasses &np, const std::vector<Part> &parts) {
    if (cfg.r_direction != RDirection::random || cfg.r_sigma_angstrom != 0 || cfg.orientations > 0) return 1;
    if (np.any_exact || strain_fwhm_estimate_mT(cfg) > 0 || !random_direction_applies(cfg, parts)) return 1;
    // Where every tensor is isotropic one geometry is the whole average.
    if (direction_rule(cfg).u.size() == 1) return 1;
    auto smooth = [](double x) {
        const double t = std::clamp(x - 1.0, 0.0, 1.0);
        return t * t * (3 - 2 * t);
    };
    const double miss = random_direction_miss(cfg), by_miss = smooth(miss / kClosedMiss);
    if (by_miss == 1) return 1;
    if (np.any_resolved) return by_miss;
    const double trusted =
        (1 - smooth(miss / kRulesMiss)) * (1 - smooth(random_direction_splitting(cfg) / kRulesSplitting));
    if (trusted == 0) return by_miss;
    return std::max(by_miss, trusted * smooth(random_direction_cost(cfg, parts) / (kClosedBudget * parts.size())));
}

// Any share of either average costs its whole run, so a share under
// kNegligibleShare is taken as none (and one over 1 - kNegligibleShare as
// the whole), linearly in between: the spectrum stays continuous, and
// moves by at most that share of the two averages' difference (under 1%
// of the peak, so a few 1e-6 here).  A pair at the blend's edges otherwise
// pays for both: 13.8 angstrom with two 14N to first order spent 12.8 s on
// the rules for a share of 1.4e-5, the closed form taking 3.1 s.
constexpr double kNegligibleShare = 1e-3;

double direction_rules_share(const Config &cfg, const NuclearPasses &np, const std::vector<Part> &parts) {
    const double share = blended_rules_share(cfg, np, parts);
    return std::clamp((share - kNegligibleShare) / (1 - 2 * kNegligibleShare), 0.0, 1.0);
}

StickSpectrum run(const Config &cfg, const RunOptions &options, int knots_scale_down) {
    const Layout l = layout(cfg);
    StickSpectrum s = empty_sticks(cfg, l);
    const NuclearPasses np = nuclear_passes(cfg, options);
    const bool one_geometry = cfg.r_sigma_angstrom == 0 && cfg.r_direction == RDirection::fixed;
    // With several passes or geometries, each pass is a part of the
    // progress; the geometries' count plans them all (a single geometry too).
    const bool in_parts = options.progress && (!one_geometry || np.passes > 1);
    if (in_parts) options.progress->total = 0;
    std::size_t passes_done = 0;
    auto geometry = [&](const Vector3 &r, int coarse) {
        return geometry_mass(cfg, r, coarse, np, l, options, in_parts, passes_done, knots_scale_down);
    };
    // Geometries: distance and direction rules climbed as far as the
    // broadened spectra ask (geometries.h).
    const LineShape shape = line_shape_of(cfg);
    auto broadened = [&](const PowderResult &p) {
        StickSpectrum t = s;
        t.mass = p.mass;
        t.first = p.first;
        t.second = p.second;
        t.strained.clear();
        add_strained(t, p, 1.0, l.bins.strain_unit_mT);
        return broaden_sticks(t, shape).intensity;
    };
    auto difference = [&](const PowderResult &a, const PowderResult &b) {
        const std::vector<double> x = broadened(a), y = broadened(b);
        double peak = 0, worst = 0;
        for (std::size_t k = 0; k < x.size(); ++k) {
            peak = std::max({peak, std::fabs(x[k]), std::fabs(y[k])});
            worst = std::max(worst, std::fabs(x[k] - y[k]));
        }
        return peak > 0 ? worst / peak : 0.0;
    };
    auto planned = [&](std::size_t n) {
        if (in_parts) options.progress->total += n * np.passes * kPartSteps;
    };
    std::vector<SpinSystem> systems;
    std::vector<Part> parts;
    if (cfg.r_direction == RDirection::random && cfg.r_sigma_angstrom == 0 && !np.any_exact) {
        systems.reserve(np.first_order.states.size());
        for (const NuclearState &state : np.first_order.states) systems.emplace_back(cfg, state);
        for (const SpinSystem &system : systems) parts.push_back({&system, np.first_order.weight});
    }
    const double rules = parts.empty() ? 1.0 : direction_rules_share(cfg, np, parts);
    PowderResult average;
    if (rules < 1) {
        // In closed form inside each field direction (random_direction.h),
        // a part of the progress of its own.
        Progress closed_progress(options.progress, passes_done * kPartSteps, kPartSteps);
        if (in_parts) options.progress->total += kPartSteps;
        if (in_parts) closed_progress.total = kPartSteps;
        average = random_direction_measured(cfg, parts, l.bins, cfg.line_fwhm_mT(), options.threads,
                                            in_parts ? &closed_progress : options.progress, knots_scale_down,
                                            options.preview, difference);
        if (in_parts) options.progress->reach(++passes_done * kPartSteps);
    }
    if (rules > 0) {
        PowderResult by_rules = average_geometries(cfg, geometry, difference, planned);
        if (rules == 1) {
            average = std::move(by_rules);
        } else {
            PowderResult mixed;
            add_weighted(mixed, average, 1 - rules);
            add_weighted(mixed, by_rules, rules);
            mixed.diagnostics = average.diagnostics;
            mixed.diagnostics += by_rules.diagnostics;
            average = std::move(mixed);
        }
    }
    s.mass = std::move(average.mass);
    s.first = std::move(average.first);
    s.second = std::move(average.second);
    add_strained(s, average, 1.0, l.bins.strain_unit_mT);
    s.diagnostics += average.diagnostics;
    return s;
}

// The nuclei's treatments for a run, chosen once (the direct check is
// the dearest part of the choice): as asked where the options give one per
// nucleus; each to first order in a preview in automatic mode (it skips
// the check); else as choose_treatments says, with what they are expected
// to miss in `d` for the run to warn of.
RunOptions run_treatments(const Config &cfg, const RunOptions &options, Diagnostics &d) {
    const std::size_t nuclei = cfg.nucleiA.size() + cfg.nucleiB.size();
    RunOptions out = options;
    if (nuclei == 0 || options.treatments.size() == nuclei) return out;
    out.treatments.assign(nuclei, NuclearTreatment::first_order);
    const bool automatic = cfg.hyperfine == Hyperfine::automatic;
    if (options.preview && automatic) return out;
    const NuclearTreatments t = choose_treatments(cfg);
    for (std::size_t k = 0; k < nuclei; ++k)
        out.treatments[k] = t.exact[k] ? (options.exact_nuclei || !automatic ? NuclearTreatment::exact : NuclearTreatment::resolved)
                            : t.resolved[k] ? NuclearTreatment::resolved
                                            : NuclearTreatment::first_order;
    if (automatic) ++d.treatment_checks;
    if (t.miss.error > 0) {
        const bool on_b = t.miss.on_spin_b;
        const std::size_t index = on_b ? t.miss.nucleus - cfg.nucleiA.size() : t.miss.nucleus;
        d.treatment_miss = {t.miss.error, index, on_b, (on_b ? cfg.nucleiB : cfg.nucleiA)[index].spin};
    }
    return out;
}

StickSpectrum with_treatments(StickSpectrum s, const Diagnostics &chosen) {
    s.diagnostics += chosen;
    return s;
}

}  // namespace

StickSpectrum species_sticks(const Config &cfg, const RunOptions &given) {
    Diagnostics chosen;
    const RunOptions options = run_treatments(cfg, given, chosen);
    if (!options.estimate_error) return with_treatments(run(cfg, options, 1), chosen);
    // The grid half as fine costs about a quarter: a fifth of the progress.
    if (options.progress) options.progress->total = 5 * kPartSteps;
    Progress fine_part(options.progress, 0, 4 * kPartSteps), coarse_part(options.progress, 4 * kPartSteps, kPartSteps);
    RunOptions fine_run = options, coarse = options;
    if (options.progress) fine_run.progress = &fine_part, coarse.progress = &coarse_part;
    StickSpectrum s = run(cfg, fine_run, 1);
    {
        const StickSpectrum half = run(cfg, coarse, cfg.orientations > 0 ? 4 : 2);
        const LineShape shape = line_shape_of(cfg);
        const Spectrum fine = broaden_sticks(s, shape), rough = broaden_sticks(half, shape);
        double peak = 0, worst = 0;
        for (double v : fine.intensity) peak = std::max(peak, std::fabs(v));
        for (std::size_t k = 0; k < fine.intensity.size(); ++k)
            worst = std::max(worst, std::fabs(fine.intensity[k] - rough.intensity[k]));
        s.diagnostics.estimated_error = peak > 0 ? worst / peak : -1;
    }
    return with_treatments(std::move(s), chosen);
}

}  // namespace pairspec
