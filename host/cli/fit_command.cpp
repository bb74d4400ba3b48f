#include "fit_command.h"

#include <algorithm>
#include <cctype>
#include <csignal>
#include <mutex>
#include <signal.h>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>
#include <vector>

#include "atomic_file.h"
#include "config_json.h"
#include "data_check.h"
#include "distribution_command.h"
#include "fit.h"
#include "fit_input.h"
#include "series_command.h"
#include "stop_signals.h"
#include "measured_spectrum.h"
#include "plot.h"

namespace pairspec {

namespace {

constexpr int kBadInput = 2;
constexpr int kFailed = 1;

// Progress on standard error while the fit runs: on a terminal one line,
// redrawn, with the stage, the simulations so far and the best residual;
// otherwise (a log, a pipe) a line each time the stage changes.
class FitProgressLine {
public:
    explicit FitProgressLine(const fit::FitProgress &progress) : progress_(progress), tty_(isatty(STDERR_FILENO)) {
        thread_ = std::thread([this] {
            int shown = fit::FitProgress::setting_up;  // a log shows the stages from the global search on
            while (!finished_.load()) {
                if (tty_) draw();
                else if (progress_.stage.load() != shown) shown = progress_.stage.load(), log_line();
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            if (tty_) {
                draw();
                std::fputc('\n', stderr);
            }
        });
    }
    ~FitProgressLine() {
        finished_ = true;
        if (thread_.joinable()) thread_.join();
    }
    FitProgressLine(const FitProgressLine &) = delete;
    FitProgressLine &operator=(const FitProgressLine &) = delete;

private:
    std::string state() const {
        static const char *const names[] = {"setting up", "global search", "refining", "uncertainties", "done"};
        const int stage = std::min(4, std::max(0, progress_.stage.load()));
        const double rms = progress_.best_rms.load();
        char best[32] = "-";  // none yet
        if (std::isfinite(rms)) std::snprintf(best, sizeof best, "%.5g", rms);
        char text[160];
        std::snprintf(text, sizeof text, "%-14s %6zu simulations, best rms residual %-12s", names[stage],
                      progress_.simulations.load(), best);
        return text;
    }
    void draw() const {
        std::fprintf(stderr, "\rpairspec fit: %s", state().c_str());
        std::fflush(stderr);
    }
    void log_line() const {
        std::string line = state();
        while (!line.empty() && line.back() == ' ') line.pop_back();
        std::fprintf(stderr, "pairspec fit: %s\n", line.c_str());
        std::fflush(stderr);
    }
    const fit::FitProgress &progress_;
    const bool tty_;
    std::atomic<bool> finished_{false};
    std::thread thread_;
};

int bad_key(const std::string &source, const std::string &key, const char *what) {
    if (key.empty())
        std::fprintf(stderr, "pairspec: %s: %s\n", source.c_str(), what);
    else
        std::fprintf(stderr, "pairspec: %s: key \"%s\": %s\n", source.c_str(), key.c_str(), what);
    return kBadInput;
}

// field, data, fit, residual, for the plot.
std::string fit_csv(const fit::FitResult &r) {
    std::string out = "field_mT,data,fit,residual\n";
    char line[128];
    for (std::size_t k = 0; k < r.field_mT.size(); ++k) {
        std::snprintf(line, sizeof line, "%.6f,%.9g,%.9g,%.9g\n", r.field_mT[k], r.data[k], r.model[k],
                      r.data[k] - r.model[k]);
        out += line;
    }
    return out;
}

std::string plot_title(const fit::FitResult &r) { return fit_plot_title(r.keys, r.best, r.uncertainty); }

}  // namespace

namespace {

// A number to the digits its uncertainty leaves meaningful (two of the
// uncertainty), at least 3 and at most 10 significant digits.
std::string rounded(double x, double uncertainty) {
    int digits = 6;
    if (std::isfinite(uncertainty) && uncertainty > 0 && x != 0)
        digits = static_cast<int>(std::floor(std::log10(std::fabs(x))) - std::floor(std::log10(uncertainty))) + 2;
    digits = std::max(3, std::min(10, digits));
    char text[64];
    std::snprintf(text, sizeof text, "%.*g", digits, x);
    return text;
}

std::string short_number(double x) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2g", x);
    return text;
}

// One line per parameter: KEY = VALUE (+UP -DOWN) from a profile, or
// KEY = VALUE +- SIGMA, then every alternative where the parameter is
// ambiguous: ", or VALUE (delta chi-square = D)"; then the noise, the
// reduced chi-square and the residual.
std::vector<std::string> summary_lines(const fit::FitResult &r) {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < r.keys.size(); ++i) {
        const double x = r.best[i];
        std::string line = r.keys[i] + " = ";
        const double up = r.high68[i] - x, down = x - r.low68[i];
        if (r.profiled[i]) {
            line += rounded(x, std::min(up, down) > 0 ? std::min(up, down) : r.uncertainty[i]) + " (+" +
                    short_number(up) + " \u2212" + short_number(down) + ")";
        } else if (std::isfinite(r.uncertainty[i])) {
            line += rounded(x, r.uncertainty[i]) + " \u00b1 " + short_number(r.uncertainty[i]);
        } else {
            line += rounded(x, 0) + ", not determined by the data";
        }
        for (const fit::Alternative &a : r.alternatives)
            if (std::find(a.differs.begin(), a.differs.end(), r.keys[i]) != a.differs.end()) {
                char text[64];
                std::snprintf(text, sizeof text, "%.2f", a.delta_chi_square);
                line += ", or " + rounded(a.values[i], std::min(up, down) > 0 ? std::min(up, down) : r.uncertainty[i]) +
                        " (\u0394\u03c7\u00b2 = " + text + ")";
            }
        const bool bound = std::find(r.at_bound.begin(), r.at_bound.end(), r.keys[i]) != r.at_bound.end();
        if (bound) line += "  (at a bound)";
        if (r.profiled[i] && r.high95[i] >= r.high[i] && r.low95[i] <= r.low[i]) line += "  (95% interval: the whole range)";
        lines.push_back(line);
    }
    // A mixture's solved weights: the fraction of each component and its scale.
    for (std::size_t k = 0; k < r.weights.size(); ++k) {
        const fit::ComponentWeight &w = r.weights[k];
        std::string line = "components[" + std::to_string(k) + "] fraction ";
        if (w.at_zero)
            line += "0 (held at zero by the constraint)";
        else if (std::isfinite(w.fraction_uncertainty))
            line += rounded(w.fraction, w.fraction_uncertainty) + " \u00b1 " + short_number(w.fraction_uncertainty) +
                    ", scale " + rounded(w.scale, w.scale_uncertainty) + " \u00b1 " + short_number(w.scale_uncertainty);
        else
            line += rounded(w.fraction, 0) + ", not determined by the data";
        lines.push_back(line);
    }
    char text[256];
    if (r.spectra.size() > 1) {
        // Each spectrum by its own noise; the joint residual in units of it.
        for (const fit::SpectrumFit &sp : r.spectra) {
            std::snprintf(text, sizeof text, "spectrum %s (%.6g GHz): noise %.4g, rms residual %.5g (%.3g x the noise) over "
                          "%zu points, reduced chi-square %.3g%s", sp.name.c_str(), sp.mw_GHz, sp.noise, sp.rms_residual,
                          sp.rms_residual / sp.noise, sp.points, sp.reduced_chi_square, sp.lack_of_fit ? "" : " (at the noise)");
            lines.push_back(text);
        }
        std::snprintf(text, sizeof text, "joint: %zu points, chi-square %.5g, reduced chi-square %.3g%s", r.points, r.rss,
                      r.reduced_chi_square, r.lack_of_fit ? "" : " (at the noise)");
        lines.push_back(text);
        return lines;
    }
    std::snprintf(text, sizeof text, "noise %.4g (from the data), rms residual %.5g over %zu points, reduced chi-square %.3g%s",
                  r.noise, r.rms_residual, r.points, r.reduced_chi_square, r.lack_of_fit ? "" : " (at the noise)");
    lines.push_back(text);
    return lines;
}

// The profile drawn: the one asked for, else none.
const fit::Profile *drawn_profile(const fit::FitResult &r) {
    for (const fit::Profile &p : r.profiles)
        if (p.asked) return &p;
    return nullptr;
}

std::string profile_text(const fit::Profile &p) {
    std::string out = p.key + ",delta_chi_square\n";
    char line[96];
    for (std::size_t k = 0; k < p.value.size(); ++k) {
        std::snprintf(line, sizeof line, "%.9g,%.9g\n", p.value[k], p.delta_chi_square[k]);
        out += line;
    }
    return out;
}

}  // namespace

namespace {

// The curve of a spectrum beside RESULT: STEM.curve.csv for one spectrum,
// STEM.curve-NAME.csv for each of several (NAME's characters other than
// letters, digits, '.', '-' and '_' as '_'), STEM the result's name
// without ".json".
std::string curve_path(const std::string &result_path, const std::string &name, bool several) {
    std::string stem = result_path;
    if (stem.size() > 5 && stem.compare(stem.size() - 5, 5, ".json") == 0) stem.resize(stem.size() - 5);
    if (!several) return stem + ".curve.csv";
    std::string safe;
    for (char c : name) safe += std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_' ? c : '_';
    return stem + ".curve-" + safe + ".csv";
}

// A temporary file beside `near` holding `text`; removed by the caller.
std::string temporary_text(const std::string &near, const std::string &text) {
    int fd;
    const std::string path = temporary_beside(near, fd);
    const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    if (!ok) {
        std::remove(path.c_str());
        throw std::runtime_error("cannot write the plot's data beside " + near);
    }
    return path;
}

// The plot: for one spectrum data, fit and residual (and the profile asked
// for); for several one column of panels per spectrum.
void write_plots(const FitArguments &args, const fit::FitResult &result) {
    std::vector<std::string> temporary;
    try {
        if (result.spectra.size() > 1) {
            std::vector<std::string> names;
            for (const fit::SpectrumFit &s : result.spectra) {
                fit::FitResult one;
                one.field_mT = s.field_mT, one.data = s.data, one.model = s.model;
                temporary.push_back(temporary_text(args.plot_path + ".csv", fit_csv(one)));
                names.push_back(s.name);
            }
            write_spectra_plot(temporary, names, args.plot_path, plot_title(result), "signal (as measured)",
                               "; the result is in " + args.result_path);
        } else {
            temporary.push_back(temporary_text(args.plot_path + ".csv", fit_csv(result)));
            const fit::Profile *profile = drawn_profile(result);
            if (profile) temporary.push_back(temporary_text(args.plot_path + ".profile.csv", profile_text(*profile)));
            write_fit_plot(temporary[0], args.plot_path, plot_title(result), "signal (as measured)",
                           "; the result is in " + args.result_path, profile ? temporary[1] : std::string(),
                           profile ? profile->key : std::string());
        }
    } catch (...) {
        for (const std::string &t : temporary) std::remove(t.c_str());
        throw;
    }
    for (const std::string &t : temporary) std::remove(t.c_str());
}

// RESULT.json and each spectrum's curve beside it, every file atomically.
void write_outputs(const FitArguments &args, const fit::FitResult &result) {
    fit::Document doc = fit::result_document(result);
    const bool several = result.spectra.size() > 1;
    for (std::size_t k = 0; k < result.spectra.size(); ++k) {
        const std::string path = curve_path(args.result_path, result.spectra[k].name, several);
        write_file_atomically(path, fit::curve_csv(result.spectra[k]));
        // One spectrum's curve is STEM.curve.csv (RESULT.json as before).
        if (several) doc["spectra"][k]["curve_file"] = path;
    }
    write_file_atomically(args.result_path, doc.dump(2) + "\n");
    if (!args.plot_path.empty()) write_plots(args, result);
}

int report_fit_error(const FitArguments &args, const std::string &data_name, const std::exception &error) {
    const std::string &source = args.config_path;
    if (const auto *e = dynamic_cast<const ConfigError *>(&error)) return bad_key(source, e->key, e->what());
    if (const auto *e = dynamic_cast<const fit::FitError *>(&error)) {
        if (e->key == "data") {
            std::fprintf(stderr, "pairspec: %s: %s\n", data_name.c_str(), e->what());
            return kBadInput;
        }
        return bad_key(source, e->key, e->what());
    }
    return -1;
}

}  // namespace

int run_fit_command(const FitArguments &args) {
    const std::string &source = args.config_path;
    if (!args.plot_path.empty() && plot_terminal(args.plot_path).empty()) {
        std::fprintf(stderr, "pairspec: --plot: the plot must be a .png or .svg file\n");
        return kBadInput;
    }
    for (const auto &[option, path] : {std::pair<const char *, std::string>{"-o", args.result_path}, {"--plot", args.plot_path}}) {
        if (path.empty()) continue;
        const std::string problem = destination_problem(path);
        if (!problem.empty()) {
            std::fprintf(stderr, "pairspec: %s %s: %s; nothing written\n", option, path.c_str(), problem.c_str());
            return kBadInput;
        }
    }
    std::ifstream in(args.config_path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "pairspec: %s: cannot read the file\n", args.config_path.c_str());
        return kBadInput;
    }
    std::ostringstream text;
    text << in.rdbuf();
    // A "distribution" block: P(r) instead of a fit of parameters.
    if (is_distribution_document(text.str())) return run_distribution_command(args, text.str());

    fit::FitDocument doc;
    std::vector<SpectrumSource> sources;
    std::vector<MeasuredSpectrum> data;
    try {
        doc = fit::read_fit_document(text.str());
        if (args.series || !doc.series.empty()) return run_series_command(args, doc);
        sources = spectrum_sources(args, doc.spectra, "spectra");
        for (const SpectrumSource &s : sources) data.push_back(read_source(args, doc, s, sources.size() > 1));
        if (doc.spectra.empty() && sources.size() > 1)
            for (const SpectrumSource &s : sources) doc.spectra.push_back(s.entry);
    } catch (const InputRefused &e) {
        std::fprintf(stderr, "pairspec: %s\n", e.what());
        return kBadInput;
    } catch (const std::exception &e) {
        const int rc = report_fit_error(args, sources.empty() ? "data" : sources.front().path, e);
        if (rc >= 0) return rc;
        std::fprintf(stderr, "pairspec: %s: %s\n", source.c_str(), e.what());
        return kFailed;
    }
    for (std::size_t k = 0; k < data.size(); ++k)
        for (const std::string &note : data[k].notes)  // the reader's own name the file already
            if (note.rfind(sources[k].path + ": ", 0) == 0) std::fprintf(stderr, "pairspec: %s\n", note.c_str());
            else std::fprintf(stderr, "pairspec: %s: %s\n", sources[k].path.c_str(), note.c_str());

    fit::FitResult result;
    fit::FitProgress progress;
    // Each stage's best point, written where the result goes: a fit stopped
    // (or killed) leaves the best it had reached, marked partial.
    std::mutex partial_lock;
    fit::FitResult partial;
    progress.checkpoint = [&](const fit::FitResult &r) {
        std::lock_guard<std::mutex> hold(partial_lock);
        partial = r;
        try {
            write_file_atomically(args.result_path, fit::result_document(r).dump(2) + "\n");
        } catch (const std::exception &) {
            // The final result reports a folder that cannot be written.
        }
    };
    try {
        StopSignals signals;
        FitProgressLine line(progress);
        fit::FitOptions options;
        options.threads = args.threads;
        options.progress = &progress;
        options.cancel = &signals.stop();
        options.profile = args.profile_key;
        result = data.size() == 1 ? fit::fit_spectrum(doc, data[0], options) : fit::fit_spectra(doc, data, options);
    } catch (const fit::FitCancelled &) {
        const char *name = stop_signal_name();
        std::lock_guard<std::mutex> hold(partial_lock);
        char rms[64] = "none evaluated in full yet";
        if (std::isfinite(partial.rms_residual)) std::snprintf(rms, sizeof rms, "rms residual %.5g", partial.rms_residual);
        if (partial.partial)
            std::fprintf(stderr, "pairspec fit: stopped (%s) at the %s stage: the best point so far (%s) is in %s, "
                                 "marked partial\n",
                         name, partial.stage.c_str(), rms, args.result_path.c_str());
        else
            std::fprintf(stderr, "pairspec fit: stopped (%s) before any point was fitted; nothing written\n", name);
        return stop_exit_status();
    } catch (const std::exception &e) {
        const int rc = report_fit_error(args, sources.front().path, e);
        if (rc >= 0) return rc;
        std::fprintf(stderr, "pairspec: %s: the fit failed: %s; %s\n", source.c_str(), e.what(),
                     partial.partial ? ("the best point before the failure is in " + args.result_path + ", marked partial").c_str()
                                     : "nothing written");
        return kFailed;
    }
    for (const std::string &note : result.notes) std::fprintf(stderr, "pairspec: note: %s\n", note.c_str());
    // The reader's remarks (a reversed sweep, ...) go into the result too.
    for (std::size_t k = data.size(); k-- > 0;) {
        std::vector<std::string> notes = data[k].notes;
        if (data.size() > 1)
            for (std::string &n : notes) n = "spectrum " + result.spectra[k].name + ": " + n;
        result.notes.insert(result.notes.begin(), notes.begin(), notes.end());
    }

    try {
        write_outputs(args, result);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "pairspec: %s\n", e.what());
        return kFailed;
    }

    for (const std::string &line : summary_lines(result)) std::fprintf(stderr, "pairspec fit: %s\n", line.c_str());
    for (const std::string &w : result.warnings) std::fprintf(stderr, "pairspec fit: warning: %s\n", w.c_str());
    std::fprintf(stderr, "pairspec fit: %zu simulations (%zu of them cheap) in %.2f s on %d threads -> %s%s%s\n",
                 result.simulations, result.cheap_simulations, result.seconds, args.threads, args.result_path.c_str(), args.plot_path.empty() ? "" : ", ",
                 args.plot_path.c_str());
    return 0;
}

}  // namespace pairspec
