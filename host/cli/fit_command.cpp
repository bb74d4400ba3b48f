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

#include "atomic_file.h"
#include "config_json.h"
#include "data_check.h"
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

    fit::FitDocument doc;
    MeasuredSpectrum data;
    try {
        doc = fit::read_fit_document(text.str());
        ReadOptions read;
        if (!args.field_unit.empty()) read.field_unit = args.field_unit == "G" ? FieldUnit::G : FieldUnit::mT;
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
        result = fit::fit_spectrum(doc, data, {args.threads, &progress});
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
                write_fit_plot(csv, args.plot_path, plot_title(result), "signal (as measured)",
                               "; the result is in " + args.result_path);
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

    for (std::size_t i = 0; i < result.keys.size(); ++i) {
        const bool bound = std::find(result.at_bound.begin(), result.at_bound.end(), result.keys[i]) != result.at_bound.end();
        if (std::isfinite(result.uncertainty[i]))
            std::fprintf(stderr, "pairspec fit: %s = %.8g +- %.3g%s\n", result.keys[i].c_str(), result.best[i],
                         result.uncertainty[i], bound ? "  (at a bound)" : "");
        else
            std::fprintf(stderr, "pairspec fit: %s = %.8g, not determined by the data%s\n", result.keys[i].c_str(),
                         result.best[i], bound ? "  (at a bound)" : "");
    }
    std::fprintf(stderr, "pairspec fit: rms residual %.5g over %zu points, %zu simulations in %.2f s on %d threads -> %s%s%s\n",
                 result.rms_residual, result.points, result.simulations, result.seconds, args.threads,
                 args.result_path.c_str(), args.plot_path.empty() ? "" : ", ", args.plot_path.c_str());
    return 0;
}

}  // namespace pairspec
