#include "sample/sample_parts.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace pairspec {

bool has_isotope_mixture(const Config &c) {
    for (const auto *list : {&c.nucleiA, &c.nucleiB})
        for (const Nucleus &n : *list)
            if (!n.isotopes.empty()) return true;
    return false;
}

std::vector<Isotopologue> isotopologues(const Config &c) {
    std::vector<Isotopologue> out{{1.0, c}};
    for (int spin = 0; spin < 2; ++spin) {
        const std::vector<Nucleus> &list = spin == 0 ? c.nucleiA : c.nucleiB;
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (list[i].isotopes.empty()) continue;
            std::vector<Isotopologue> next;
            for (const Isotopologue &o : out)
                for (const Nucleus::Isotope &iso : list[i].isotopes) {
                    Isotopologue t = o;
                    Nucleus &n = (spin == 0 ? t.config.nucleiA : t.config.nucleiB)[i];
                    n.spin = iso.spin;
                    n.g_n = iso.g_n;
                    for (double &a : n.A_MHz) a *= iso.scale;
                    for (double &a : n.A_strain_MHz) a *= std::fabs(iso.scale);
                    n.isotopes.clear();
                    n.element.clear();
                    t.weight *= iso.abundance;
                    next.push_back(t);
                }
            out = next;
        }
    }
    return out;
}

// Part k of a run of parts one after another: the options with the part's
// own share of the progress (config/run.h).
struct PartRun {
    PartRun(const RunOptions &whole, std::size_t k) : progress(whole.progress, k * kPartSteps, kPartSteps), options(whole) {
        if (whole.progress) options.progress = &progress;
    }
    Progress progress;
    RunOptions options;
};

void plan_parts(const RunOptions &options, std::size_t parts) {
    if (options.progress) options.progress->total = parts * kPartSteps;
}

StickSpectrum isotopologue_sticks(const Config &c, const RunOptions &options) {
    StickSpectrum sum;
    bool first = true;
    const std::vector<Isotopologue> all = isotopologues(c);
    plan_parts(options, all.size());
    for (std::size_t k = 0; k < all.size(); ++k) {
        const Isotopologue &iso = all[k];
        PartRun run(options, k);
        StickSpectrum part = simulate_sticks(iso.config, run.options);
        // The density and its moments within each bin, all linear in it.
        for (std::vector<double> *v : {&part.mass, &part.first, &part.second})
            for (double &m : *v) m *= iso.weight;
        for (StickSpectrum::Channel &ch : part.strained)
            for (std::vector<double> *v : {&ch.mass, &ch.first, &ch.second})
                for (double &m : *v) m *= iso.weight;
        if (first) {
            sum = part;
            first = false;
            continue;
        }
        // The same sweep and line: the same bins, but for the margins beyond
        // the sweep, which follow each isotopologue's strain; aligned on the
        // sweep's first point, the first isotopologue's margins kept.
        const long shift = static_cast<long>(part.first_point) - static_cast<long>(sum.first_point);
        auto add = [shift](std::vector<double> &to, const std::vector<double> &from) {
            for (std::size_t k = 0; k < to.size(); ++k) {
                const long j = static_cast<long>(k) + shift;
                if (j >= 0 && j < static_cast<long>(from.size())) to[k] += from[static_cast<std::size_t>(j)];
            }
        };
        add(sum.mass, part.mass);
        add(sum.first, part.first);
        add(sum.second, part.second);
        // The strain width channels: the same widths for the same line.
        if (sum.strained.size() < part.strained.size()) sum.strained.resize(part.strained.size());
        for (std::size_t c = 0; c < part.strained.size(); ++c) {
            StickSpectrum::Channel &to = sum.strained[c];
            const StickSpectrum::Channel &from = part.strained[c];
            if (from.mass.empty()) continue;
            if (to.mass.empty()) {
                to.strain_fwhm_mT = from.strain_fwhm_mT;
                to.mass = to.first = to.second = std::vector<double>(sum.mass.size(), 0.0);
            }
            add(to.mass, from.mass);
            add(to.first, from.first);
            add(to.second, from.second);
        }
        sum.diagnostics += part.diagnostics;
        sum.diagnostics.estimated_error = std::max(sum.diagnostics.estimated_error, part.diagnostics.estimated_error);
    }
    return sum;
}

Config component_config(const Config &m, std::size_t k) {
    Config c = m.components[k];
    c.components.clear();
    c.field_min_mT = m.field_min_mT;
    c.field_max_mT = m.field_max_mT;
    c.points = m.points;
    c.mw_GHz = m.mw_GHz;
    c.harmonic = m.harmonic;
    c.modulation_mT = m.modulation_mT;
    c.mode = m.mode;
    c.temperature_K = m.temperature_K;
    c.phase_deg = m.phase_deg;
    return c;
}

Spectrum simulate_mixture(const Config &m, const RunOptions &options) {
    Spectrum sum;
    plan_parts(options, m.components.size());
    for (std::size_t k = 0; k < m.components.size(); ++k) {
        const Config c = component_config(m, k);
        PartRun run(options, k);
        const Spectrum part = simulate(c, run.options);
        if (k == 0) {
            sum.field_mT = part.field_mT;
            sum.intensity.assign(part.intensity.size(), 0.0);
        } else {
            sum.diagnostics += part.diagnostics;
        }
        if (k == 0) sum.diagnostics = part.diagnostics;
        sum.diagnostics.estimated_error = std::max(sum.diagnostics.estimated_error, part.diagnostics.estimated_error);
        for (std::size_t i = 0; i < sum.intensity.size(); ++i) sum.intensity[i] += c.weight * part.intensity[i];
    }
    return sum;
}

std::vector<Config> mI_parts(const Config &c) {
    std::vector<Config> parts;
    const double I = c.nucleiA.at(0).spin;
    for (double m = -I; m <= I + 1e-9; m += 1) {
        Config one = c;
        one.mI_widths = false;
        one.nucleiA[0].fixed = true;
        one.nucleiA[0].m = m;
        const double w = c.mI_linewidth_mT[0] + c.mI_linewidth_mT[1] * m + c.mI_linewidth_mT[2] * m * m;
        if (c.lineshape == Lineshape::voigt)
            one.lorentzian_fwhm_mT = w;
        else
            one.linewidth_mT = w;
        parts.push_back(one);
    }
    return parts;
}

Spectrum simulate_mI_widths(const Config &c, const RunOptions &options) {
    const std::vector<Config> parts = mI_parts(c);
    Spectrum sum;
    plan_parts(options, parts.size());
    for (std::size_t k = 0; k < parts.size(); ++k) {
        PartRun run(options, k);
        const Spectrum part = simulate(parts[k], run.options);
        if (k == 0) {
            sum = part;
            for (double &v : sum.intensity) v = 0;
        } else {
            sum.diagnostics += part.diagnostics;
        }
        sum.diagnostics.estimated_error = std::max(sum.diagnostics.estimated_error, part.diagnostics.estimated_error);
        for (std::size_t i = 0; i < sum.intensity.size(); ++i)
            sum.intensity[i] += part.intensity[i] / static_cast<double>(parts.size());
    }
    return sum;
}

}  // namespace pairspec
