// The fit block of a configuration: its keys checked and split off.
#include <cmath>
#include <set>

#include "config_json.h"
#include "fit.h"
#include "parameters.h"

namespace pairspec::fit {

namespace {

[[noreturn]] void bad(const std::string &key, const std::string &what) { throw FitError(key, what); }

// JSON text to a document, a key given twice in one object refused (the
// same rule as parse_config's, which would not see the duplicate once the
// fit block is split off and the rest written out again).
Document parse_document(const std::string &text) {
    std::string last_key;
    std::vector<std::set<std::string>> open_objects;
    try {
        return Document::parse(text, [&](int, Document::parse_event_t event, Document &parsed) {
            switch (event) {
            case Document::parse_event_t::object_start: open_objects.emplace_back(); break;
            case Document::parse_event_t::object_end: open_objects.pop_back(); break;
            case Document::parse_event_t::key:
                last_key = parsed.get<std::string>();
                if (!open_objects.empty() && !open_objects.back().insert(last_key).second)
                    throw ConfigError(last_key, "given twice in one object");
                break;
            default: break;
            }
            return true;
        });
    } catch (const Document::out_of_range &) {
        throw ConfigError(last_key, "must be finite (a number beyond the range of a double)");
    } catch (const Document::exception &e) {
        throw ConfigError("", std::string("not valid JSON: ") + e.what());
    }
}

double finite_number(const Document &v, const std::string &key, const std::string &what) {
    if (!v.is_number()) bad(key, what);
    const double x = v.get<double>();
    if (!std::isfinite(x)) bad(key, what);
    return x;
}


}  // namespace

FitDocument read_fit_document(const std::string &text) {
    Document doc = parse_document(text);
    if (!doc.is_object()) throw ConfigError("", "the configuration must be a JSON object");
    if (!doc.contains("fit")) bad("fit", "missing: a fit needs a block \"fit\": {\"vary\": {KEY: [LOW, HIGH], ...}}");
    const Document block = doc["fit"];
    doc.erase("fit");
    if (!block.is_object()) bad("fit", "must be an object with \"vary\" and optionally \"baseline\"");
    for (const auto &item : block.items())
        if (item.key() != "vary" && item.key() != "baseline" && item.key() != "global_evaluations" &&
            item.key() != "local_starts" && item.key() != "profile" && item.key() != "field_unit" && item.key() != "tie" &&
            item.key() != "weights")
            bad("fit." + item.key(), "unknown key (the fit block takes vary, baseline, global_evaluations, local_starts, "
                                     "profile, field_unit, tie, weights)");

    FitDocument f;
    f.config = doc;
    if (!block.contains("vary") || !block["vary"].is_object() || block["vary"].empty())
        bad("fit.vary", "must be an object {KEY: [LOW, HIGH], ...} naming at least one parameter");
    if (block.contains("tie")) {
        f.tie = block["tie"];
        (void)read_ties(f.tie);
    }
    for (const auto &item : block["vary"].items()) {
        const std::string key = "fit.vary." + item.key();
        const std::string want = "must be [LOW, HIGH], two finite numbers with LOW < HIGH";
        const Document &b = item.value();
        if (!b.is_array() || b.size() != 2) bad(key, want);
        VaryRange v{item.key(), finite_number(b[0], key, want), finite_number(b[1], key, want)};
        if (!(v.low < v.high)) bad(key, want);
        (void)parse_key(v.key);
        f.vary.push_back(v);
    }
    if (block.contains("baseline")) {
        const Document &b = block["baseline"];
        const std::string s = b.is_string() ? b.get<std::string>() : "";
        if (s == "none") f.baseline = Baseline::none;
        else if (s == "constant") f.baseline = Baseline::constant;
        else if (s == "linear") f.baseline = Baseline::linear;
        else bad("fit.baseline", "must be one of: none | constant | linear");
    }
    if (block.contains("weights")) {
        const Document &w = block["weights"];
        const std::string s = w.is_string() ? w.get<std::string>() : "";
        if (s != "linear" && s != "fixed")
            bad("fit.weights", "must be \"linear\" (a mixture's weights solved) or \"fixed\" (the configuration's ratios)");
        f.fixed_weights = s == "fixed";
    }
    if (block.contains("field_unit")) {
        const Document &u = block["field_unit"];
        const std::string s = u.is_string() ? u.get<std::string>() : "";
        if (!field_unit_named(s)) bad("fit.field_unit", "must be \"G\", \"mT\" or \"T\" (the unit of the data's field axis)");
        f.field_unit = field_unit_named(s);
    }
    if (block.contains("global_evaluations")) {
        const Document &g = block["global_evaluations"];
        const std::string want = "must be an integer from 0 (none) to 100000";
        const double x = finite_number(g, "fit.global_evaluations", want);
        if (x != std::floor(x) || x < 0 || x > 100000) bad("fit.global_evaluations", want);
        f.global_evaluations = static_cast<int>(x);
        if (f.global_evaluations == 0) f.global_evaluations = -1;  // explicitly none
    }
    if (block.contains("local_starts")) {
        const std::string want = "must be an integer from 1 to 100";
        const double x = finite_number(block["local_starts"], "fit.local_starts", want);
        if (x != std::floor(x) || x < 1 || x > 100) bad("fit.local_starts", want);
        f.local_starts = static_cast<int>(x);
    }
    if (block.contains("profile")) {
        const Document &k = block["profile"];
        if (!k.is_string()) bad("fit.profile", "must be the KEY of a varied parameter");
        f.profile = k.get<std::string>();
        bool varied = false;
        for (const VaryRange &v : f.vary) varied = varied || v.key == f.profile;
        if (!varied) bad("fit.profile", "\"" + f.profile + "\" is not among the varied parameters");
    }
    return f;
}

}  // namespace pairspec::fit
