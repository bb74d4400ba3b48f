#include "series.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <thread>

namespace pairspec::fit {

void run_series(std::size_t count, int threads, const std::function<void(std::size_t, int)> &job) {
    if (count == 0) return;
    const std::size_t workers = std::min<std::size_t>(count, static_cast<std::size_t>(std::max(1, threads)));
    const int each = std::max(1, threads / static_cast<int>(workers));
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t k = next++; k < count; k = next++) job(k, each);
    };
    std::vector<std::thread> pool;
    for (std::size_t w = 1; w < workers; ++w) pool.emplace_back(work);
    work();
    for (std::thread &t : pool) t.join();
}

namespace {

std::string csv_field(const std::string &s) {
    if (s.find_first_of(",\"\n\r") == std::string::npos) return s;
    std::string q = "\"";
    for (char c : s) q += c == '"' ? std::string("\"\"") : std::string(1, c);
    return q + "\"";
}

std::string number(double x) {
    if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
    if (std::isnan(x)) return "";
    char text[40];
    std::snprintf(text, sizeof text, "%.10g", x);
    return text;
}

std::size_t index_of(const FitResult &r, const std::string &key) {
    return static_cast<std::size_t>(std::find(r.keys.begin(), r.keys.end(), key) - r.keys.begin());
}

}  // namespace

std::string series_table(const std::vector<std::string> &keys, const std::vector<SeriesRow> &rows) {
    std::string out = "position,name,file,status";
    for (const std::string &k : keys) out += "," + csv_field(k) + "," + csv_field(k + "_uncertainty");
    out += ",rms_residual,noise,rms_over_noise,reduced_chi_square,lack_of_fit,warnings\n";
    for (std::size_t p = 0; p < rows.size(); ++p) {
        const SeriesRow &row = rows[p];
        out += std::to_string(p + 1) + "," + csv_field(row.name) + "," + csv_field(row.file) + "," +
               csv_field(row.ok ? std::string("ok") : "failed: " + row.error);
        const FitResult &r = row.result;
        for (const std::string &k : keys) {
            const std::size_t i = index_of(r, k);
            out += row.ok && i < r.keys.size() ? "," + number(r.best[i]) + "," + number(r.uncertainty[i]) : std::string(",,");
        }
        if (row.ok) {
            std::string warnings;
            for (const std::string &w : r.warnings) warnings += (warnings.empty() ? "" : "; ") + w;
            out += "," + number(r.rms_residual) + "," + number(r.noise) + "," + number(r.rms_residual / r.noise) + "," +
                   number(r.reduced_chi_square) + "," + (r.lack_of_fit ? "true" : "false") + "," + csv_field(warnings);
        } else {
            out += ",,,,,,";
        }
        out += "\n";
    }
    return out;
}

std::string series_values(const std::vector<std::string> &keys, const std::vector<SeriesRow> &rows) {
    std::string out = "position";
    for (const std::string &k : keys) out += "," + csv_field(k) + ",uncertainty";
    out += "\n";
    for (std::size_t p = 0; p < rows.size(); ++p) {
        if (!rows[p].ok) continue;
        out += std::to_string(p + 1);
        for (const std::string &k : keys) {
            const std::size_t i = index_of(rows[p].result, k);
            const double u = rows[p].result.uncertainty[i];
            out += "," + number(rows[p].result.best[i]) + "," + number(std::isfinite(u) ? u : 0.0);
        }
        out += "\n";
    }
    return out;
}

}  // namespace pairspec::fit
