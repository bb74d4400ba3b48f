// pairspec: powder cw-EPR spectrum of a coupled pair of spin-1/2 centres.
//
//   pairspec [CONFIG.json] [-o FILE.csv] [--plot FILE.png|FILE.svg] [--threads N]
//   pairspec fit CONFIG.json DATA [-o RESULT.json] [--plot FIT.png|FIT.svg] [--profile KEY] [--threads N]
//                [--field-unit G|mT|T] [--columns F,I] [--slice N]
//
// Without CONFIG: two g = 2.0034 radicals 15 angstrom apart at 9.5 GHz.
#include <CLI/CLI.hpp>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sched.h>
#include <sstream>
#include <thread>

#include "atomic_file.h"
#include "config/geometry.h"
#include "config_json.h"
#include "powder/field_range.h"
#include "fit_command.h"
#include "plot.h"
#include "progress.h"
#include "sample/simulate.h"
#include "spectrum_csv.h"
#include "unit_guess.h"

namespace {

constexpr int kBadInput = 2;
constexpr int kFailed = 1;

int fail_input(const std::string &source, const pairspec::ConfigError &e) {
    if (e.key.empty())
        std::fprintf(stderr, "pairspec: %s: %s\n", source.c_str(), e.what());
    else
        std::fprintf(stderr, "pairspec: %s: key \"%s\": %s\n", source.c_str(), e.key.c_str(), e.what());
    return kBadInput;
}

// Scales to a largest magnitude of 1.  False when there is nothing to
// scale: an all-zero or non-finite spectrum is no result.
bool normalise(std::vector<double> &y, std::string &why) {
    double peak = 0;
    for (double v : y) {
        if (!std::isfinite(v)) {
            why = "the spectrum holds non-finite values";
            return false;
        }
        peak = std::max(peak, std::fabs(v));
    }
    if (peak == 0) {
        why = "the spectrum is zero everywhere in the field range";
        return false;
    }
    for (double &v : y) v /= peak;
    return true;
}

std::string g3(const pairspec::Vector3 &v) {
    char s[96];
    std::snprintf(s, sizeof s, "(%.5g, %.5g, %.5g)", v[0], v[1], v[2]);
    return s;
}

// What a plot's title says of the sample: the spins' g, the distance, the
// exchange and the line; a mixture by its components' count.
std::string species_text(const pairspec::Config &c) {
    if (!c.components.empty()) return std::to_string(c.components.size()) + " components";
    char s[256];
    if (c.spins == 1) {
        std::snprintf(s, sizeof s, "one spin, gA %s, linewidth %.3g mT", g3(c.gA).c_str(), c.line_fwhm_mT());
        return s;
    }
    const std::string gB = c.gB_is_diagonal() ? g3({c.gB[0][0], c.gB[1][1], c.gB[2][2]}) : "(a full tensor)";
    std::snprintf(s, sizeof s, "gA %s, gB %s, r = %.4g \u00c5 %s, J = %.4g MHz, linewidth %.3g mT", g3(c.gA).c_str(),
                  gB.c_str(), pairspec::norm(c.r_angstrom), g3(c.r_angstrom).c_str(), c.J_MHz, c.line_fwhm_mT());
    std::string text = s;
    if (c.r_sigma_angstrom > 0) {
        std::snprintf(s, sizeof s, ", \u03c3(r) = %.3g \u00c5", c.r_sigma_angstrom);
        text += s;
    }
    const std::size_t nuclei = c.nucleiA.size() + c.nucleiB.size();
    if (nuclei > 0) text += ", " + std::to_string(nuclei) + (nuclei == 1 ? " nucleus" : " nuclei");
    return text;
}

// The processors this process may run on (its CPU affinity, as taskset
// or a container's cpuset limits it), which hardware_concurrency ignores.
int usable_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

}  // namespace

int main(int argc, char **argv) {
    CLI::App app{"pairspec: powder cw-EPR spectrum of a coupled pair of spin-1/2 centres"};
    std::string config_path, csv_path = "spectrum.csv", plot_path;
    int threads = usable_processors();
    app.add_option("CONFIG", config_path, "JSON description of the pair and the experiment "
                                          "(default: two g = 2.0034 radicals 15 angstrom apart at 9.5 GHz)");
    app.add_option("-o,--output", csv_path, "spectrum file, CSV with the header field_mT,intensity")
        ->capture_default_str();
    app.add_option("--plot", plot_path, "also draw the spectrum into FILE.png or FILE.svg (needs gnuplot)");
    app.add_option("--threads", threads, "worker threads")->check(CLI::Range(1, 1024))->capture_default_str();
    app.set_version_flag("--version", std::string("pairspec ") + PAIRSPEC_VERSION);

    pairspec::FitArguments fit_args;
    fit_args.threads = threads;
    CLI::App *fit = app.add_subcommand("fit", "fit a measured spectrum: the parameters in the configuration's "
                                              "\"fit\" block, with standard uncertainties");
    fit->add_option("CONFIG", fit_args.config_path, "JSON configuration with a \"fit\" block")->required();
    fit->add_option("DATA", fit_args.data_paths,
                    "measured spectra: BES3T .DSC/.DTA, ESP or WinEPR .par/.spc, or text or CSV (--columns F,I chooses the columns); several are fitted together "
                    "(or one by one with --series); none: the fit block's \"spectra\" or \"series\"");
    fit->add_flag("--series", fit_args.series, "fit each DATA on its own with the one model, in parallel, into a table");
    fit->add_option("-o,--output", fit_args.result_path, "result file (JSON)")->capture_default_str();
    fit->add_option("--plot", fit_args.plot_path, "also draw data, fit and residual into FIT.png or FIT.svg");
    fit->add_option("--profile", fit_args.profile_key, "also compute the profile of KEY over its whole range and draw it in the plot");
    fit->add_option("--threads", fit_args.threads, "worker threads")->check(CLI::Range(1, 1024))->capture_default_str();
    fit->add_option("--field-unit", fit_args.field_unit, "the unit of DATA's field axis, whatever the file says")
        ->check(CLI::IsMember({"G", "mT", "T"}));
    fit->add_option("--columns", fit_args.columns, "text DATA: the field and intensity columns, F,I counted from 1 "
                                                   "(e.g. 2,3)");
    fit->add_option("--slice", fit_args.slice, "a 2-D DATA set: the slice to fit, counted from 0")
        ->check(CLI::NonNegativeNumber);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        const int rc = app.exit(e);
        return rc == 0 ? 0 : kBadInput;
    }
    if (*fit) return pairspec::run_fit_command(fit_args);
    if (!plot_path.empty() && pairspec::plot_terminal(plot_path).empty()) {
        std::fprintf(stderr, "pairspec: --plot: the plot must be a .png or .svg file\n");
        return kBadInput;
    }
    // Every output checked before any work, so that none is written when one cannot be.
    for (const auto &[option, path] : {std::pair<const char *, std::string>{"-o", csv_path}, {"--plot", plot_path}}) {
        if (path.empty()) continue;
        const std::string problem = pairspec::destination_problem(path);
        if (!problem.empty()) {
            std::fprintf(stderr, "pairspec: %s %s: %s; nothing written\n", option, path.c_str(), problem.c_str());
            return kBadInput;
        }
    }

    pairspec::Config config;
    const std::string source = config_path.empty() ? "built-in default" : config_path;
    try {
        if (config_path.empty()) {
            pairspec::validate(config);
        } else {
            std::ifstream in(config_path, std::ios::binary);
            if (!in) {
                std::fprintf(stderr, "pairspec: %s: cannot read the file\n", config_path.c_str());
                return kBadInput;
            }
            std::ostringstream text;
            text << in.rdbuf();
            std::vector<std::string> notes;
            config = pairspec::parse_config(text.str(), notes);
            for (const std::string &note : notes) std::fprintf(stderr, "pairspec: %s: note: %s\n", source.c_str(), note.c_str());
        }
    } catch (const pairspec::ConfigError &e) {
        return fail_input(source, e);
    }
    // Numbers that look typed in another unit, said before the work.
    const std::vector<std::string> unit_hints = pairspec::config_unit_hints(config);
    for (const std::string &hint : unit_hints)
        std::fprintf(stderr, "pairspec: %s: warning: %s\n", source.c_str(), hint.c_str());
    const std::string field_hint = pairspec::config_field_hint(config);
    pairspec::complete_field_range(config);

    const auto start = std::chrono::steady_clock::now();
    pairspec::Progress progress;
    pairspec::Spectrum spectrum;
    {
        pairspec::ProgressBar bar(progress, "simulated");
        // A grid of the user's own: estimate its error from one half as fine.
        const bool own_grid = config.orientations > 0 || config.knots > 0;
        try {
            spectrum = pairspec::simulate(config, {threads, &progress, own_grid});
        } catch (const std::exception &e) {
            // A configuration the reader accepts that the core still cannot
            // compute (a line too narrow for its field steps, say).
            std::fprintf(stderr, "pairspec: %s: %s; nothing written\n", source.c_str(), e.what());
            return kFailed;
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const pairspec::Diagnostics &d = spectrum.diagnostics;

    std::string why;
    if (!normalise(spectrum.intensity, why)) {
        std::fprintf(stderr, "pairspec: %s: %s (%zu transitions in %.3f..%.3f mT at %.4g GHz)%s%s; nothing written\n",
                     source.c_str(), why.c_str(), d.transitions, config.field_min_mT, config.field_max_mT,
                     config.mw_GHz, field_hint.empty() ? "" : ": ", field_hint.c_str());
        return kFailed;
    }
    try {
        pairspec::write_file_atomically(csv_path, pairspec::spectrum_csv(spectrum.field_mT, spectrum.intensity));
        if (!plot_path.empty()) {
            char detection[256];
            std::snprintf(detection, sizeof detection, "%.4g GHz, %s, %s intensities", config.mw_GHz,
                          config.mode == pairspec::Mode::perpendicular ? "perpendicular mode" : "parallel mode",
                          config.intensity == pairspec::Intensity::coherent ? "coherent" : "per-spin");
            const std::string title = source + ": " + species_text(config) + "\n" + detection;
            const char *harmonic = config.harmonic == 0 ? "absorption"
                                   : config.modulation_mT > 0 ? (config.harmonic == 1 ? "first harmonic" : "second harmonic")
                                   : config.harmonic == 1     ? "first derivative of absorption"
                                                              : "second derivative of absorption";
            pairspec::write_plot(csv_path, plot_path, title, std::string(harmonic) + " (normalised)");
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "pairspec: %s\n", e.what());
        return kFailed;
    }
    std::fprintf(stderr, "pairspec: %s: %zu orientations, %zu transitions, %.2f s on %d threads -> %s%s%s\n",
                 source.c_str(), d.orientations, d.transitions, seconds, threads, csv_path.c_str(),
                 plot_path.empty() ? "" : ", ", plot_path.c_str());
    const double step = (config.field_max_mT - config.field_min_mT) / (config.points - 1);
    if (config.linewidth_mT < 2 * step)
        std::fprintf(stderr, "pairspec: warning: the linewidth (%.4g mT) is below two field steps (%.4g mT): "
                     "the points average each line over their steps; more points resolve its shape\n",
                     config.linewidth_mT, step);
    if (d.estimated_error > 0.005)
        std::fprintf(stderr, "pairspec: warning: the powder grid is too coarse: the spectrum is off by about %.1f%% "
                     "of its largest value (from a grid half as fine); leave out \"orientations\" and \"knots\" "
                     "for a converged one\n", 100 * d.estimated_error);
    // Automatic mode takes one nucleus exactly; say so where another's
    // first-order treatment is expected to miss (as the run's own choice
    // found it: the choice is not made again here).
    const pairspec::NucleusMiss &miss = d.treatment_miss;
    if (miss.error > 0)
        std::fprintf(stderr, "pairspec: warning: nucleus %zu of spin %s (I = %g) is taken to first order, which is "
                     "expected to miss by about %.1f%% of the largest value; \"hyperfine\": \"auto\" takes one "
                     "nucleus exactly, \"exact\" every one (at many times the cost)\n",
                     miss.nucleus + 1, miss.on_spin_b ? "B" : "A", miss.spin, 100 * miss.error);
    if (d.truncated_directions)
        std::fprintf(stderr, "pairspec: warning: %zu directions had more than %d resonances; the rest were left out\n",
                     d.truncated_directions, d.resonance_capacity);
    return 0;
}
