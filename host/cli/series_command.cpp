#include "series_command.h"

#include <cctype>
#include <cstdio>
#include <mutex>
#include <unistd.h>

#include "atomic_file.h"
#include "config_json.h"
#include "fit_input.h"
#include "plot.h"
#include "series.h"
#include "stop_signals.h"

namespace pairspec {

namespace {

std::string stem_of(const std::string &result_path) {
    std::string stem = result_path;
    if (stem.size() > 5 && stem.compare(stem.size() - 5, 5, ".json") == 0) stem.resize(stem.size() - 5);
    return stem;
}

std::string safe_name(const std::string &name) {
    std::string safe;
    for (char c : name) safe += std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_' ? c : '_';
    return safe;
}

std::string fit_failure(const std::exception &error) {
    if (const auto *e = dynamic_cast<const ConfigError *>(&error))
        return e->key.empty() ? e->what() : "key \"" + e->key + "\": " + e->what();
    if (const auto *e = dynamic_cast<const fit::FitError *>(&error))
        return e->key.empty() || e->key == "data" ? e->what() : "key \"" + e->key + "\": " + e->what();
    return std::string("the fit failed: ") + error.what();
}

void write_series_outputs(const FitArguments &args, const std::vector<std::string> &keys,
                          const std::vector<fit::SeriesRow> &rows) {
    const std::string stem = stem_of(args.result_path);
    fit::Document out = fit::Document::object();
    fit::Document list = fit::Document::array();
    for (const fit::SeriesRow &row : rows) {
        fit::Document item = {{"name", row.name}, {"file", row.file}, {"ok", row.ok}};
        if (row.ok) {
            const std::string curve = stem + ".curve-" + safe_name(row.name) + ".csv";
            write_file_atomically(curve, fit::curve_csv(row.result.spectra.front()));
            item["curve_file"] = curve;
            item["result"] = fit::result_document(row.result);
        } else {
            item["error"] = row.error;
        }
        list.push_back(item);
    }
    out["series"] = list;
    out["table_file"] = stem + ".series.csv";
    write_file_atomically(stem + ".series.csv", fit::series_table(keys, rows));
    write_file_atomically(args.result_path, out.dump(2) + "\n");
    if (args.plot_path.empty()) return;
    int fd;
    const std::string values = temporary_beside(args.plot_path + ".csv", fd);
    const std::string text = fit::series_values(keys, rows);
    const bool wrote = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    try {
        if (!wrote) throw std::runtime_error("cannot write the plot's data beside " + args.plot_path);
        write_series_plot(values, keys, args.plot_path, "; the table is in " + stem + ".series.csv");
    } catch (...) {
        std::remove(values.c_str());
        throw;
    }
    std::remove(values.c_str());
}

}  // namespace

int run_series_command(const FitArguments &args, const fit::FitDocument &doc) {
    std::vector<SpectrumSource> sources;
    try {
        sources = spectrum_sources(args, doc.series, "series");
    } catch (const InputRefused &e) {
        std::fprintf(stderr, "pairspec: %s\n", e.what());
        return 2;
    }
    std::vector<std::string> keys;
    for (const fit::VaryRange &v : doc.vary) keys.push_back(v.key);
    std::vector<fit::SeriesRow> rows(sources.size());
    std::vector<MeasuredSpectrum> data(sources.size());
    bool refused = false, failed = false;
    for (std::size_t k = 0; k < sources.size(); ++k) {
        rows[k].name = sources[k].entry.name;
        rows[k].file = sources[k].path;
        try {
            data[k] = read_source(args, doc, sources[k], true);
            rows[k].ok = true;
        } catch (const InputRefused &e) {
            rows[k].error = e.what();
        } catch (const std::exception &e) {
            rows[k].error = fit_failure(e);
        }
        if (!rows[k].ok) {
            refused = true;
            std::fprintf(stderr, "pairspec: %s (the series' other spectra are fitted)\n", rows[k].error.c_str());
        }
    }
    std::mutex lock;
    std::size_t finished = 0;
    bool stopped = false;
    {
    // Ctrl-C or SIGTERM: the fits running stop before their next
    // simulation, those not started are not; the table holds the finished.
    StopSignals signals;
    fit::run_series(sources.size(), args.threads, [&](std::size_t k, int threads) {
        if (!rows[k].ok) return;
        fit::FitOptions options;
        options.threads = threads;
        options.profile = args.profile_key;
        options.cancel = &signals.stop();
        try {
            if (signals.stop().load()) throw fit::FitCancelled();
            rows[k].result = fit::fit_spectrum(with_settings(doc, sources[k].entry), data[k], options);
        } catch (const fit::FitCancelled &) {
            rows[k].ok = false;
            rows[k].error = std::string("stopped (") + stop_signal_name() + ") before the fit finished";
            std::lock_guard<std::mutex> hold(lock);
            stopped = true;
            return;
        } catch (const std::exception &e) {
            rows[k].ok = false;
            rows[k].error = fit_failure(e);
        }
        std::lock_guard<std::mutex> hold(lock);
        ++finished;
        if (rows[k].ok)
            std::fprintf(stderr, "pairspec fit: series %zu/%zu %s: rms residual %.5g (%.3g x the noise)%s\n", finished,
                         sources.size(), sources[k].path.c_str(), rows[k].result.rms_residual,
                         rows[k].result.rms_residual / rows[k].result.noise,
                         rows[k].result.lack_of_fit ? ", above the noise" : "");
        else
            std::fprintf(stderr, "pairspec fit: series %zu/%zu %s: %s\n", finished, sources.size(),
                         sources[k].path.c_str(), rows[k].error.c_str());
    });
    }
    for (const fit::SeriesRow &row : rows) failed = failed || (!row.ok && !row.error.empty());
    try {
        write_series_outputs(args, keys, rows);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "pairspec: %s\n", e.what());
        return 1;
    }
    std::fprintf(stderr, "pairspec fit: series of %zu spectra on %d threads -> %s, %s.series.csv%s%s\n", sources.size(),
                 args.threads, args.result_path.c_str(), stem_of(args.result_path).c_str(),
                 args.plot_path.empty() ? "" : ", ", args.plot_path.c_str());
    if (stopped) {
        std::fprintf(stderr, "pairspec fit: series stopped (%s): the fits finished before are in the table\n",
                     stop_signal_name());
        return stop_exit_status();
    }
    return refused ? 2 : failed ? 1 : 0;
}

}  // namespace pairspec
