// Numbers typed in the wrong unit: a field range given in gauss or tesla
// where mT are read (or in mT where gauss are read), a distance given in nm
// where angstrom are read.  Guesses only, for hints in messages and notes:
// no files, no terminal, so that the command line, the fit and the page
// share them (this builds for WebAssembly too).
#ifndef PAIRSPEC_IO_UNIT_GUESS_H
#define PAIRSPEC_IO_UNIT_GUESS_H

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "config/config.h"

namespace pairspec {

// A unit that would put a field range on the lines.
struct FieldUnitGuess {
    // What the numbers look like: "G" (gauss read as mT), "T" (tesla read
    // as mT), or "mT" (mT read as gauss).
    std::string unit;
    // Multiplies the fields as read (in mT) into the fields in that unit,
    // in mT: 0.1, 1000 or 10.
    double factor = 1;
};

// [lo_mT, hi_mT]: fields as they were read, in mT; [lines_lo_mT,
// lines_hi_mT]: where the lines can lie.  A guess when the fields miss the
// lines as read and meet them in another unit (gauss first, then tesla,
// then mT read as gauss); none when they meet the lines already or no unit
// makes them do so.
std::optional<FieldUnitGuess> guess_field_unit(double lo_mT, double hi_mT, double lines_lo_mT, double lines_hi_mT);

// Where a configuration's lines can lie, in mT: its automatic field range
// (field_range.h), over every component of a mixture.
std::array<double, 2> lines_range_mT(const Config &config);

// The words of a hint: "the lines lie at 333-344 mT at 9.5 GHz; the field
// 3300-3400 looks like gauss (330-340 mT)".  mw_GHz is left out when 0.
std::string field_unit_hint(double lo_mT, double hi_mT, double lines_lo_mT, double lines_hi_mT, double mw_GHz,
                            const FieldUnitGuess &guess);

// A configuration's field range against its lines: the hint above with
// what to write instead ("field_mT": [330, 340]), or "" when the range
// meets the lines, is not given, or no other unit would help.
std::string config_field_hint(const Config &config);

// A distance closer than two paramagnetic centres come (below 2 angstrom;
// the closest metal-metal pairs are about 2.5 angstrom apart), which in nm
// would be a usual one: "|r_angstrom| = 1.5 angstrom is closer than two
// spin centres come (2.5 angstrom at the least); if it is in nm, write
// [0, 0, 15]".  "" for a plausible distance.
std::string distance_hint(const Vector3 &r_angstrom);

// Both hints for a configuration as given (before its field range is
// completed): the field range, and the distance of a pair or of each pair
// of a mixture ("components[1]: ..." where it is a component's own).
std::vector<std::string> config_unit_hints(const Config &config);

}  // namespace pairspec

#endif
