#include "labels.h"

#include <map>
#include <string>

#include "parameters.h"

namespace pairspec::fit {

namespace {

// The component a key edits and the rest of its path ("/linewidth_mT"), or
// -1 for a key outside the components.  A key varied for one spectrum of
// several (KEY@NAME, spectrum_set.h) keeps "@NAME" in `spectrum`: it is
// exchanged only with the other component's key of the same spectrum.
int component_of(const std::string &text, std::string &rest, std::string &spectrum) {
    const std::size_t at = text.find('@');
    spectrum = at == std::string::npos ? std::string() : text.substr(at);
    ParameterKey k;
    try {
        k = parse_key(text.substr(0, at));
    } catch (...) {
        return -1;
    }
    if (k.kind != ParameterKey::Kind::config || k.path.size() < 3 || k.path[0] != "components") return -1;
    rest.clear();
    for (std::size_t d = 2; d < k.path.size(); ++d) rest += "/" + k.path[d];
    return std::stoi(k.path[1]);
}

}  // namespace

std::vector<double> keep_component_labels(const FitDocument &doc, const std::vector<double> &u,
                                          const std::vector<double> &start_u) {
    const Document &config = doc.config;
    if (!config.contains("components") || !config["components"].is_array() || !doc.tie.is_null()) return u;
    const Document &components = config["components"];
    const std::size_t count = components.size();
    // Per component: its varied keys by the rest of their path.
    std::vector<std::map<std::string, std::size_t>> varied(count);
    for (std::size_t i = 0; i < doc.vary.size(); ++i) {
        std::string rest, spectrum;
        const int c = component_of(doc.vary[i].key, rest, spectrum);
        if (c >= 0 && static_cast<std::size_t>(c) < count) varied[static_cast<std::size_t>(c)][rest + spectrum] = i;
    }
    auto exchangeable = [&](std::size_t a, std::size_t b) {
        if (varied[a].empty() || varied[a].size() != varied[b].size()) return false;
        for (const auto &[rest, i] : varied[a]) {
            const auto other = varied[b].find(rest);
            if (other == varied[b].end() || rest.substr(0, rest.find('@')) == "/weight") return false;
            const VaryRange &x = doc.vary[i], &y = doc.vary[other->second];
            if (x.low != y.low || x.high != y.high) return false;
        }
        // Alike apart from what is varied (and the weight, solved or varied apart).
        Document ca = components[a], cb = components[b];
        for (Document *c : {&ca, &cb}) {
            if (!doc.fixed_weights) c->erase("weight");  // solved: it follows the spectrum
            for (const auto &[rest, i] : varied[a]) {
                const Document::json_pointer p(rest.substr(0, rest.find('@')));
                if (c->contains(p)) (*c)[p] = nullptr;
            }
        }
        return ca == cb;
    };
    std::vector<double> out = u;
    auto distance = [&](const std::vector<double> &v) {
        double d = 0;
        for (std::size_t i = 0; i < v.size(); ++i) d += (v[i] - start_u[i]) * (v[i] - start_u[i]);
        return d;
    };
    for (std::size_t a = 0; a < count; ++a)
        for (std::size_t b = a + 1; b < count; ++b) {
            if (!exchangeable(a, b)) continue;
            std::vector<double> swapped = out;
            for (const auto &[rest, i] : varied[a]) std::swap(swapped[i], swapped[varied[b].at(rest)]);
            if (distance(swapped) < distance(out)) out = swapped;
        }
    return out;
}

}  // namespace pairspec::fit
