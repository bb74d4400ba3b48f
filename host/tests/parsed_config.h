// A configuration read from JSON text with its automatic field range
// filled in, as the command line would run it: the tests' starting point.
#ifndef PAIRSPEC_TESTS_PARSED_CONFIG_H
#define PAIRSPEC_TESTS_PARSED_CONFIG_H

#include <string>

#include "config/config.h"
#include "config_json.h"
#include "powder/field_range.h"

inline pairspec::Config parsed(const std::string &json) {
    pairspec::Config c = pairspec::parse_config(json);
    pairspec::complete_field_range(c);
    return c;
}

#endif
