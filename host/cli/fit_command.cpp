#include "fit_command.h"

#include <algorithm>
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
#include "measured_spectrum.h"
#include "plot.h"

namespace pairspec {

namespace {

constexpr int kBadInput = 2;
constexpr int kFailed = 1;

// One line on standard error, redrawn while the fit runs, when standard
// error is a terminal: the stage, the simulations so far, the best residual.
class FitProgressLine {
public:
    explicit FitProgressLine(const fit::FitProgress &progress) : progress_(progress) {
        if (!isatty(STDERR_FILENO)) return;
        thread_ = std::thread([this] {
            while (!finished_.load()) {
                draw();
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            draw();
            std::fputc('\n', stderr);
        });
    }
    ~FitProgressLine() {
        finished_ = true;
        if (thread_.joinable()) thread_.join();
    }
    FitProgressLine(const FitProgressLine &) = delete;
    FitProgressLine &operator=(const FitProgressLine &) = delete;

private:
    void draw() const {
        static const char *const names[] = {"setting up", "global search", "refining", "uncertainties", "done"};
        const int stage = std::min(4, std::max(0, progress_.stage.load()));
        const double rms = progress_.best_rms.load();
        char best[32] = "-";  // none yet
        if (std::isfinite(rms)) std::snprintf(best, sizeof best, "%.5g", rms);
        std::fprintf(stderr, "\rpairspec fit: %-14s %6zu simulations, best rms residual %-12s", names[stage],
                     progress_.simulations.load(), best);
        std::fflush(stderr);
    }
    const fit::FitProgress &progress_;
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
    MeasuredSpectrum data;
    try {
        doc = fit::read_fit_document(text.str());
        ReadOptions read;
        if (!args.field_unit.empty()) read.field_unit = field_unit_named(args.field_unit);
        else read.field_unit = doc.field_unit;
        if (!args.columns.empty()) {
            int f = 0, i = 0;
            char end = 0;
            if (std::sscanf(args.columns.c_str(), "%d,%d%c", &f, &i, &end) != 2 || f < 1 || i < 1 || f == i) {
                std::fprintf(stderr, "pairspec: --columns %s: give two different column numbers F,I counted from 1, "
                                     "e.g. --columns 2,3\n", args.columns.c_str());
                return kBadInput;
            }
            read.columns = std::pair{f, i};
        }
        if (args.slice >= 0) read.slice = static_cast<std::size_t>(args.slice);
        data = read_measured_spectrum(args.data_path, read);
        fit::check_data_against(doc, data, args.threads);
    } catch (const ConfigError &e) {
        return bad_key(source, e.key, e.what());
    } catch (const fit::FitError &e) {
        if (e.key == "data") {
            std::fprintf(stderr, "pairspec: %s: %s\n", args.data_path.c_str(), e.what());
            return kBadInput;
        }
        return bad_key(source, e.key, e.what());
    } catch (const DataError &e) {
        std::fprintf(stderr, "pairspec: %s\n", e.what());
        return kBadInput;
    }
    for (const std::string &note : data.notes)  // the reader's own name the file already
        if (note.rfind(args.data_path + ": ", 0) == 0) std::fprintf(stderr, "pairspec: %s\n", note.c_str());
        else std::fprintf(stderr, "pairspec: %s: %s\n", args.data_path.c_str(), note.c_str());

    fit::FitResult result;
    fit::FitProgress progress;
    try {
        FitProgressLine line(progress);
        fit::FitOptions options;
        options.threads = args.threads;
        options.progress = &progress;
        options.profile = args.profile_key;
        result = fit::fit_spectrum(doc, data, options);
    } catch (const ConfigError &e) {
        return bad_key(source, e.key, e.what());
    } catch (const fit::FitError &e) {
        if (e.key == "data") {
            std::fprintf(stderr, "pairspec: %s: %s\n", args.data_path.c_str(), e.what());
            return kBadInput;
        }
        return bad_key(source, e.key, e.what());
    } catch (const std::exception &e) {
        std::fprintf(stderr, "pairspec: %s: the fit failed: %s; nothing written\n", source.c_str(), e.what());
        return kFailed;
    }
    for (const std::string &note : result.notes) std::fprintf(stderr, "pairspec: note: %s\n", note.c_str());
    // The reader's remarks (a reversed sweep, ...) go into the result too.
    result.notes.insert(result.notes.begin(), data.notes.begin(), data.notes.end());

    try {
        write_file_atomically(args.result_path, fit::result_document(result).dump(2) + "\n");
        if (!args.plot_path.empty()) {
            int fd;
            const std::string csv = temporary_beside(args.plot_path + ".csv", fd);
            const std::string body = fit_csv(result);
            const bool wrote = write(fd, body.data(), body.size()) == static_cast<ssize_t>(body.size());
            close(fd);
            try {
                if (!wrote) throw std::runtime_error("cannot write the plot's data beside " + args.plot_path);
                const fit::Profile *profile = drawn_profile(result);
                std::string profile_csv;
                if (profile) {
                    int pfd;
                    profile_csv = temporary_beside(args.plot_path + ".profile.csv", pfd);
                    const std::string text = profile_text(*profile);
                    const bool ok = write(pfd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
                    close(pfd);
                    if (!ok) {
                        std::remove(profile_csv.c_str());
                        throw std::runtime_error("cannot write the plot's data beside " + args.plot_path);
                    }
                }
                try {
                    write_fit_plot(csv, args.plot_path, plot_title(result), "signal (as measured)",
                                   "; the result is in " + args.result_path, profile_csv,
                                   profile ? profile->key : std::string());
                } catch (...) {
                    if (!profile_csv.empty()) std::remove(profile_csv.c_str());
                    throw;
                }
                if (!profile_csv.empty()) std::remove(profile_csv.c_str());
            } catch (...) {
                std::remove(csv.c_str());
                throw;
            }
            std::remove(csv.c_str());
        }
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
