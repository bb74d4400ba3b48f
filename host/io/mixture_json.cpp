#include "mixture_json.h"

#include <cmath>
#include <string>

#include "config_json.h"

namespace pairspec {

namespace {

[[noreturn]] void bad(const std::string &key, const std::string &what) { throw ConfigError(key, what); }

bool is_mixture_key(const std::string &key) {
    for (const char *k : kMixtureKeys)
        if (key == k) return true;
    return false;
}

}  // namespace

Config parse_mixture(const nlohmann::json &doc) {
    using nlohmann::json;
    const json &list = doc["components"];
    if (!list.is_array() || list.empty()) bad("components", "must be a list of at least one species {...}");
    if (doc.contains("weight")) bad("weight", "only a component takes a weight");
    static const char *pair_only[] = {"gB", "r_angstrom", "J_MHz", "r_sigma_angstrom", "r_direction", "nucleiB", "intensity"};
    std::vector<Config> components;
    double total = 0;
    for (std::size_t k = 0; k < list.size(); ++k) {
        const std::string where = "components[" + std::to_string(k) + "]";
        const json &item = list[k];
        if (!item.is_object()) bad(where, "must be an object: a species with its keys and a weight");
        for (const auto &field : item.items()) {
            if (is_mixture_key(field.key()))
                bad(where + "." + field.key(), "only the top level takes this key (the sweep, frequency and detection are the mixture's)");
            if (field.key() == "components") bad(where + ".components", "a component holds no components of its own");
        }
        double weight = 1;
        if (item.contains("weight")) {
            const json &w = item["weight"];
            if (!w.is_number() || !std::isfinite(w.get<double>()) || w.get<double>() < 0)
                bad(where + ".weight", "must be a number, 0 or more");
            weight = w.get<double>();
        }
        total += weight;
        // The species: the top level's keys, then its own.
        const bool single = item.contains("spins") && item["spins"].is_number() && item["spins"].get<double>() == 1;
        json merged = json::object();
        for (const auto &field : doc.items()) {
            if (field.key() == "components") continue;
            bool skip = false;
            for (const char *p : pair_only) skip = skip || (single && field.key() == p);
            if (!skip) merged[field.key()] = field.value();
        }
        for (const auto &field : item.items())
            if (field.key() != "weight") merged[field.key()] = field.value();
        try {
            components.push_back(parse_config(merged.dump()));
        } catch (const ConfigError &e) {
            throw ConfigError(where + (e.key.empty() ? "" : "." + e.key), e.what());
        }
        components.back().weight = weight;
    }
    if (!(total > 0)) bad("components", "the weights are all zero: at least one component must be present");
    // The mixture's own sweep and detection are those its components share.
    Config c = components[0];
    c.weight = 1;
    c.components = components;
    return c;
}

}  // namespace pairspec
