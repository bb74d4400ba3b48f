#include "sample/simulate.h"

#include <algorithm>
#include <cstddef>
#include <stdexcept>

#include "sample/sample_parts.h"
#include "sample/powder_run.h"

namespace pairspec {

namespace {

// The progress of a sample's species runs (each isotopologue of each part):
// a single run keeps the caller's options; of several, each run is a part
// of the progress standing for kPartSteps steps of the whole (config/run.h),
// so that the display moves with the directions done inside it.
class SpeciesRuns {
public:
    SpeciesRuns(const RunOptions &whole, std::size_t runs) : whole_(whole), in_parts_(whole.progress && runs > 1) {
        if (in_parts_) whole.progress->total = runs * kPartSteps;
    }
    StickSpectrum sticks(const Config &species) {
        if (!in_parts_) return species_sticks(species, whole_);
        Progress part(whole_.progress, next_++ * kPartSteps, kPartSteps);
        RunOptions options = whole_;
        options.progress = &part;
        return species_sticks(species, options);
    }

private:
    const RunOptions &whole_;
    bool in_parts_;
    std::size_t next_ = 0;
};

std::size_t species_runs(const SamplePart &part) {
    return has_isotope_mixture(part.config) ? part.isotopologues.size() : 1;
}

std::size_t species_runs(const std::vector<SamplePart> &parts) {
    std::size_t n = 0;
    for (const SamplePart &part : parts) n += species_runs(part);
    return n;
}

// The part's sticks: its isotopologues' weighted by their abundances and
// summed (all linear in the density: the mass and its moments within each
// bin).
StickSpectrum part_sticks(const SamplePart &part, SpeciesRuns &runs) {
    if (!has_isotope_mixture(part.config)) return runs.sticks(part.config);
    StickSpectrum sum;
    bool first = true;
    for (const Isotopologue &iso : part.isotopologues) {
        StickSpectrum one = runs.sticks(iso.config);
        for (std::vector<double> *v : {&one.mass, &one.first, &one.second})
            for (double &m : *v) m *= iso.weight;
        for (StickSpectrum::Channel &ch : one.strained)
            for (std::vector<double> *v : {&ch.mass, &ch.first, &ch.second})
                for (double &m : *v) m *= iso.weight;
        if (first) {
            sum = one;
            first = false;
            continue;
        }
        // The same sweep and line: the same bins, but for the margins beyond
        // the sweep, which follow each isotopologue's strain; aligned on the
        // sweep's first point, the first isotopologue's margins kept.
        const long shift = static_cast<long>(one.first_point) - static_cast<long>(sum.first_point);
        auto add = [shift](std::vector<double> &to, const std::vector<double> &from) {
            for (std::size_t k = 0; k < to.size(); ++k) {
                const long j = static_cast<long>(k) + shift;
                if (j >= 0 && j < static_cast<long>(from.size())) to[k] += from[static_cast<std::size_t>(j)];
            }
        };
        add(sum.mass, one.mass);
        add(sum.first, one.first);
        add(sum.second, one.second);
        // The strain width channels: the same widths for the same line.
        if (sum.strained.size() < one.strained.size()) sum.strained.resize(one.strained.size());
        for (std::size_t c = 0; c < one.strained.size(); ++c) {
            StickSpectrum::Channel &to = sum.strained[c];
            const StickSpectrum::Channel &from = one.strained[c];
            if (from.mass.empty()) continue;
            if (to.mass.empty()) {
                to.strain_fwhm_mT = from.strain_fwhm_mT;
                to.mass = to.first = to.second = std::vector<double>(sum.mass.size(), 0.0);
            }
            add(to.mass, from.mass);
            add(to.first, from.first);
            add(to.second, from.second);
        }
        sum.diagnostics += one.diagnostics;
        sum.diagnostics.estimated_error = std::max(sum.diagnostics.estimated_error, one.diagnostics.estimated_error);
    }
    return sum;
}

Spectrum part_spectrum(const SamplePart &part, SpeciesRuns &runs) {
    return broaden_sticks(part_sticks(part, runs), line_shape_of(part.config));
}

// The spectrum of one component, parts [first, last): its one part, or the
// mean of its m_I-width groups' spectra.
Spectrum component_spectrum(const std::vector<SamplePart> &parts, std::size_t first, std::size_t last,
                            SpeciesRuns &runs) {
    if (!parts[first].by_mI) return part_spectrum(parts[first], runs);
    Spectrum sum;
    for (std::size_t k = first; k < last; ++k) {
        const Spectrum part = part_spectrum(parts[k], runs);
        if (k == first) {
            sum = part;
            for (double &v : sum.intensity) v = 0;
        } else {
            sum.diagnostics += part.diagnostics;
        }
        sum.diagnostics.estimated_error = std::max(sum.diagnostics.estimated_error, part.diagnostics.estimated_error);
        for (std::size_t i = 0; i < sum.intensity.size(); ++i)
            sum.intensity[i] += part.intensity[i] / static_cast<double>(parts[k].groups);
    }
    return sum;
}

// The end of the component whose parts start at `first`.
std::size_t component_end(const std::vector<SamplePart> &parts, std::size_t first) {
    std::size_t last = first;
    while (last < parts.size() && parts[last].component == parts[first].component) ++last;
    return last;
}

}  // namespace

StickSpectrum simulate_sticks(const Config &cfg, const RunOptions &options) {
    if (!cfg.components.empty())
        throw std::invalid_argument("a mixture has one stick spectrum per component (component_config, sample_parts.h)");
    if (cfg.mI_widths) throw std::invalid_argument("widths that follow m_I have one stick spectrum per m_I (mI_parts, sample_parts.h)");
    const SamplePart part = sample_parts(cfg).front();
    SpeciesRuns runs(options, species_runs(part));
    return part_sticks(part, runs);
}

Spectrum simulate(const Config &cfg, const RunOptions &options) {
    const std::vector<SamplePart> parts = sample_parts(cfg);
    SpeciesRuns runs(options, species_runs(parts));
    if (cfg.components.empty()) return component_spectrum(parts, 0, parts.size(), runs);
    // A mixture: the components' spectra, each times its weight.
    Spectrum sum;
    for (std::size_t first = 0, last; first < parts.size(); first = last) {
        last = component_end(parts, first);
        const Spectrum part = component_spectrum(parts, first, last, runs);
        if (first == 0) {
            sum.field_mT = part.field_mT;
            sum.intensity.assign(part.intensity.size(), 0.0);
            sum.diagnostics = part.diagnostics;
        } else {
            sum.diagnostics += part.diagnostics;
        }
        sum.diagnostics.estimated_error = std::max(sum.diagnostics.estimated_error, part.diagnostics.estimated_error);
        const double weight = parts[first].config.weight;  // the component's
        for (std::size_t i = 0; i < sum.intensity.size(); ++i) sum.intensity[i] += weight * part.intensity[i];
    }
    return sum;
}

}  // namespace pairspec
