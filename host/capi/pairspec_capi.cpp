#include "pairspec_capi.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "config_json.h"
#include "data_check.h"
#include "distribution/distribution.h"
#include "kernel_cache.h"
#include "powder/field_range.h"
#include "fit.h"
#include "measured_spectrum.h"
#include "sample/simulate.h"

#define PAIRSPEC_CAPI_EXPORT extern "C" __attribute__((visibility("default")))

struct pairspec_capi_job {
    std::atomic<bool> cancel{false};
    std::atomic<bool> fitting{false}, finished{false};
    pairspec::fit::FitProgress fit;
    pairspec::Progress simulation;
    std::atomic<bool> distributing{false};
    pairspec::fit::DistributionProgress distribution;
};

namespace {

using nlohmann::json;

char *copy_out(const std::string &s) {
    char *p = static_cast<char *>(std::malloc(s.size() + 1));
    if (p) std::memcpy(p, s.c_str(), s.size() + 1);
    return p;
}

// A message is one line: control characters that came with the input (a
// key with an escaped newline, say) are written as escapes.
std::string one_line(const std::string &text) {
    std::string out;
    for (const char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '\t') out += "\\t";
        else if (c < 0x20 || c == 0x7f) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        } else out += ch;
    }
    return out;
}

int finish(int status, const std::string &text, char **result, char **error) {
    if (result) *result = nullptr;
    if (error) *error = nullptr;
    char **target = status == PAIRSPEC_CAPI_OK ? result : error;
    if (target) *target = copy_out(status == PAIRSPEC_CAPI_OK ? text : one_line(text));
    return status;
}

std::string keyed(const std::string &key, const char *what) {
    return key.empty() ? std::string(what) : "key \"" + key + "\": " + what;
}

// A call stopped through its job, with what was stopped.
struct Stopped : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Runs `body`, turning every exception into a status and a message.
template <class Body>
int guarded(char **result, char **error, Body body) {
    try {
        return finish(PAIRSPEC_CAPI_OK, body(), result, error);
    } catch (const Stopped &e) {
        return finish(PAIRSPEC_CAPI_CANCELLED, e.what(), result, error);
    } catch (const pairspec::fit::FitCancelled &e) {
        return finish(PAIRSPEC_CAPI_CANCELLED, e.what(), result, error);
    } catch (const pairspec::Cancelled &) {
        return finish(PAIRSPEC_CAPI_CANCELLED, "the simulation was cancelled", result, error);
    } catch (const pairspec::ConfigError &e) {
        return finish(PAIRSPEC_CAPI_BAD_INPUT, keyed(e.key, e.what()), result, error);
    } catch (const pairspec::fit::FitError &e) {
        return finish(PAIRSPEC_CAPI_BAD_INPUT, keyed(e.key, e.what()), result, error);
    } catch (const pairspec::DataError &e) {
        return finish(PAIRSPEC_CAPI_BAD_INPUT, e.what(), result, error);
    } catch (const std::bad_alloc &) {
        return finish(PAIRSPEC_CAPI_FAILED, "out of memory", result, error);
    } catch (const std::exception &e) {
        return finish(PAIRSPEC_CAPI_FAILED, e.what(), result, error);
    } catch (...) {
        return finish(PAIRSPEC_CAPI_FAILED, "unknown failure", result, error);
    }
}

int thread_count(int threads) { return threads < 1 ? 1 : threads > 1024 ? 1024 : threads; }

// The data of a fit: a file, or arrays read through the text reader (so
// that they meet the same checks: finite, at least 2 points, a strictly
// ordered axis, a falling one reversed).
pairspec::MeasuredSpectrum data_from(const std::string &data_json, std::optional<pairspec::FieldUnit> unit) {
    json d;
    try {
        d = json::parse(data_json);
    } catch (const json::exception &e) {
        throw pairspec::DataError("data", std::string("not valid JSON: ") + e.what());
    }
    if (d.is_object() && d.contains("file") && d["file"].is_string()) {
        pairspec::ReadOptions read;
        read.field_unit = unit;
        if (d.contains("field_unit")) {
            const json &u = d["field_unit"];
            if (!u.is_string() || !pairspec::field_unit_named(u.get<std::string>()))
                throw pairspec::DataError("data", "field_unit must be \"G\", \"mT\" or \"T\"");
            read.field_unit = pairspec::field_unit_named(u.get<std::string>());
        }
        if (d.contains("columns")) {
            const json &c = d["columns"];
            if (!c.is_array() || c.size() != 2 || !c[0].is_number_integer() || !c[1].is_number_integer() ||
                c[0].get<long long>() < 1 || c[1].get<long long>() < 1 || c[0] == c[1] || c[0].get<long long>() > 1000000 ||
                c[1].get<long long>() > 1000000)
                throw pairspec::DataError("data", "columns must be two different column numbers [F, I], counted from 1");
            read.columns = std::pair{c[0].get<int>(), c[1].get<int>()};
        }
        if (d.contains("slice")) {
            const json &n = d["slice"];
            if (!n.is_number_integer() || n.get<long long>() < 0)
                throw pairspec::DataError("data", "slice must be a whole number from 0");
            read.slice = n.get<std::size_t>();
        }
        return pairspec::read_measured_spectrum(d["file"].get<std::string>(), read);
    }
    if (!d.is_object() || !d.contains("field_mT") || !d.contains("intensity") || !d["field_mT"].is_array() ||
        !d["intensity"].is_array())
        throw pairspec::DataError("data", "give {\"file\": PATH} or {\"field_mT\": [...], \"intensity\": [...]}");
    const json &f = d["field_mT"], &y = d["intensity"];
    if (f.size() != y.size()) throw pairspec::DataError("data", "field_mT and intensity differ in length");
    std::string text;
    char line[80];
    for (std::size_t k = 0; k < f.size(); ++k) {
        if (!f[k].is_number() || !y[k].is_number()) throw pairspec::DataError("data", "point " + std::to_string(k) + " is not a pair of numbers");
        std::snprintf(line, sizeof line, "%.17g,%.17g\n", f[k].get<double>(), y[k].get<double>());
        text += line;
    }
    pairspec::MeasuredSpectrum m = pairspec::parse_text_spectrum(text, "data", pairspec::FieldUnit::mT);
    m.format = "arrays";
    return m;
}

}  // namespace

namespace {

std::string simulate_text(const char *config_json, int threads, pairspec_capi_job *job, bool normalise = true) {
    if (!config_json) throw pairspec::ConfigError("", "no configuration given");
    std::vector<std::string> notes;
    pairspec::Config config = pairspec::parse_config(config_json, notes);
    pairspec::complete_field_range(config);
    pairspec::Spectrum s = pairspec::simulate(config, {thread_count(threads), job ? &job->simulation : nullptr});
    if (job && job->cancel.load()) throw pairspec::fit::FitCancelled();
    double peak = 0;
    for (double v : s.intensity) {
        if (!std::isfinite(v)) throw std::runtime_error("the spectrum holds non-finite values");
        peak = std::max(peak, std::fabs(v));
    }
    if (peak == 0) throw std::runtime_error("the spectrum is zero everywhere in the field range");
    if (normalise)
        for (double &v : s.intensity) v /= peak;
    json out = {{"field_mT", s.field_mT},
                {"intensity", s.intensity},
                {"orientations", s.diagnostics.orientations},
                {"transitions", s.diagnostics.transitions},
                {"notes", notes}};
    if (!normalise) out["peak"] = peak;  // the largest magnitude, which the normalised spectrum is divided by
    return out.dump();
}

// The spectra of a fit of several: data_json a list, one data object per
// spectrum (in the order of the fit block's "spectra" where it lists them),
// or null / [] to read the files the block lists.
std::vector<pairspec::MeasuredSpectrum> several_from(const json &list, pairspec::fit::FitDocument &doc) {
    std::vector<json> items(list.begin(), list.end());
    if (items.empty())
        for (const pairspec::fit::SpectrumEntry &e : doc.spectra) {
            json item = {{"file", e.file}};
            if (e.field_unit) item["field_unit"] = pairspec::field_unit_name(*e.field_unit);
            if (e.columns) item["columns"] = {e.columns->first, e.columns->second};
            if (e.slice) item["slice"] = *e.slice;
            items.push_back(item);
        }
    if (items.empty()) throw pairspec::DataError("data", "give one data object per spectrum, or list \"spectra\" in the fit block");
    if (!doc.spectra.empty() && doc.spectra.size() != items.size())
        throw pairspec::DataError("data", std::to_string(items.size()) + " data objects for the " +
                                              std::to_string(doc.spectra.size()) + " spectra of the fit block");
    if (doc.spectra.empty() && items.size() > 1)
        for (std::size_t k = 0; k < items.size(); ++k) {
            pairspec::fit::SpectrumEntry e;
            e.name = std::to_string(k + 1);
            doc.spectra.push_back(e);
        }
    std::vector<pairspec::MeasuredSpectrum> out;
    for (std::size_t k = 0; k < items.size(); ++k) {
        const std::string who = items.size() > 1 ? "spectrum " + doc.spectra[k].name + ": " : "";
        pairspec::fit::FitDocument one = doc;
        if (k < doc.spectra.size())
            for (const auto &item : doc.spectra[k].settings.items()) one.config[item.key()] = item.value();
        try {
            out.push_back(data_from(items[k].dump(), doc.field_unit));
            pairspec::fit::check_data_against(one, out.back(), 1);
        } catch (const pairspec::DataError &e) {
            throw pairspec::DataError(e.file, who + e.fault);
        } catch (const pairspec::fit::FitError &e) {
            if (e.key != "data") throw;
            throw pairspec::fit::FitError("data", who + e.what());
        }
    }
    return out;
}

std::string fit_text(const char *config_json, const char *data_json, int threads, pairspec_capi_job *job) {
    if (!config_json) throw pairspec::ConfigError("", "no configuration given");
    pairspec::fit::FitDocument doc = pairspec::fit::read_fit_document(config_json);
    json request;
    try {
        request = json::parse(data_json ? data_json : "null");
    } catch (const json::exception &) {
        request = json::object();  // data_from names the fault
    }
    if (request.is_array() || (request.is_null() && !doc.spectra.empty())) {
        std::vector<pairspec::MeasuredSpectrum> data = several_from(request.is_array() ? request : json::array(), doc);
        if (job) job->fitting = true;
        pairspec::fit::FitOptions options{thread_count(threads), job ? &job->fit : nullptr};
        options.cancel = job ? &job->cancel : nullptr;
        pairspec::fit::FitResult r = pairspec::fit::fit_spectra(doc, data, options);
        for (std::size_t k = data.size(); k-- > 0;)
            for (auto n = data[k].notes.rbegin(); n != data[k].notes.rend(); ++n)
                r.notes.insert(r.notes.begin(), (data.size() > 1 ? "spectrum " + r.spectra[k].name + ": " : "") + *n);
        return pairspec::fit::result_document(r, true).dump();
    }
    if (!data_json) throw pairspec::DataError("data", "no data given");
    pairspec::MeasuredSpectrum data = data_from(data_json, doc.field_unit);
    pairspec::fit::check_data_against(doc, data, thread_count(threads));
    if (job) job->fitting = true;
    pairspec::fit::FitOptions options{thread_count(threads), job ? &job->fit : nullptr};
    options.cancel = job ? &job->cancel : nullptr;
    pairspec::fit::FitResult r = pairspec::fit::fit_spectrum(doc, data, options);
    // The reader's remarks (a reversed sweep, ...) join the fit's own.
    r.notes.insert(r.notes.begin(), data.notes.begin(), data.notes.end());
    return pairspec::fit::result_document(r, true).dump();
}

// A distance distribution: the kernel kept in the block's "cache" folder
// when it names one (a C caller has no result file to keep it beside).
std::string distribution_text(const char *config_json, const char *data_json, int threads, pairspec_capi_job *job) {
    if (!config_json) throw pairspec::ConfigError("", "no configuration given");
    if (!data_json) throw pairspec::DataError("data", "no data given");
    const pairspec::fit::DistributionDocument doc = pairspec::fit::read_distribution_document(config_json);
    pairspec::MeasuredSpectrum data = data_from(data_json, doc.field_unit);
    pairspec::fit::KernelStore store;
    if (doc.use_cache && !doc.cache_dir.empty()) {
        const std::string folder = doc.cache_dir;
        store.load = [folder](const std::string &key) -> std::optional<pairspec::fit::DistanceKernel> {
            const std::optional<pairspec::CachedKernel> c = pairspec::read_cached_kernel(folder, key);
            if (!c) return std::nullopt;
            pairspec::fit::DistanceKernel k;
            k.key = c->key;
            k.r = c->r;
            k.columns = Eigen::Map<const Eigen::MatrixXd>(c->columns.data(), static_cast<Eigen::Index>(c->rows),
                                                          static_cast<Eigen::Index>(c->r.size()));
            if (!c->monomer.empty()) k.monomer = Eigen::Map<const Eigen::VectorXd>(c->monomer.data(), static_cast<Eigen::Index>(c->rows));
            return k;
        };
        store.store = [folder](const pairspec::fit::DistanceKernel &k) {
            pairspec::CachedKernel c{k.key, static_cast<std::size_t>(k.columns.rows()), k.r,
                                     std::vector<double>(k.columns.data(), k.columns.data() + k.columns.size()),
                                     std::vector<double>(k.monomer.data(), k.monomer.data() + k.monomer.size())};
            return pairspec::write_cached_kernel(folder, c);
        };
    }
    pairspec::fit::DistributionOptions options;
    options.threads = thread_count(threads);
    if (job) {
        options.progress = &job->distribution;
        job->distributing = true;
    }
    pairspec::fit::DistributionResult r;
    try {
        r = pairspec::fit::distribution_of(doc, data, options, store);
    } catch (const pairspec::Cancelled &) {
        throw Stopped("the distance distribution was cancelled");
    }
    r.notes.insert(r.notes.begin(), data.notes.begin(), data.notes.end());
    return pairspec::fit::distribution_result_document(r).dump();
}

}  // namespace

PAIRSPEC_CAPI_EXPORT int pairspec_capi_distribution(const char *config_json, const char *data_json, int threads,
                                                    char **result, char **error) {
    return guarded(result, error, [&] { return distribution_text(config_json, data_json, threads, nullptr); });
}

PAIRSPEC_CAPI_EXPORT int pairspec_capi_distribution_job(const char *config_json, const char *data_json, int threads,
                                                        pairspec_capi_job *job, char **result, char **error) {
    const int status = guarded(result, error, [&] { return distribution_text(config_json, data_json, threads, job); });
    if (job) job->finished = true;
    return status;
}

PAIRSPEC_CAPI_EXPORT int pairspec_capi_simulate(const char *config_json, int threads, char **result, char **error) {
    return guarded(result, error, [&] { return simulate_text(config_json, threads, nullptr); });
}

PAIRSPEC_CAPI_EXPORT int pairspec_capi_fit(const char *config_json, const char *data_json, int threads, char **result,
                                           char **error) {
    return guarded(result, error, [&] { return fit_text(config_json, data_json, threads, nullptr); });
}

PAIRSPEC_CAPI_EXPORT pairspec_capi_job *pairspec_capi_job_new(void) { return new (std::nothrow) pairspec_capi_job; }

PAIRSPEC_CAPI_EXPORT void pairspec_capi_job_free(pairspec_capi_job *job) { delete job; }

PAIRSPEC_CAPI_EXPORT void pairspec_capi_job_cancel(pairspec_capi_job *job) {
    if (!job) return;
    job->cancel = true;
    job->simulation.cancel = true;  // the simulation's threads stop at their next direction
    job->distribution.run.cancel = true;
}

PAIRSPEC_CAPI_EXPORT void pairspec_capi_job_progress(const pairspec_capi_job *job, int *stage, double *done,
                                                     double *total, double *best_rms) {
    int st = 0;
    double dn = 0, tt = 0, rms = std::nan("");
    if (job) {
        if (job->distributing.load()) {
            using Stage = pairspec::fit::DistributionProgress;
            const pairspec::fit::DistributionProgress &d = job->distribution;
            st = d.stage.load();
            if (st == Stage::kernel) {
                dn = static_cast<double>(d.spectra.load());
                tt = static_cast<double>(d.spectra_total.load());
            } else if (st == Stage::outer_loop) {
                dn = static_cast<double>(d.outer_steps.load());
            } else if (st == Stage::inversion || st == Stage::done) {
                dn = static_cast<double>(d.resamples.load());
                tt = static_cast<double>(d.resamples_total.load());
            }
        } else if (job->fitting.load()) {
            st = job->fit.stage.load();
            dn = static_cast<double>(job->fit.simulations.load());
            const double b = job->fit.best_rms.load();
            if (std::isfinite(b)) rms = b;
        } else {
            dn = static_cast<double>(job->simulation.done.load());
            tt = static_cast<double>(job->simulation.total.load());
        }
        if (job->finished.load()) st = 4;
    }
    if (stage) *stage = st;
    if (done) *done = dn;
    if (total) *total = tt;
    if (best_rms) *best_rms = rms;
}

PAIRSPEC_CAPI_EXPORT int pairspec_capi_simulate_job(const char *config_json, int threads, pairspec_capi_job *job,
                                                    char **result, char **error) {
    const int status = guarded(result, error, [&] { return simulate_text(config_json, threads, job); });
    if (job) job->finished = true;
    return status;
}

PAIRSPEC_CAPI_EXPORT int pairspec_capi_simulate_unnormalised_job(const char *config_json, int threads,
                                                                 pairspec_capi_job *job, char **result, char **error) {
    const int status = guarded(result, error, [&] { return simulate_text(config_json, threads, job, false); });
    if (job) job->finished = true;
    return status;
}

PAIRSPEC_CAPI_EXPORT int pairspec_capi_fit_job(const char *config_json, const char *data_json, int threads,
                                               pairspec_capi_job *job, char **result, char **error) {
    const int status = guarded(result, error, [&] { return fit_text(config_json, data_json, threads, job); });
    if (job) job->finished = true;
    return status;
}

PAIRSPEC_CAPI_EXPORT void pairspec_capi_free(char *text) { std::free(text); }
