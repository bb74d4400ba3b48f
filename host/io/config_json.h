// Reading and checking a configuration: JSON text in, a validated Config
// out, or a ConfigError naming the key at fault.
#ifndef PAIRSPEC_IO_CONFIG_JSON_H
#define PAIRSPEC_IO_CONFIG_JSON_H

#include <stdexcept>
#include <string>
#include <vector>

#include "config/config.h"

namespace pairspec {

struct ConfigError : std::runtime_error {
    std::string key;  // empty: the document as a whole
    ConfigError(std::string k, const std::string &what) : std::runtime_error(what), key(std::move(k)) {}
};

// Parses and validates a JSON document.  The field range is left as given
// (both 0 when absent; complete_field_range chooses it).
Config parse_config(const std::string &json_text);

// The same, and remarks for the user: a "fit" block (what `pairspec fit`
// varies) is accepted and left out, with a note that says so.
Config parse_config(const std::string &json_text, std::vector<std::string> &notes);

// The message for a configuration file that is no JSON: what the text
// looks like when it is another kind of file (a measured spectrum's
// columns of numbers, a BES3T descriptor, an ESP parameter file, binary
// data), with the order of pairspec's arguments; else "not valid JSON: "
// and the parser's own words.
std::string not_json_message(const std::string &text, const std::string &parser_message);

// The configuration as a JSON document in the same keys, every value
// written out (the field range too, once chosen), so that parsing it gives
// the same Config back.
std::string config_document(const Config &config);

// The keys a configuration takes at its top level (a mixture's components
// take the same), and the fields of a nucleus written as an object: what
// the parser accepts, and what docs/keys.md documents.
const std::vector<std::string> &configuration_keys();
const std::vector<std::string> &nucleus_fields();

// The rules on values and on combinations of keys (also for the built-in
// default and for configurations built in code).  Throws ConfigError.
void validate(const Config &config);

}  // namespace pairspec

#endif
