// pairspec: powder cw-EPR spectrum of a coupled pair of spin-1/2 centres.
//
//   pairspec [CONFIG.json] [-o FILE.csv] [--plot FILE.png|FILE.svg] [--threads N]
//
// Without CONFIG: two g = 2.0034 radicals 15 angstrom apart at 9.5 GHz.
#include <CLI/CLI.hpp>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "config.h"
#include "output.h"
#include "simulate.h"

namespace {

// Exit status for a refused command line, configuration or plot name; failures while writing the
// results return 1 instead.
constexpr int kBadInput = 2;

// Returns the exit status as well as printing, so that main can leave with one statement. An error
// with an empty key is shown without the key part.
int fail_input(const std::string &source, const pairspec::ConfigError &e) {
    if (e.key.empty())
        std::fprintf(stderr, "pairspec: %s: %s\n", source.c_str(), e.what());
    else
        std::fprintf(stderr, "pairspec: %s: key \"%s\": %s\n", source.c_str(), e.key.c_str(), e.what());
    return kBadInput;
}

// Redraws one terminal line in place: the carriage return goes back to column 0 and no newline
// follows. The precision in %.*s cuts the bar out of the literal, which must hold at least `width`
// characters. With 30 of 120 done, filled is 10, followed by 30 blanks and 25%. A total of 0 shows
// a full bar instead of dividing by zero.
void draw_progress(int done, int total) {
    const int width = 40, filled = total ? width * done / total : width;
    std::fprintf(stderr, "\r[%.*s%*s] %3d%%  %d/%d orientations", filled,
                 "########################################", width - filled, "",
                 total ? 100 * done / total : 100, done, total);
    std::fflush(stderr);
}

}  // namespace

int main(int argc, char **argv) {
    CLI::App app{"pairspec: powder cw-EPR spectrum of a coupled pair of spin-1/2 centres"};
    std::string config_path, csv_path = "spectrum.csv", plot_path;
    // hardware_concurrency may return 0 when the count is unknown, hence the lower bound of 1.
    int threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    app.add_option("CONFIG", config_path, "JSON description of the pair and the experiment "
                                          "(default: two g = 2.0034 radicals 15 angstrom apart at 9.5 GHz)");
    app.add_option("-o,--output", csv_path, "spectrum file, CSV with the header field_mT,intensity")
        ->capture_default_str();
    app.add_option("--plot", plot_path, "also draw the spectrum into FILE.png or FILE.svg (needs gnuplot)");
    app.add_option("--threads", threads, "worker threads")->check(CLI::Range(1, 1024))->capture_default_str();
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        // CLI11 reports --help through an exception too, with exit code 0; its various error codes
        // are folded into one.
        const int rc = app.exit(e);
        return rc == 0 ? 0 : kBadInput;
    }

    pairspec::Config config;
    const std::string source = config_path.empty() ? "built-in default" : config_path;
    try {
        if (config_path.empty()) {
            pairspec::finish_config(config);
        } else {
            std::ifstream in(config_path, std::ios::binary);
            if (!in) {
                std::fprintf(stderr, "pairspec: %s: cannot read the file\n", config_path.c_str());
                return kBadInput;
            }
            std::ostringstream text;
            text << in.rdbuf();
            config = pairspec::parse_config(text.str());
        }
    } catch (const pairspec::ConfigError &e) {
        return fail_input(source, e);
    }
    // The strict comparison refuses a bare ".png", which has no stem, while "a.png" passes.
    auto ends_with = [](const std::string &s, const char *tail) {
        const std::string t(tail);
        return s.size() > t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
    };
    // Tested before the simulation, so that a wrong extension does not cost a whole run.
    if (!plot_path.empty() && !ends_with(plot_path, ".png") && !ends_with(plot_path, ".svg")) {
        std::fprintf(stderr, "pairspec: --plot: the plot must be a .png or .svg file\n");
        return kBadInput;
    }

    const auto start = std::chrono::steady_clock::now();
    std::atomic<int> progress{0};
    std::atomic<bool> finished{false};
    // The grid rounds the requested count, so its real size is needed for the bar: 100 requested
    // gives 7 x 14 = 98.
    const int total = static_cast<int>(pairspec::hemisphere_grid(config.orientations).size());
    std::thread bar;
    // Without a terminal no thread starts, which keeps carriage returns out of redirected logs.
    // The lambda borrows the locals by reference, so it must be joined before they go out of
    // scope.
    if (isatty(STDERR_FILENO))
        bar = std::thread([&] {
            while (!finished.load()) {
                draw_progress(progress.load(), total);
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            // The last poll may lag behind the workers; this draw ends the bar at 100%.
            draw_progress(total, total);
            std::fputc('\n', stderr);
        });
    const pairspec::Spectrum spectrum = pairspec::simulate(config, threads, &progress);
    // Must come before the join, because the bar's loop ends only on this flag.
    finished = true;
    if (bar.joinable()) bar.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    // The CSV comes first because gnuplot reads it back by name.
    try {
        pairspec::write_csv(spectrum, csv_path);
        if (!plot_path.empty()) pairspec::write_plot(csv_path, plot_path, config);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "pairspec: %s\n", e.what());
        return 1;
    }
    std::fprintf(stderr, "pairspec: %s: %d orientations, %zu transitions, %.2f s on %d threads -> %s%s%s\n",
                 source.c_str(), spectrum.orientations, spectrum.transitions, seconds, threads, csv_path.c_str(),
                 plot_path.empty() ? "" : ", ", plot_path.c_str());
    // An empty spectrum is a warning, not an error: the file then holds zero intensities and the
    // status stays 0.
    if (spectrum.transitions == 0)
        std::fprintf(stderr, "pairspec: warning: no transition in %.3f..%.3f mT at %.4g GHz\n", config.field_min_mT,
                     config.field_max_mT, config.mw_GHz);
    return 0;
}
