// Fit parameters as edits of a configuration's JSON document.
//
// A KEY names one number of the configuration, in either of two forms:
//   dotted        NAME, NAME[i], NAME[i][j], joined by dots into nested
//                 objects: J_MHz, gA[2] (gz of spin A), gB[0][1] (an element
//                 of a 3x3 gB), nucleiA[0].A_MHz[2], components[1].weight,
//                 components[0].r_sigma_angstrom.  Indices are 0-BASED as in
//                 JSON pointers and NumPy.
//   JSON pointer  the same place as RFC 6901 writes it: /nucleiA/0/A_MHz/2,
//                 /components/1/weight (~1 for "/" and ~0 for "~" in a name).
// The last named member may be absent from its object (it is added: J_MHz
// in a configuration without exchange, components[1].weight); everything
// above it must be there.  Besides these, at the top level:
//   distance_angstrom  |r_angstrom|, its direction kept
//   theta_deg, phi_deg the direction of r_angstrom in A's frame, polar angle
//                      from z and azimuth from x towards y, its length kept
//   field_offset_mT    a shift of the measured field axis: the data measured
//                      at B are compared with the spectrum at B + offset
// and the NAME of a tie.
//
// A TIE ("tie": {"gA_iso": ["gA[0]", "gA[1]", "gA[2]"]} in the fit block)
// is one parameter that moves several numbers together, keeping their
// differences: its value is the mean of the members, and setting it to x
// sets each member to x + (member - mean) as the configuration gives it.
// Three equal g-values thus stay equal (an isotropic g); Axx = Ayy of an
// axial hyperfine tensor likewise ("A_perp": [".../A_MHz/0", ".../A_MHz/1"]).
// The document is only edited here; parse_config decides whether it is valid.
#ifndef PAIRSPEC_FIT_PARAMETERS_H
#define PAIRSPEC_FIT_PARAMETERS_H

#include <string>
#include <vector>

#include "fit.h"

namespace pairspec::fit {

struct ParameterKey {
    enum class Kind { config, distance, theta, phi, field_offset, tie };
    Kind kind = Kind::config;
    std::string text;               // as written
    std::string name;               // the innermost named member (Kind::config): "gA" of gA[2], "weight" of components[1].weight
    std::vector<std::string> path;  // the JSON pointer's tokens: {"nucleiA", "0", "A_MHz", "2"}
    std::string pointer() const;    // "/nucleiA/0/A_MHz/2"
};

// Parses a KEY; throws FitError("fit.vary." + text, ...) when it is malformed.
ParameterKey parse_key(const std::string &text);

struct Tie {
    std::string name;
    std::vector<ParameterKey> members;
};

// Reads the fit block's "tie" object {NAME: [KEY, KEY, ...], ...}; throws
// FitError("fit.tie[.NAME]", ...) when it is malformed.
std::vector<Tie> read_ties(const Document &block);

class ParameterMap {
public:
    // Checks that every key can be written into `base` (an element exists
    // and is a number, a scalar key is not an array, r_angstrom is 3 numbers
    // for the derived keys, no two keys edit the same thing, field_mT and
    // points are left to the data, every member of a tie exists and is a
    // number).  Keys whose text is a tie's name vary that tie.  Throws
    // FitError.
    ParameterMap(const Document &base, std::vector<ParameterKey> keys, std::vector<Tie> ties = {});

    std::size_t size() const { return keys_.size(); }
    const ParameterKey &key(std::size_t i) const { return keys_[i]; }

    // The values the configuration gives (NaN where a scalar key is absent).
    std::vector<double> current() const;

    // The configuration with values x written in; the field offset, not a
    // configuration key, is returned through `field_offset_mT` (0 unless varied).
    Document apply(const std::vector<double> &x, double &field_offset_mT) const;

private:
    Document base_;
    std::vector<ParameterKey> keys_;
    std::vector<Tie> ties_;
    std::vector<int> tie_of_;  // per key: its tie's index, -1 for other keys
    bool geometry_ = false;    // a derived key of r_angstrom is varied
};

}  // namespace pairspec::fit

#endif
