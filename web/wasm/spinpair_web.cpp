// The browser's interface to pairspec (spinpair_web.h): the configuration
// reader, the core's simulate() on one thread, the stick spectrum from the
// core's resonance search, and the readers of measured spectra.
#include "spinpair_web.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>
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
#include "sample/simulate.h"
#include "spectrum_csv.h"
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

struct Simulation {
    std::string report = "{}";
    std::vector<double> field, intensity, sticks;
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
    complete_field_range(config);

    const bool own_grid = config.orientations > 0 || config.knots > 0;
    RunOptions options;
    options.estimate_error = own_grid && (flags & SPW_ESTIMATE_ERROR) != 0;
    options.preview = (flags & SPW_PREVIEW) != 0;
    Spectrum spectrum = simulate(config, options);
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

    json warnings = json::array();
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
    if (flags & SPW_STICKS) sim.sticks = stick_spectrum(config, stick_grid);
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
    sim.report = r.dump();
    sim.field = std::move(spectrum.field_mT);
    sim.intensity = std::move(spectrum.intensity);
    last = std::move(sim);
    return SPW_OK;
}

int measured_result(MeasuredSpectrum m) {
    json r;
    r["status"] = "ok";
    r["points"] = m.field_mT.size();
    r["mw_GHz"] = m.mw_GHz ? json(*m.mw_GHz) : json(nullptr);
    r["modulation_mT"] = m.modulation_mT ? json(*m.modulation_mT) : json(nullptr);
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

extern "C" {

int spw_simulate(const char *config_json, int length, int flags) {
    return guarded([&] { return simulate_text(text_of(config_json, length), flags); }, true);
}
const char *spw_report(void) { return last.report.c_str(); }
int spw_points(void) { return static_cast<int>(last.field.size()); }
const double *spw_field(void) { return last.field.data(); }
const double *spw_intensity(void) { return last.intensity.data(); }
const char *spw_csv(void) { return last.csv.c_str(); }
int spw_stick_count(void) { return static_cast<int>(last.sticks.size() / SPW_STICK_VALUES); }
const double *spw_sticks(void) { return last.sticks.data(); }

int spw_read_text(const char *text, int length, const char *name, int name_length, int unit) {
    return guarded([&] {
        const std::string file = text_of(name, name_length);
        std::optional<FieldUnit> u;
        if (unit == 0) u = FieldUnit::mT;
        if (unit == 1) u = FieldUnit::G;
        try {
            return measured_result(parse_text_spectrum(text_of(text, length), file, u));
        } catch (const DataError &e) {
            return measured_failure(SPW_BAD_INPUT, e.file, e.what());
        }
    }, false);
}

int spw_read_bes3t(const char *dsc, int dsc_length, const char *dta, int dta_length, const char *xgf, int xgf_length,
                   const char *name, int name_length) {
    return guarded([&] {
        const std::string file = text_of(name, name_length);
        const std::string xgf_bytes = text_of(xgf, xgf_length);
        try {
            return measured_result(parse_bes3t(text_of(dsc, dsc_length), text_of(dta, dta_length),
                                               xgf ? &xgf_bytes : nullptr, file));
        } catch (const DataError &e) {
            return measured_failure(SPW_BAD_INPUT, e.file, e.what());
        }
    }, false);
}

const char *spw_measured_report(void) { return measured.report.c_str(); }
int spw_measured_points(void) { return static_cast<int>(measured.field.size()); }
const double *spw_measured_field(void) { return measured.field.data(); }
const double *spw_measured_intensity(void) { return measured.intensity.data(); }

}  // extern "C"
