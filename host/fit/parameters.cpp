#include "parameters.h"

#include <cmath>
#include <set>
#include <utility>

namespace pairspec::fit {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDegree = kPi / 180;

[[noreturn]] void bad(const std::string &key, const std::string &what) { throw FitError("fit.vary." + key, what); }

bool is_name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_index(const std::string &t) {
    if (t.empty() || t.size() > 6) return false;
    for (char c : t)
        if (!is_digit(c)) return false;
    return t == "0" || t[0] != '0';
}

// The tokens written back in the dotted form, the first `depth` of them.
std::string dotted(const std::vector<std::string> &path, std::size_t depth) {
    std::string s;
    for (std::size_t d = 0; d < depth && d < path.size(); ++d) {
        if (is_index(path[d]) && d > 0)
            s += "[" + path[d] + "]";
        else
            s += (d > 0 ? "." : "") + path[d];
    }
    return s;
}

// The spherical form of r: length, polar angle from z, azimuth from x.
struct Polar {
    double length, theta, phi;
};

Polar polar(const Document &r) {
    const double x = r[0].get<double>(), y = r[1].get<double>(), z = r[2].get<double>();
    const double length = std::sqrt(x * x + y * y + z * z);
    const double theta = length > 0 ? std::acos(std::max(-1.0, std::min(1.0, z / length))) : 0.0;
    return {length, theta, std::atan2(y, x)};
}

const std::string kHint = "write NAME, NAME[i] (0-based, NAME[i][j] for rows), NAME[i].MEMBER[j] for nested objects, "
                          "a JSON pointer /NAME/i/MEMBER, or one of distance_angstrom, theta_deg, phi_deg, "
                          "field_offset_mT";

// Dotted form: NAME([i])* joined by dots.
std::vector<std::string> parse_dotted(const std::string &text) {
    std::vector<std::string> path;
    std::size_t pos = 0;
    for (;;) {
        if (pos >= text.size() || !is_name_start(text[pos])) bad(text, "not a parameter key: " + kHint);
        const std::size_t start = pos;
        while (pos < text.size() && (is_name_start(text[pos]) || is_digit(text[pos]))) ++pos;
        path.push_back(text.substr(start, pos - start));
        while (pos < text.size() && text[pos] == '[') {
            std::size_t end = ++pos;
            while (end < text.size() && is_digit(text[end])) ++end;
            if (end == pos || end >= text.size() || text[end] != ']' || end - pos > 6)
                bad(text, "not a parameter key: " + kHint);
            path.push_back(std::to_string(std::stoul(text.substr(pos, end - pos))));
            pos = end + 1;
        }
        if (pos == text.size()) return path;
        if (text[pos] != '.') bad(text, "not a parameter key: " + kHint);
        ++pos;
    }
}

// JSON pointer (RFC 6901): "/" then tokens separated by "/", with ~1 for
// "/" and ~0 for "~".
std::vector<std::string> parse_pointer(const std::string &text) {
    std::vector<std::string> path;
    std::size_t pos = 1;
    for (;;) {
        const std::size_t end = std::min(text.find('/', pos), text.size());
        std::string token;
        for (std::size_t i = pos; i < end; ++i) {
            if (text[i] != '~') {
                token += text[i];
                continue;
            }
            if (i + 1 < end && (text[i + 1] == '0' || text[i + 1] == '1')) {
                token += text[i + 1] == '0' ? '~' : '/';
                ++i;
            } else {
                bad(text, "not a JSON pointer: \"~\" is written ~0 and \"/\" ~1 in a name");
            }
        }
        if (token.empty()) bad(text, "not a parameter key: a JSON pointer names no empty member");
        path.push_back(token);
        if (end == text.size()) return path;
        pos = end + 1;
    }
}

// Where the key points in `base`: checks every step; `leaf_may_be_absent`
// lets the last member be missing from its object.  `report` throws.
template <class Report>
const Document *resolve(const Document &base, const ParameterKey &k, bool leaf_may_be_absent, Report report) {
    const Document *v = &base;
    const std::vector<std::string> &p = k.path;
    for (std::size_t d = 0; d < p.size(); ++d) {
        const bool last = d + 1 == p.size();
        if (v->is_object()) {
            if (!v->contains(p[d])) {
                if (last && leaf_may_be_absent) return nullptr;
                if (d == 0 && p.size() > 1)
                    report(p[0] + " is not in the configuration (an element is varied only of an array or object it gives)");
                report(dotted(p, d + 1) + " is not in the configuration");
            }
            v = &(*v)[p[d]];
        } else if (v->is_array()) {
            if (!is_index(p[d])) report(dotted(p, d) + " is an array: name one of its elements by its 0-based index");
            const std::size_t i = std::stoul(p[d]);
            if (i >= v->size())
                report("index " + p[d] + " is beyond the " + std::to_string(v->size()) + " elements of " + dotted(p, d) +
                       " (indices are 0-based)");
            v = &(*v)[i];
        } else if (v->is_string()) {
            report(dotted(p, d) + " is the name \"" + v->get<std::string>() +
                   "\": write it out as an object (a nucleus as {\"I\": ..., \"A_MHz\": [...]}) to vary its parts");
        } else {
            report(dotted(p, d) + (is_index(p[d]) ? " is not an array" : " is not an object"));
        }
    }
    if (v->is_array()) {
        if (p.size() == 1)
            report(k.name + " is an array in the configuration: vary one element, e.g. " + k.name + "[0]");
        report(dotted(p, p.size()) + " is an array: name one of its elements");
    }
    if (!v->is_number()) report(dotted(p, p.size()) + " is not a number in the configuration");
    return v;
}

}  // namespace

std::string ParameterKey::pointer() const {
    std::string s;
    for (const std::string &t : path) {
        s += '/';
        for (char c : t) s += c == '~' ? std::string("~0") : c == '/' ? std::string("~1") : std::string(1, c);
    }
    return s;
}

ParameterKey parse_key(const std::string &text) {
    ParameterKey k;
    k.text = text;
    if (text.empty()) bad(text, "not a parameter key: " + kHint);
    k.path = text[0] == '/' ? parse_pointer(text) : parse_dotted(text);
    for (const std::string &t : k.path)
        if (!is_index(t)) k.name = t;
    if (k.name.empty()) bad(text, "not a parameter key: " + kHint);
    using Kind = ParameterKey::Kind;
    const Kind kinds[] = {Kind::distance, Kind::theta, Kind::phi, Kind::field_offset};  // derived_parameter_keys' order
    for (std::size_t d = 0; d < derived_parameter_keys().size(); ++d)
        if (k.path[0] == derived_parameter_keys()[d]) {
            if (k.path.size() > 1) bad(text, derived_parameter_keys()[d] + " is a number, not an array");
            k.kind = kinds[d];
        }
    return k;
}

const std::vector<std::string> &derived_parameter_keys() {
    static const std::vector<std::string> keys = {"distance_angstrom", "theta_deg", "phi_deg", "field_offset_mT"};
    return keys;
}

namespace {

// The derived keys act on the top-level r_angstrom only; written inside an
// object (a component), or shortened, they would be an unknown key of the
// configuration: say what to write instead.
void refuse_misplaced(const ParameterKey &k, const Document &base) {
    static const std::pair<const char *, const char *> derived[] = {
        {"distance_angstrom", "the length"}, {"theta_deg", "the polar angle"}, {"phi_deg", "the azimuth"},
        {"field_offset_mT", "the field axis's shift"}};
    const std::string &leaf = k.path.back();
    for (const auto &[name, what] : derived) {
        const std::string full = name;
        if (k.path.size() > 1 && leaf == full) {
            const std::string above = dotted(k.path, k.path.size() - 1);
            const bool field = full == "field_offset_mT";
            bad(k.text, full + " is a parameter of the whole fit (" + what + (field ? "" : " of the top-level r_angstrom") +
                            "), not a key of " + above +
                            (field ? ": write field_offset_mT" : ": vary " + above + ".r_angstrom[0], [1] or [2]"));
        }
        // A short form of a derived key (distance, theta, phi, offset) that the
        // configuration does not hold.
        const std::string stem = full.substr(0, full.find('_'));
        if (k.path.size() == 1 && !base.contains(leaf) && (leaf == stem || (stem == "field" && leaf == "offset")))
            bad(k.text, "not a key of the configuration: did you mean " + full + " (" + what +
                            (full == "field_offset_mT" ? "" : " of r_angstrom") + ")?");
    }
}

}  // namespace

std::vector<Tie> read_ties(const Document &block) {
    if (!block.is_object() || block.empty())
        throw FitError("fit.tie", "must be an object {NAME: [KEY, KEY, ...], ...}");
    std::vector<Tie> ties;
    for (const auto &item : block.items()) {
        const std::string where = "fit.tie." + item.key();
        const std::string &name = item.key();
        bool plain = !name.empty() && is_name_start(name[0]);
        for (char c : name) plain = plain && (is_name_start(c) || is_digit(c));
        if (!plain) throw FitError(where, "a tie's name is a plain NAME (letters, digits, _)");
        const Document &members = item.value();
        if (!members.is_array() || members.size() < 2)
            throw FitError(where, "must be a list of at least two keys [KEY, KEY, ...]");
        Tie t{name, {}};
        for (const Document &m : members) {
            if (!m.is_string()) throw FitError(where, "must be a list of keys (strings)");
            try {
                t.members.push_back(parse_key(m.get<std::string>()));
            } catch (const FitError &e) {
                throw FitError(where, "\"" + m.get<std::string>() + "\": " + e.what());
            }
            if (t.members.back().kind != ParameterKey::Kind::config)
                throw FitError(where, "\"" + m.get<std::string>() + "\": only keys of the configuration are tied");
        }
        ties.push_back(t);
    }
    return ties;
}

ParameterMap::ParameterMap(const Document &base, std::vector<ParameterKey> keys, std::vector<Tie> ties)
    : base_(base), keys_(std::move(keys)), ties_(std::move(ties)) {
    using Kind = ParameterKey::Kind;
    std::set<std::string> seen;  // the JSON pointers edited
    bool edits_r = false;
    auto edit = [&](const ParameterKey &k, const std::string &report_key, const std::string &prefix) {
        if (k.path.size() == 1 && (k.name == "field_mT" || k.name == "points"))
            throw FitError(report_key, prefix + "set from the measured field axis, not varied (see field_offset_mT)");
        if (k.path[0] == "fit") throw FitError(report_key, prefix + "not a parameter");
        if (k.path[0] == "r_angstrom") edits_r = true;
        if (!seen.insert(k.pointer()).second) throw FitError(report_key, prefix + "varied twice");
    };
    // Each tie's members must be numbers the configuration gives.
    std::set<std::string> tie_names;
    for (const Tie &t : ties_) {
        const std::string where = "fit.tie." + t.name;
        if (base_.contains(t.name)) throw FitError(where, t.name + " is a key of the configuration: give the tie a name of its own");
        for (const std::string &d : derived_parameter_keys())
            if (t.name == d) throw FitError(where, t.name + " is a parameter of its own: give the tie another name");
        tie_names.insert(t.name);
        for (const ParameterKey &m : t.members)
            (void)resolve(base_, m, false, [&](const std::string &what) { throw FitError(where, "\"" + m.text + "\": " + what); });
    }
    for (const ParameterKey &k : keys_) {
        int tie = -1;
        for (std::size_t t = 0; t < ties_.size(); ++t)
            if (k.path.size() == 1 && k.path[0] == ties_[t].name) tie = static_cast<int>(t);
        tie_of_.push_back(tie);
    }
    for (std::size_t i = 0; i < keys_.size(); ++i) {
        ParameterKey &k = keys_[i];
        if (tie_of_[i] >= 0) {
            k.kind = Kind::tie;
            if (!seen.insert("tie " + k.name).second) bad(k.text, "varied twice");
            for (const ParameterKey &m : ties_[tie_of_[i]].members)
                edit(m, "fit.vary." + k.text, "\"" + m.text + "\" of the tie: ");
            continue;
        }
        if (k.kind != Kind::config) {
            if (!seen.insert(k.path[0]).second) bad(k.text, "varied twice");
            if (k.kind != Kind::field_offset) geometry_ = true;
            continue;
        }
        edit(k, "fit.vary." + k.text, "");
        refuse_misplaced(k, base_);
        (void)resolve(base_, k, true, [&](const std::string &what) { bad(k.text, what); });
    }
    if (geometry_) {
        const char *which = "distance_angstrom, theta_deg or phi_deg";
        std::string first;
        for (const ParameterKey &k : keys_)
            if (k.kind == Kind::distance || k.kind == Kind::theta || k.kind == Kind::phi) {
                first = k.text;
                break;
            }
        if (edits_r) bad(first, std::string("r_angstrom and ") + which + " both edit r: vary one form");
        const bool ok = base_.contains("r_angstrom") && base_["r_angstrom"].is_array() && base_["r_angstrom"].size() == 3 &&
                        base_["r_angstrom"][0].is_number() && base_["r_angstrom"][1].is_number() &&
                        base_["r_angstrom"][2].is_number();
        if (!ok) bad(first, "needs r_angstrom in the configuration as 3 numbers");
    }
}

namespace {

const Document *find(const Document &doc, const ParameterKey &k) {
    const Document::json_pointer p(k.pointer());
    return doc.contains(p) ? &doc.at(p) : nullptr;
}

// The mean of a tie's members, exactly the common value when they are equal.
double tie_mean(const Document &base, const Tie &t) {
    const double first = find(base, t.members[0])->get<double>();
    double sum = 0;
    for (const ParameterKey &m : t.members) sum += find(base, m)->get<double>() - first;
    return first + sum / static_cast<double>(t.members.size());
}

}  // namespace

std::vector<double> ParameterMap::current() const {
    using Kind = ParameterKey::Kind;
    std::vector<double> x;
    for (std::size_t i = 0; i < keys_.size(); ++i) {
        const ParameterKey &k = keys_[i];
        switch (k.kind) {
        case Kind::config: {
            const Document *v = find(base_, k);
            x.push_back(v ? v->get<double>() : std::nan(""));
            break;
        }
        case Kind::tie: x.push_back(tie_mean(base_, ties_[tie_of_[i]])); break;
        case Kind::distance: x.push_back(polar(base_["r_angstrom"]).length); break;
        case Kind::theta: x.push_back(polar(base_["r_angstrom"]).theta / kDegree); break;
        case Kind::phi: x.push_back(polar(base_["r_angstrom"]).phi / kDegree); break;
        case Kind::field_offset: x.push_back(0.0); break;
        }
    }
    return x;
}

Document ParameterMap::apply(const std::vector<double> &x, double &field_offset_mT) const {
    using Kind = ParameterKey::Kind;
    Document doc = base_;
    field_offset_mT = 0;
    Polar p{};
    bool turned = false, stretched = false;
    if (geometry_) p = polar(base_["r_angstrom"]);
    for (std::size_t i = 0; i < keys_.size(); ++i) {
        const ParameterKey &k = keys_[i];
        switch (k.kind) {
        case Kind::config: doc[Document::json_pointer(k.pointer())] = x[i]; break;
        case Kind::tie: {
            const Tie &t = ties_[tie_of_[i]];
            const double mean = tie_mean(base_, t);
            for (const ParameterKey &m : t.members)
                doc[Document::json_pointer(m.pointer())] = x[i] + (find(base_, m)->get<double>() - mean);
            break;
        }
        case Kind::distance: p.length = x[i]; stretched = true; break;
        case Kind::theta: p.theta = x[i] * kDegree; turned = true; break;
        case Kind::phi: p.phi = x[i] * kDegree; turned = true; break;
        case Kind::field_offset: field_offset_mT = x[i]; break;
        }
    }
    if (turned) {
        const double s = std::sin(p.theta);
        doc["r_angstrom"] = {p.length * s * std::cos(p.phi), p.length * s * std::sin(p.phi), p.length * std::cos(p.theta)};
    } else if (stretched) {
        // The direction exactly as given (zeros stay zeros, and so the
        // symmetry the powder grid uses): r scaled to the new length.
        const Document &r = base_["r_angstrom"];
        const double old = polar(r).length, f = old > 0 ? p.length / old : 0.0;
        doc["r_angstrom"] = {r[0].get<double>() * f, r[1].get<double>() * f, r[2].get<double>() * f};
    }
    return doc;
}

}  // namespace pairspec::fit
