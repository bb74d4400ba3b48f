#include "distribution_command.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>
#include <unistd.h>

#include "atomic_file.h"
#include "config_json.h"
#include "distribution/distribution.h"
#include "kernel_cache.h"
#include "measured_spectrum.h"
#include "plot.h"

namespace pairspec {

namespace {

constexpr int kBadInput = 2;
constexpr int kFailed = 1;

int bad_key(const std::string &source, const std::string &key, const char *what) {
    if (key.empty()) std::fprintf(stderr, "pairspec: %s: %s\n", source.c_str(), what);
    else std::fprintf(stderr, "pairspec: %s: key \"%s\": %s\n", source.c_str(), key.c_str(), what);
    return kBadInput;
}

std::string folder_of(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string fit_csv(const fit::DistributionResult &r) {
    std::string out = "field_mT,data,fit,residual\n";
    char line[128];
    for (std::size_t k = 0; k < r.field_mT.size(); ++k) {
        std::snprintf(line, sizeof line, "%.6f,%.9g,%.9g,%.9g\n", r.field_mT[k], r.data[k], r.model[k], r.data[k] - r.model[k]);
        out += line;
    }
    return out;
}

std::string p_csv(const fit::DistributionResult &r) {
    const fit::Inversion &inv = r.inversion;
    std::string out = "r_angstrom,P,lower,upper,unresolved\n";
    char line[160];
    for (std::size_t i = 0; i < inv.r.size(); ++i) {
        std::snprintf(line, sizeof line, "%.6f,%.9g,%.9g,%.9g,%d\n", inv.r[i], inv.P[i], inv.lower[i], inv.upper[i],
                      r.unresolved[i] ? 1 : 0);
        out += line;
    }
    return out;
}

// A temporary file beside `path` holding `text`, removed by the caller.
std::string temporary_with(const std::string &path, const std::string &text) {
    int fd;
    const std::string name = temporary_beside(path, fd);
    const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    if (!ok) {
        std::remove(name.c_str());
        throw std::runtime_error("cannot write the plot's data beside " + path);
    }
    return name;
}

// One line on standard error while the kernel is simulated, when standard
// error is a terminal: the spectra done so far.
class KernelProgressLine {
public:
    explicit KernelProgressLine(const std::atomic<std::size_t> &done) : done_(done) {
        if (!isatty(STDERR_FILENO)) return;
        thread_ = std::thread([this] {
            bool drawn = false;
            while (!finished_.load()) {
                if (done_.load() > 0) {
                    std::fprintf(stderr, "\rpairspec fit: kernel, %zu spectra done", done_.load());
                    std::fflush(stderr);
                    drawn = true;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
            if (drawn) std::fprintf(stderr, "\rpairspec fit: kernel, %zu spectra done\n", done_.load());
        });
    }
    ~KernelProgressLine() {
        finished_ = true;
        if (thread_.joinable()) thread_.join();
    }
    KernelProgressLine(const KernelProgressLine &) = delete;
    KernelProgressLine &operator=(const KernelProgressLine &) = delete;

private:
    const std::atomic<std::size_t> &done_;
    std::atomic<bool> finished_{false};
    std::thread thread_;
};

fit::KernelStore disk_store(const std::string &folder) {
    fit::KernelStore s;
    s.load = [folder](const std::string &key) -> std::optional<fit::DistanceKernel> {
        const std::optional<CachedKernel> c = read_cached_kernel(folder, key);
        if (!c) return std::nullopt;
        fit::DistanceKernel k;
        k.key = c->key;
        k.r = c->r;
        const Eigen::Index rows = static_cast<Eigen::Index>(c->rows), cols = static_cast<Eigen::Index>(c->r.size());
        k.columns = Eigen::Map<const Eigen::MatrixXd>(c->columns.data(), rows, cols);
        if (!c->monomer.empty()) k.monomer = Eigen::Map<const Eigen::VectorXd>(c->monomer.data(), rows);
        return k;
    };
    s.store = [folder](const fit::DistanceKernel &k) {
        CachedKernel c;
        c.key = k.key;
        c.rows = static_cast<std::size_t>(k.columns.rows());
        c.r = k.r;
        c.columns.assign(k.columns.data(), k.columns.data() + k.columns.size());
        c.monomer.assign(k.monomer.data(), k.monomer.data() + k.monomer.size());
        return write_cached_kernel(folder, c);
    };
    return s;
}

}  // namespace

bool is_distribution_document(const std::string &text) { return fit::has_distribution_block(text); }

std::string distribution_csv_path(const std::string &result_path) {
    const std::string tail = ".json";
    const bool json = result_path.size() > tail.size() && result_path.compare(result_path.size() - tail.size(), tail.size(), tail) == 0;
    return (json ? result_path.substr(0, result_path.size() - tail.size()) : result_path) + ".distribution.csv";
}

int run_distribution_command(const FitArguments &args, const std::string &text) {
    const std::string &source = args.config_path;
    const std::string csv_path = distribution_csv_path(args.result_path);
    if (args.series || args.data_paths.size() != 1) {
        std::fprintf(stderr, "pairspec: %s: a distribution is taken of one spectrum: give one DATA%s\n", source.c_str(),
                     args.series ? ", without --series" : "");
        return kBadInput;
    }
    const std::string &data_path = args.data_paths.front();
    if (!args.profile_key.empty()) {
        std::fprintf(stderr, "pairspec: --profile: a distribution has no profile (its parameters are the configuration's)\n");
        return kBadInput;
    }
    for (const auto &[option, path] : {std::pair<const char *, std::string>{"-o", args.result_path}, {"-o", csv_path},
                                       {"--plot", args.plot_path}}) {
        if (path.empty()) continue;
        const std::string problem = destination_problem(path);
        if (!problem.empty()) {
            std::fprintf(stderr, "pairspec: %s %s: %s; nothing written\n", option, path.c_str(), problem.c_str());
            return kBadInput;
        }
    }
    fit::DistributionDocument doc;
    MeasuredSpectrum data;
    try {
        doc = fit::read_distribution_document(text);
        ReadOptions read;
        if (!args.field_unit.empty()) read.field_unit = field_unit_named(args.field_unit);
        else read.field_unit = doc.field_unit;
        if (!args.columns.empty()) {
            int f = 0, i = 0;
            char end = 0;
            if (std::sscanf(args.columns.c_str(), "%d,%d%c", &f, &i, &end) != 2 || f < 1 || i < 1 || f == i) {
                std::fprintf(stderr, "pairspec: --columns %s: give two different column numbers F,I counted from 1\n",
                             args.columns.c_str());
                return kBadInput;
            }
            read.columns = std::pair{f, i};
        }
        if (args.slice >= 0) read.slice = static_cast<std::size_t>(args.slice);
        data = read_measured_spectrum(data_path, read);
    } catch (const ConfigError &e) {
        return bad_key(source, e.key, e.what());
    } catch (const fit::FitError &e) {
        return bad_key(source, e.key, e.what());
    } catch (const DataError &e) {
        std::fprintf(stderr, "pairspec: %s\n", e.what());
        return kBadInput;
    }
    for (const std::string &note : data.notes) std::fprintf(stderr, "pairspec: %s\n", note.c_str());

    fit::DistributionResult result;
    try {
        std::atomic<std::size_t> done{0};
        KernelProgressLine line(done);
        fit::DistributionOptions options;
        options.threads = args.threads;
        options.spectra_done = &done;
        const fit::KernelStore store =
            doc.use_cache ? disk_store(doc.cache_dir.empty() ? folder_of(args.result_path) : doc.cache_dir) : fit::KernelStore{};
        result = fit::distribution_of(doc, data, options, store);
    } catch (const ConfigError &e) {
        return bad_key(source, e.key, e.what());
    } catch (const fit::FitError &e) {
        if (e.key == "data") {
            std::fprintf(stderr, "pairspec: %s: %s\n", data_path.c_str(), e.what());
            return kBadInput;
        }
        return bad_key(source, e.key, e.what());
    } catch (const std::exception &e) {
        std::fprintf(stderr, "pairspec: %s: the distribution failed: %s; nothing written\n", source.c_str(), e.what());
        return kFailed;
    }
    for (const std::string &note : result.notes) std::fprintf(stderr, "pairspec: note: %s\n", note.c_str());
    result.notes.insert(result.notes.begin(), data.notes.begin(), data.notes.end());

    const fit::Inversion &inv = result.inversion;
    try {
        write_file_atomically(args.result_path, fit::distribution_result_document(result).dump(2) + "\n");
        write_file_atomically(csv_path, p_csv(result));
        if (!args.plot_path.empty()) {
            const std::string fit_data = temporary_with(args.plot_path + ".csv", fit_csv(result));
            std::string p_data;
            try {
                p_data = temporary_with(args.plot_path + ".p.csv", p_csv(result));
                char title[200];
                std::snprintf(title, sizeof title, "mean r = %.2f \u00b1 %.2f \u00c5,   width %.2f \u00c5,   alpha %.3g (%s)",
                              inv.mean, inv.mean_uncertainty, inv.width, inv.alpha, inv.rule.c_str());
                write_distribution_plot(fit_data, p_data, args.plot_path, title, result.resolution_limit,
                                        "; the result is in " + args.result_path);
            } catch (...) {
                std::remove(fit_data.c_str());
                if (!p_data.empty()) std::remove(p_data.c_str());
                throw;
            }
            std::remove(fit_data.c_str());
            std::remove(p_data.c_str());
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "pairspec: %s\n", e.what());
        return kFailed;
    }
    std::fprintf(stderr, "pairspec fit: mean distance %.2f angstrom (95%%: %.2f to %.2f), width %.2f (%.2f to %.2f)\n",
                 inv.mean, inv.mean_low, inv.mean_high, inv.width, inv.width_low, inv.width_high);
    for (const fit::Mode &m : inv.modes)
        std::fprintf(stderr, "pairspec fit: mode at %.2f angstrom (95%%: %.2f to %.2f)\n", m.r, m.low, m.high);
    std::fprintf(stderr, "pairspec fit: spins apart %.3f (%.3f to %.3f); resolved up to %.1f angstrom\n", inv.spins_apart,
                 inv.spins_apart_low, inv.spins_apart_high, result.resolution_limit);
    std::fprintf(stderr, "pairspec fit: alpha %.3g by %s (gcv %.3g, aic %.3g, L-curve %.3g), rms residual %.5g, "
                         "reduced chi-square %.3g\n",
                 inv.alpha, inv.rule.c_str(), inv.alpha_gcv, inv.alpha_aic, inv.alpha_lcurve, result.rms_residual,
                 result.reduced_chi_square);
    for (std::size_t i = 0; i < result.vary_values.size(); ++i)
        std::fprintf(stderr, "pairspec fit: %s %.6g (fitted around the inversion, %zu points tried)\n",
                     result.vary_keys[i].c_str(), result.vary_values[i], result.vary_tried.size());
    for (const std::string &w : result.warnings) std::fprintf(stderr, "pairspec fit: warning: %s\n", w.c_str());
    std::fprintf(stderr, "pairspec fit: kernel of %zu distances %s in %.2f s on %d threads -> %s, %s%s%s\n", inv.r.size(),
                 result.kernel_from_store ? "from the cache" : ("(" + std::to_string(result.kernel_spectra) + " spectra)").c_str(),
                 result.seconds, args.threads, args.result_path.c_str(), csv_path.c_str(),
                 args.plot_path.empty() ? "" : ", ", args.plot_path.c_str());
    return 0;
}

}  // namespace pairspec
