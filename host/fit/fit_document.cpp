// The fit block of a configuration: its keys checked and split off.
#include <algorithm>
#include <cmath>
#include <set>

#include "config_json.h"
#include "fit.h"
#include "parameters.h"
#include "spectrum_set.h"

namespace pairspec::fit {

namespace {

// Turns the JSON text of a configuration into a FitDocument, with the fit block checked and stored
// field by field and the rest kept as config. parse_document reads the text and refuses repeated
// keys; read_fit_document then cuts the block out and tests its entries, with finite_number for
// the numeric ones. Text that fails as JSON ends in ConfigError, a malformed block in a FitError
// raised through bad. The first fault throws, so no partly filled result is returned, and an
// optional key that is absent leaves the default of FitDocument in place.
[[noreturn]] void bad(const std::string &key, const std::string &what) { throw FitError(key, what); }


// Integers pass too and are converted to double. The caller's text in what serves both failures,
// so it should state the whole requirement.
double finite_number(const Document &v, const std::string &key, const std::string &what) {
    if (!v.is_number()) bad(key, what);
    const double x = v.get<double>();
    if (!std::isfinite(x)) bad(key, what);
    return x;
}


// A measurement's entry of "spectra" or "series": {"file": PATH, ...} (or,
// for a series, the PATH alone).
SpectrumEntry read_entry(const Document &e, const std::string &where, std::size_t position, bool path_alone) {
    SpectrumEntry s;
    s.name = std::to_string(position + 1);
    if (path_alone && e.is_string()) {
        s.file = e.get<std::string>();
        return s;
    }
    if (!e.is_object() || !e.contains("file") || !e["file"].is_string() || e["file"].get<std::string>().empty())
        bad(where, std::string("must be an object with \"file\": PATH") + (path_alone ? " (or the PATH alone)" : ""));
    for (const auto &item : e.items()) {
        const std::string &k = item.key();
        const Document &v = item.value();
        const std::string key = where + "." + k;
        if (k == "file") {
            s.file = v.get<std::string>();
        } else if (k == "name") {
            if (!v.is_string() || v.get<std::string>().empty() || v.get<std::string>().find('@') != std::string::npos)
                bad(key, "must be a name (text without @)");
            s.name = v.get<std::string>();
        } else if (k == "field_unit") {
            if (!v.is_string() || !field_unit_named(v.get<std::string>()))
                bad(key, "must be \"G\", \"mT\" or \"T\" (the unit of the file's field axis)");
            s.field_unit = field_unit_named(v.get<std::string>());
        } else if (k == "columns") {
            if (!v.is_array() || v.size() != 2 || !v[0].is_number_integer() || !v[1].is_number_integer() ||
                v[0].get<long long>() < 1 || v[1].get<long long>() < 1 || v[0] == v[1] ||
                v[0].get<long long>() > 1000000 || v[1].get<long long>() > 1000000)
                bad(key, "must be two different column numbers [F, I], counted from 1");
            s.columns = std::pair{v[0].get<int>(), v[1].get<int>()};
        } else if (k == "slice") {
            if (!v.is_number_integer() || v.get<long long>() < 0) bad(key, "must be a whole number from 0");
            s.slice = v.get<std::size_t>();
        } else if (k == "fit" || k == "spectra" || k == "series" || k == "field_mT" || k == "points") {
            bad(key, "is not a key of a spectrum's entry (the field range and points come from its data)");
        } else {
            s.settings[k] = v;  // the configuration checks it, for this spectrum
        }
    }
    return s;
}

std::vector<SpectrumEntry> read_entries(const Document &list, const std::string &where, bool path_alone) {
    if (!list.is_array() || list.empty())
        bad(where, path_alone ? "must be a list of files or {\"file\": PATH, ...} entries"
                              : "must be a list of {\"file\": PATH, ...} entries");
    std::vector<SpectrumEntry> out;
    for (std::size_t k = 0; k < list.size(); ++k) {
        out.push_back(read_entry(list[k], where + "[" + std::to_string(k) + "]", k, path_alone));
        for (std::size_t j = 0; j + 1 < out.size(); ++j)
            if (out[j].name == out.back().name)
                bad(where + "[" + std::to_string(k) + "].name", "\"" + out.back().name + "\" names two spectra");
    }
    return out;
}

}  // namespace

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
        throw ConfigError("", not_json_message(text, e.what()));
    }
}

const std::vector<std::string> &fit_block_keys() {
    static const std::vector<std::string> keys = {"vary",    "baseline",   "global_evaluations", "local_starts",
                                                  "profile", "field_unit", "tie",                "weights",
                                                  "spectra", "per_spectrum", "series"};
    return keys;
}

FitDocument read_fit_document(const std::string &text) {
    Document doc = parse_document(text);
    if (!doc.is_object()) throw ConfigError("", "the configuration must be a JSON object");
    if (!doc.contains("fit")) bad("fit", "missing: a fit needs a block \"fit\": {\"vary\": {KEY: [LOW, HIGH], ...}}");
    const Document block = doc["fit"];
    doc.erase("fit");
    if (!block.is_object()) bad("fit", "must be an object with \"vary\" and optionally \"baseline\"");
    const std::vector<std::string> &known = fit_block_keys();
    for (const auto &item : block.items())
        if (std::find(known.begin(), known.end(), item.key()) == known.end()) {
            std::string list;
            for (const std::string &k : known) list += (list.empty() ? "" : ", ") + k;
            bad("fit." + item.key(), "unknown key (the fit block takes " + list + ")");
        }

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
        std::string plain, spectrum;
        split_spectrum_key(v.key, plain, spectrum);
        (void)parse_key(plain);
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
    if (block.contains("spectra")) f.spectra = read_entries(block["spectra"], "fit.spectra", false);
    if (block.contains("series")) f.series = read_entries(block["series"], "fit.series", true);
    if (!f.spectra.empty() && !f.series.empty())
        bad("fit.series", "a fit is either of several spectra together (\"spectra\") or of a series one by one, not both");
    if (block.contains("per_spectrum")) {
        const Document &list = block["per_spectrum"];
        if (!list.is_array()) bad("fit.per_spectrum", "must be a list of varied KEYs, each varied for every spectrum apart");
        for (const Document &k : list) {
            if (!k.is_string()) bad("fit.per_spectrum", "must be a list of varied KEYs, each varied for every spectrum apart");
            bool varied = false;
            for (const VaryRange &v : f.vary) varied = varied || v.key == k.get<std::string>();
            if (!varied) bad("fit.per_spectrum", "\"" + k.get<std::string>() + "\" is not among the varied parameters");
            f.per_spectrum.push_back(k.get<std::string>());
        }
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
