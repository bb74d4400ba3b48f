// The browser's interface to pairspec (spinpair_web.h): the configuration
// reader, the core's simulate() on one thread, the stick spectrum from the
// core's resonance search, and the readers of measured spectra.
#include "spinpair_web.h"

#ifdef __EMSCRIPTEN__
#include <emscripten.h>
#endif

#include <algorithm>
#include <cstddef>
#include <cmath>
#include <cstdio>
#include <new>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "config_json.h"
#include "config/constants.h"
#include "powder/field_range.h"
#include "spin/intensity.h"
#include "spin/levels.h"
#include "measured_spectrum.h"
#include "powder/powder_grid.h"
#include "lines/resonances.h"
#include "sample/sample_parts.h"
#include "sample/simulate.h"
#include "spectrum_csv.h"
#include "unit_guess.h"
#include "spin/spin_system.h"

namespace {

using nlohmann::json;
using namespace pairspec;

// Directions of the stick spectrum's hemisphere grid: fine enough to show
// where the lines of a powder lie and how strong they are, coarse enough to
// cost about as much as the spectrum itself.
constexpr int kStickDirections = 1000;
constexpr int kSearchCells = 64;     // as the powder average's search
constexpr int kMaxResonances = 64;   // per direction
constexpr double kWeakLine = 1e-5;   // of the strongest: forbidden lines, left out as the powder average does

// Progress of the running simulation, for spw_set_progress's callback.
// The glue's own steps (the components of a mixture, the run on a grid
// half as fine for the error estimate, the stick spectrum) are `stage` of
// `stages`; within a stage the core counts its work in a Progress (passes
// over the nuclear configurations, or directions and cells of the powder
// grid).  The module runs on one thread, so the counters are read where
// the computation comes back to code of this file: at each stage's start
// and end, and from the allocator (report_if_moved below), which every
// pass and most cells go through.
struct Tracker {
    Progress core;
    int stage = 0, stages = 1;
    std::size_t done_seen = ~std::size_t(0), total_seen = ~std::size_t(0);
    bool active = false;
} tracker;

#ifdef __EMSCRIPTEN__
// Module.onProgress(stage, stages, done, total), when the caller set one.
EM_JS(void, progress_to_js, (int stage, int stages, double done, double total), {
    if (Module["onProgress"]) Module["onProgress"](stage, stages, done, total);
});
void (*const progress_callback)(int, int, double, double) = progress_to_js;
#else
void (*const progress_callback)(int, int, double, double) = nullptr;
#endif

void report_progress() {
    if (!progress_callback || !tracker.active) return;
    tracker.done_seen = tracker.core.done.load(std::memory_order_relaxed);
    tracker.total_seen = tracker.core.total.load(std::memory_order_relaxed);
    progress_callback(tracker.stage, tracker.stages, static_cast<double>(tracker.done_seen),
                      static_cast<double>(tracker.total_seen));
}

// A new stage: the core's counters start again.
void begin_stage(int stage) {
    tracker.stage = stage;
    tracker.core.done = 0;
    tracker.core.total = 0;
    report_progress();
}

// From the allocator: reported when the core's count has moved by a
// two-hundredth of its total (or the total has changed), so that a run
// calls out at most some two hundred times per stage.
inline void report_if_moved() {
    if (!tracker.active) return;
    const std::size_t done = tracker.core.done.load(std::memory_order_relaxed);
    const std::size_t total = tracker.core.total.load(std::memory_order_relaxed);
    if (total != tracker.total_seen || (done != tracker.done_seen && (done - tracker.done_seen) * 200 >= total))
        report_progress();
}

// Options of a run that reports progress into the tracker.
RunOptions tracked(RunOptions o) {
    o.progress = &tracker.core;
    return o;
}

struct Simulation {
    std::string report = "{}";
    std::vector<double> field, intensity, sticks;
    std::vector<std::vector<double>> components;  // of a mixture: weight times spectrum, normalised as the sum
    std::string csv;
} last;

struct Measured {
    std::string report = "{}";
    std::vector<double> field, intensity;
} measured;

json config_json(const Config &c) { return json::parse(config_document(c)); }

json diagnostics_json(const Diagnostics &d) {
    return {{"orientations", d.orientations},
            {"transitions", d.transitions},
            {"truncated_directions", d.truncated_directions},
            {"resonance_capacity", d.resonance_capacity},
            {"knots", d.knots},
            {"refined_cells", d.refined_cells},
            {"stick_cells", d.stick_cells},
            {"triangles", d.triangles},
            {"outside_mass", d.outside_mass},
            {"estimated_error", d.estimated_error}};
}

// The resonances along the directions of an equal-area hemisphere grid
// (the spectrum of -n is that of n), each weighted as the powder average
// weighs a line: the direction's share of the sphere times the transition
// intensity over |d(gap)/dB| (a density in energy turned into one in
// field), with d(gap)/dB from the Hellmann-Feynman slopes of the levels.
std::vector<double> stick_spectrum(const Config &cfg, const std::vector<Orientation> &grid) {
    const SpinSystem system(cfg);
    const double hv = cfg.mw_GHz * kGHzToWavenumber;
    SearchWorkspace ws(kSearchCells);
    std::vector<Resonance> found(kMaxResonances);
    struct Stick {
        double field_mT, weight;
        int lower, upper;
        double theta, phi;
    };
    std::vector<Stick> sticks;
    Levels L;
    for (const Orientation &o : grid) {
        const OrientedHamiltonian H(system, o.n);
        const SearchResult sr =
            find_resonances(H, hv, cfg.field_min_mT * 10.0, cfg.field_max_mT * 10.0, ws, found.data(), kMaxResonances);
        for (int k = 0; k < sr.found; ++k) {
            const Resonance &res = found[static_cast<std::size_t>(k)];
            levels_at(H, res.field_G, ws.solver, L);
            const double dgap_dB = L.slope[res.upper] - L.slope[res.lower];
            // Bounded where the gap touches h nu, as in the powder average.
            const double slope = std::max(std::fabs(dgap_dB), 1e-3 * kBohrWavenumberPerGauss);
            const double intensity = transition_intensity(system, o.n, L.vector, res.lower, res.upper);
            const double theta = std::acos(std::clamp(o.n[2], -1.0, 1.0)) * 180.0 / kPi;
            double phi = std::atan2(o.n[1], o.n[0]) * 180.0 / kPi;
            if (phi < 0) phi += 360.0;
            sticks.push_back({res.field_G / 10.0, o.weight * intensity / (slope / kBohrWavenumberPerGauss), res.lower,
                              res.upper, theta, phi});
        }
    }
    double strongest = 0;
    for (const Stick &s : sticks) strongest = std::max(strongest, s.weight);
    sticks.erase(std::remove_if(sticks.begin(), sticks.end(),
                                [&](const Stick &s) { return !(s.weight > kWeakLine * strongest); }),
                 sticks.end());
    std::stable_sort(sticks.begin(), sticks.end(), [](const Stick &a, const Stick &b) { return a.field_mT < b.field_mT; });
    std::vector<double> out;
    out.reserve(sticks.size() * SPW_STICK_VALUES);
    for (const Stick &s : sticks)
        out.insert(out.end(), {s.field_mT, s.weight, static_cast<double>(s.lower), static_cast<double>(s.upper), s.theta, s.phi});
    return out;
}

// A mixture's sticks: each component's, of its weight times the line's,
// all sorted by field.
std::vector<double> stick_spectra(const Config &mixture, const std::vector<Orientation> &grid) {
    struct Stick {
        double v[SPW_STICK_VALUES];
    };
    std::vector<Stick> all;
    for (std::size_t k = 0; k < mixture.components.size(); ++k) {
        const Config c = component_config(mixture, k);
        if (c.weight == 0) continue;
        const std::vector<double> one = stick_spectrum(c, grid);
        for (std::size_t i = 0; i < one.size(); i += SPW_STICK_VALUES) {
            Stick s;
            std::copy(one.begin() + static_cast<std::ptrdiff_t>(i), one.begin() + static_cast<std::ptrdiff_t>(i + SPW_STICK_VALUES), s.v);
            s.v[1] *= c.weight;
            all.push_back(s);
        }
    }
    std::stable_sort(all.begin(), all.end(), [](const Stick &a, const Stick &b) { return a.v[0] < b.v[0]; });
    std::vector<double> out;
    out.reserve(all.size() * SPW_STICK_VALUES);
    for (const Stick &s : all) out.insert(out.end(), s.v, s.v + SPW_STICK_VALUES);
    return out;
}

// A simulation that gave no spectrum.
int fail(int status, const std::string &key, const std::string &message) {
    last = Simulation{};
    json r;
    r["status"] = status == SPW_BAD_INPUT ? "bad-input" : "failed";
    if (status == SPW_BAD_INPUT) r["key"] = key;
    r["message"] = message;
    last.report = r.dump();
    return status;
}

int simulate_text(const std::string &text, int flags) {
    Config config;
    try {
        config = parse_config(text);
    } catch (const ConfigError &e) {
        return fail(SPW_BAD_INPUT, e.key, e.what());
    }
    // Numbers that look typed in another unit (a field range in gauss, a
    // distance in nm), as pairspec warns of them.
    const std::vector<std::string> unit_hints = config_unit_hints(config);
    complete_field_range(config);

    const bool own_grid = config.orientations > 0 || config.knots > 0;
    RunOptions options;
    options.estimate_error = own_grid && (flags & SPW_ESTIMATE_ERROR) != 0;
    options.preview = (flags & SPW_PREVIEW) != 0;
    // A mixture one component at a time, summed as the core's
    // simulate_mixture sums them (the same order, the same bits), so that
    // each component can be drawn and counted as a stage of the progress.
    const std::size_t parts = config.components.size();
    tracker.stages = static_cast<int>(std::max<std::size_t>(parts, 1)) + ((flags & SPW_STICKS) ? 1 : 0);
    tracker.active = (flags & SPW_PROGRESS) != 0;
    struct Done {
        ~Done() { tracker.active = false; }
    } done_tracking;
    Spectrum spectrum;
    std::vector<std::vector<double>> components;
    if (parts == 0) {
        begin_stage(0);
        spectrum = simulate(config, tracked(options));
    } else {
        for (std::size_t k = 0; k < parts; ++k) {
            begin_stage(static_cast<int>(k));
            const Config c = component_config(config, k);
            Spectrum part = simulate(c, tracked(options));
            if (k == 0) {
                spectrum.field_mT = part.field_mT;
                spectrum.intensity.assign(part.intensity.size(), 0.0);
                spectrum.diagnostics = part.diagnostics;
            } else {
                spectrum.diagnostics += part.diagnostics;
            }
            spectrum.diagnostics.estimated_error =
                std::max(spectrum.diagnostics.estimated_error, part.diagnostics.estimated_error);
            for (std::size_t i = 0; i < spectrum.intensity.size(); ++i) spectrum.intensity[i] += c.weight * part.intensity[i];
            for (double &v : part.intensity) v *= c.weight;
            components.push_back(std::move(part.intensity));
        }
    }
    const Diagnostics &d = spectrum.diagnostics;

    // Normalised to a largest magnitude of 1, as pairspec writes it; an
    // all-zero or non-finite spectrum is no result.
    double peak = 0;
    for (double v : spectrum.intensity) {
        if (!std::isfinite(v)) return fail(SPW_FAILED, "", "the spectrum holds non-finite values");
        peak = std::max(peak, std::fabs(v));
    }
    if (peak == 0) {
        char why[256];
        std::snprintf(why, sizeof why, "the spectrum is zero everywhere in the field range (%zu transitions in %.3f..%.3f mT at %.4g GHz)",
                      d.transitions, config.field_min_mT, config.field_max_mT, config.mw_GHz);
        return fail(SPW_FAILED, "", why);
    }
    for (double &v : spectrum.intensity) v /= peak;
    for (std::vector<double> &c : components)
        for (double &v : c) v /= peak;

    json warnings = json::array();
    for (const std::string &hint : unit_hints) warnings.push_back(hint);
    char line[400];
    const double step = (config.field_max_mT - config.field_min_mT) / (config.points - 1);
    if (config.linewidth_mT < 2 * step) {
        std::snprintf(line, sizeof line, "the linewidth (%.4g mT) is below two field steps (%.4g mT): the points average each "
                      "line over their steps; more points resolve its shape", config.linewidth_mT, step);
        warnings.push_back(line);
    }
    if (d.estimated_error > 0.005) {
        std::snprintf(line, sizeof line, "the powder grid is too coarse: the spectrum is off by about %.1f%% of its largest "
                      "value (from a grid half as fine); leave out \"orientations\" and \"knots\" for a converged one",
                      100 * d.estimated_error);
        warnings.push_back(line);
    }
    if (d.truncated_directions) {
        std::snprintf(line, sizeof line, "%zu directions had more than %d resonances; the rest were left out",
                      d.truncated_directions, d.resonance_capacity);
        warnings.push_back(line);
    }

    Simulation sim;
    const std::vector<Orientation> stick_grid = (flags & SPW_STICKS) ? hemisphere_grid(kStickDirections) : std::vector<Orientation>();
    if (flags & SPW_STICKS) {
        begin_stage(tracker.stages - 1);
        sim.sticks = parts ? stick_spectra(config, stick_grid) : stick_spectrum(config, stick_grid);
    }
    if (flags & SPW_CSV) sim.csv = spectrum_csv(spectrum.field_mT, spectrum.intensity);

    json r;
    r["status"] = "ok";
    r["config"] = config_json(config);
    r["points"] = config.points;
    r["step_mT"] = step;
    r["peak"] = peak;
    r["diagnostics"] = diagnostics_json(d);
    r["warnings"] = warnings;
    r["sticks"] = sim.sticks.size() / SPW_STICK_VALUES;
    r["stick_directions"] = stick_grid.size();
    r["components"] = components.size();
    sim.report = r.dump();
    sim.components = std::move(components);
    sim.field = std::move(spectrum.field_mT);
    sim.intensity = std::move(spectrum.intensity);
    last = std::move(sim);
    return SPW_OK;
}

// The slices of a 2-D set, from the reader's note on the one it read
// ("FILE: slice 3 of 48 (0..47)..."); 1 for a 1-D set.
std::size_t slices_of(const MeasuredSpectrum &m) {
    for (const std::string &note : m.notes) {
        const std::size_t at = note.find(": slice ");
        std::size_t slice = 0, slices = 0;
        if (at != std::string::npos && std::sscanf(note.c_str() + at, ": slice %zu of %zu", &slice, &slices) == 2) return slices;
    }
    return 1;
}

int measured_result(MeasuredSpectrum m, std::size_t slice) {
    json r;
    r["status"] = "ok";
    r["format"] = m.format;
    r["points"] = m.field_mT.size();
    r["mw_GHz"] = m.mw_GHz ? json(*m.mw_GHz) : json(nullptr);
    r["modulation_mT"] = m.modulation_mT ? json(*m.modulation_mT) : json(nullptr);
    r["field_unit_stated"] = m.field_unit_stated;
    r["slices"] = slices_of(m);
    r["slice"] = slice;
    r["notes"] = m.notes;
    measured.report = r.dump();
    measured.field = std::move(m.field_mT);
    measured.intensity = std::move(m.intensity);
    return SPW_OK;
}

int measured_failure(int status, const std::string &file, const std::string &message) {
    json r;
    r["status"] = status == SPW_BAD_INPUT ? "bad-input" : "failed";
    r["file"] = file;
    r["message"] = message;
    measured = Measured{};
    measured.report = r.dump();
    return status;
}

std::string text_of(const char *p, int n) { return p && n > 0 ? std::string(p, static_cast<std::size_t>(n)) : std::string(); }

// Any other failure (memory, a line too narrow for its bins) as a report.
template <class F>
int guarded(F &&f, bool simulation) {
    try {
        return f();
    } catch (const std::bad_alloc &) {
        if (simulation) return fail(SPW_FAILED, "", "out of memory (fewer points or knots need less)");
        return measured_failure(SPW_FAILED, "", "out of memory");
    } catch (const std::exception &e) {
        if (simulation) return fail(SPW_FAILED, "", e.what());
        return measured_failure(SPW_FAILED, "", e.what());
    }
}

}  // namespace

#ifdef __EMSCRIPTEN__
// The allocator, replaced so that a long simulation reports its progress
// (report_if_moved) while it runs: the core allocates at the start of each
// pass over the nuclear configurations and within the powder average.
void *operator new(std::size_t n) {
    report_if_moved();
    if (void *p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void *p) noexcept { std::free(p); }
#endif

extern "C" {

int spw_simulate(const char *config_json, int length, int flags) {
    return guarded([&] { return simulate_text(text_of(config_json, length), flags); }, true);
}
const char *spw_report(void) { return last.report.c_str(); }
int spw_points(void) { return static_cast<int>(last.field.size()); }
const double *spw_field(void) { return last.field.data(); }
const double *spw_intensity(void) { return last.intensity.data(); }
const char *spw_csv(void) { return last.csv.c_str(); }
int spw_component_count(void) { return static_cast<int>(last.components.size()); }
const double *spw_component(int k) {
    return k >= 0 && k < spw_component_count() ? last.components[static_cast<std::size_t>(k)].data() : nullptr;
}
int spw_stick_count(void) { return static_cast<int>(last.sticks.size() / SPW_STICK_VALUES); }
const double *spw_sticks(void) { return last.sticks.data(); }

int spw_read_text(const char *text, int length, const char *name, int name_length, int unit) {
    return guarded([&] {
        const std::string file = text_of(name, name_length);
        ReadOptions options;
        if (unit == 0) options.field_unit = FieldUnit::mT;
        if (unit == 1) options.field_unit = FieldUnit::G;
        if (unit == 2) options.field_unit = FieldUnit::T;
        try {
            return measured_result(parse_text_spectrum(text_of(text, length), file, options), 0);
        } catch (const DataError &e) {
            return measured_failure(SPW_BAD_INPUT, e.file, e.what());
        }
    }, false);
}

int spw_read_bes3t(const char *dsc, int dsc_length, const char *dta, int dta_length, const char *xgf, int xgf_length,
                   const char *name, int name_length, int slice) {
    return guarded([&] {
        const std::string file = text_of(name, name_length);
        const std::string xgf_bytes = text_of(xgf, xgf_length);
        ReadOptions options;
        options.slice = static_cast<std::size_t>(std::max(0, slice));
        try {
            return measured_result(parse_bes3t(text_of(dsc, dsc_length), text_of(dta, dta_length),
                                               xgf ? &xgf_bytes : nullptr, file, options), *options.slice);
        } catch (const DataError &e) {
            return measured_failure(SPW_BAD_INPUT, e.file, e.what());
        }
    }, false);
}

int spw_read_esp(const char *par, int par_length, const char *spc, int spc_length, const char *name, int name_length,
                 int slice) {
    return guarded([&] {
        const std::string file = text_of(name, name_length);
        ReadOptions options;
        options.slice = static_cast<std::size_t>(std::max(0, slice));
        try {
            return measured_result(parse_esp(text_of(par, par_length), text_of(spc, spc_length), file, options),
                                   *options.slice);
        } catch (const DataError &e) {
            return measured_failure(SPW_BAD_INPUT, e.file, e.what());
        }
    }, false);
}

const char *spw_unit_guess(const char *config_json, int length, double lo_mT, double hi_mT) {
    static std::string report;
    json r;
    try {
        const Config config = parse_config(text_of(config_json, length));
        const std::array<double, 2> lines = lines_range_mT(config);
        r["status"] = "ok";
        r["lines_mT"] = {lines[0], lines[1]};
        r["unit"] = nullptr;
        if (const std::optional<FieldUnitGuess> guess = guess_field_unit(lo_mT, hi_mT, lines[0], lines[1])) {
            r["unit"] = guess->unit;
            r["factor"] = guess->factor;
            r["hint"] = field_unit_hint(lo_mT, hi_mT, lines[0], lines[1], config.mw_GHz, *guess);
        }
    } catch (const ConfigError &e) {
        r = {{"status", "bad-input"}, {"key", e.key}, {"message", e.what()}};
    } catch (const std::exception &e) {
        r = {{"status", "failed"}, {"message", e.what()}};
    }
    report = r.dump();
    return report.c_str();
}

const char *spw_measured_report(void) { return measured.report.c_str(); }
int spw_measured_points(void) { return static_cast<int>(measured.field.size()); }
const double *spw_measured_field(void) { return measured.field.data(); }
const double *spw_measured_intensity(void) { return measured.intensity.data(); }

}  // extern "C"
