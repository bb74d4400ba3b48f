// docs/keys.md against the readers: every key a configuration, a nucleus,
// a mixture or a fit block accepts has a row in its table there, and every
// row names a key that is accepted.  The lists come from the readers
// themselves (the same lists their unknown-key checks use), and each
// documented key is also put to the reader, which must not call it unknown.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "config_json.h"
#include "fit.h"
#include "mixture_json.h"
#include "parameters.h"

namespace {

using nlohmann::json;

// The keys of each table of docs/keys.md, by the heading above it: every
// `name` in the first cell of a row ("`nucleiA`, `nucleiB`" names two).
std::map<std::string, std::set<std::string>> documented_keys() {
    std::ifstream in(PAIRSPEC_KEYS_MD);
    EXPECT_TRUE(in) << "cannot read " << PAIRSPEC_KEYS_MD;
    std::map<std::string, std::set<std::string>> tables;
    std::string line, heading;
    bool header_row = false;
    while (std::getline(in, line)) {
        if (line.rfind("#", 0) == 0) {
            heading = line.substr(line.find_first_not_of("# "));
            header_row = true;
            continue;
        }
        if (line.rfind("|", 0) != 0) {
            header_row = true;  // the next table starts with its header
            continue;
        }
        if (header_row || line.rfind("|---", 0) == 0) {
            header_row = false;
            continue;
        }
        const std::string cell = line.substr(1, line.find('|', 1) - 1);
        for (std::size_t a = cell.find('`'); a != std::string::npos; a = cell.find('`', a + 1)) {
            const std::size_t b = cell.find('`', a + 1);
            if (b == std::string::npos) break;
            tables[heading].insert(cell.substr(a + 1, b - a - 1));
            a = b;
        }
    }
    return tables;
}

template <class List>
std::set<std::string> as_set(const List &list) {
    return {std::begin(list), std::end(list)};
}

std::string listed(const std::set<std::string> &keys) {
    std::string s;
    for (const std::string &k : keys) s += " " + k;
    return s.empty() ? " (none)" : s;
}

// The two sets equal, or which keys each lacks.
void expect_same(const std::string &table, const std::set<std::string> &documented, const std::set<std::string> &accepted) {
    std::set<std::string> undocumented, unknown;
    std::set_difference(accepted.begin(), accepted.end(), documented.begin(), documented.end(),
                        std::inserter(undocumented, undocumented.end()));
    std::set_difference(documented.begin(), documented.end(), accepted.begin(), accepted.end(),
                        std::inserter(unknown, unknown.end()));
    EXPECT_TRUE(undocumented.empty()) << "accepted but not in the table \"" << table << "\" of docs/keys.md:" << listed(undocumented);
    EXPECT_TRUE(unknown.empty()) << "in the table \"" << table << "\" of docs/keys.md but not accepted:" << listed(unknown);
}

const json kPair = {{"gA", {2.0, 2.0, 2.0}}, {"gB", {2.1, 2.1, 2.1}}, {"r_angstrom", {0, 0, 15}}};

// The reader's message for a document, "" when it takes it.
template <class Read>
std::string message(Read read, const json &doc) {
    try {
        read(doc.dump());
    } catch (const std::exception &e) {
        return e.what();
    }
    return "";
}

std::string config_message(const std::string &key) {
    json doc = kPair;
    doc[key] = nullptr;
    return message([](const std::string &t) { pairspec::parse_config(t); }, doc);
}

std::string nucleus_message(const std::string &field) {
    json nucleus = {{"I", 1}, {"A_MHz", {40, 40, 40}}};
    nucleus[field] = nullptr;
    json doc = kPair;
    doc["nucleiA"] = json::array({nucleus});
    return message([](const std::string &t) { pairspec::parse_config(t); }, doc);
}

std::string fit_block_message(const std::string &key) {
    json doc = kPair;
    doc["fit"] = {{"vary", {{"J_MHz", {0, 1}}}}};
    doc["fit"][key] = nullptr;
    return message([](const std::string &t) { pairspec::fit::read_fit_document(t); }, doc);
}

bool says_unknown(const std::string &m) { return m.find("unknown") != std::string::npos; }

TEST(KeysDocument, EveryAcceptedKeyHasARowAndEveryRowIsAccepted) {
    auto tables = documented_keys();
    expect_same("The configuration", tables["The configuration"], as_set(pairspec::configuration_keys()));
    expect_same("A nucleus", tables["A nucleus"], as_set(pairspec::nucleus_fields()));
    expect_same("The mixture as a whole", tables["The mixture as a whole"], as_set(pairspec::kMixtureKeys));
    expect_same("The fit block", tables["The fit block"], as_set(pairspec::fit::fit_block_keys()));
    expect_same("Parameters of their own", tables["Parameters of their own"], as_set(pairspec::fit::derived_parameter_keys()));
}

// Each documented key put to its reader: refused perhaps (its value is
// null), but never as unknown; a made-up key is.
TEST(KeysDocument, TheReadersKnowEveryDocumentedKey) {
    auto tables = documented_keys();
    for (const std::string &k : tables["The configuration"]) EXPECT_FALSE(says_unknown(config_message(k))) << k << ": " << config_message(k);
    for (const std::string &k : tables["The mixture as a whole"]) EXPECT_FALSE(says_unknown(config_message(k))) << k;
    for (const std::string &k : tables["A nucleus"]) EXPECT_FALSE(says_unknown(nucleus_message(k))) << k << ": " << nucleus_message(k);
    for (const std::string &k : tables["The fit block"]) EXPECT_FALSE(says_unknown(fit_block_message(k))) << k << ": " << fit_block_message(k);
    for (const std::string &k : tables["Parameters of their own"])
        EXPECT_NE(pairspec::fit::parse_key(k).kind, pairspec::fit::ParameterKey::Kind::config) << k;
    EXPECT_TRUE(says_unknown(config_message("linewidth")));
    EXPECT_TRUE(says_unknown(nucleus_message("A_mhz")));
    EXPECT_TRUE(says_unknown(fit_block_message("bounds")));
    EXPECT_EQ(pairspec::fit::parse_key("distance").kind, pairspec::fit::ParameterKey::Kind::config);
}

}  // namespace
