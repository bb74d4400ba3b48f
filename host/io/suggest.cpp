#include "suggest.h"

#include <algorithm>
#include <limits>

namespace pairspec {

namespace {

std::string lower(std::string s) {
    for (char &c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// The name before a unit suffix: "linewidth_mT" -> "linewidth".
std::string stem(const std::string &s) {
    const std::size_t u = s.rfind('_');
    return u == std::string::npos || u == 0 ? s : s.substr(0, u);
}

// Optimal string alignment distance: edits of one character and swaps of
// two neighbours.
std::size_t distance(const std::string &a, const std::string &b) {
    const std::size_t n = a.size(), m = b.size();
    std::vector<std::vector<std::size_t>> d(n + 1, std::vector<std::size_t>(m + 1));
    for (std::size_t i = 0; i <= n; ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= m; ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= n; ++i)
        for (std::size_t j = 1; j <= m; ++j) {
            const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[n][m];
}

}  // namespace

std::string closest_name(const std::string &given, const std::vector<std::string> &known) {
    if (given.empty()) return "";
    const std::string g = lower(given);
    // Exact but for case, then the same stem (a unit left off or another unit).
    for (const std::string &k : known)
        if (lower(k) == g) return k;
    for (const std::string &k : known)
        if (stem(k) != k && lower(stem(k)) == g) return k;
    for (const std::string &k : known)
        if (stem(k) != k && stem(given) != given && lower(stem(k)) == lower(stem(given))) return k;
    std::string best;
    std::size_t best_d = std::numeric_limits<std::size_t>::max();
    for (const std::string &k : known) {
        const std::size_t d = distance(g, lower(k));
        if (d < best_d) best_d = d, best = k;
    }
    const std::size_t allowed = std::max<std::size_t>(1, std::min(given.size(), best.size()) / 4);
    return best_d <= allowed ? best : "";
}

std::string did_you_mean(const std::string &given, const std::vector<std::string> &known) {
    const std::string k = closest_name(given, known);
    return k.empty() ? "" : "; did you mean \"" + k + "\"?";
}

}  // namespace pairspec
