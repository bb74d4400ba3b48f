// Reading measured cw-EPR spectra: Bruker BES3T datasets (.DSC descriptor
// with its .DTA data file, and an .XGF axis file for a non-linear field
// axis; bes3t_reader.cpp), Bruker ESP and WinEPR parameter and data files
// (.par with .spc; esp_reader.cpp) and text or CSV files with a field and
// an intensity column (text_reader.cpp).
//
// Every reader returns the spectrum on an ascending field axis in mT:
//   - a file whose field axis rises strictly is kept in file order;
//   - a file whose field axis falls strictly (a down sweep) is reversed,
//     field and intensity together, and a note says so;
//   - any other axis (a repeated field value, a turn) is refused with a
//     DataError naming the first point out of order, since a fit cannot
//     tell which of the clashing values is meant.
// Standard C++17 only; the byte decoding does not depend on the host's
// byte order.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace pairspec {

enum class FieldUnit { mT, G, T };

// "mT", "G", "T".
inline const char *field_unit_name(FieldUnit u) { return u == FieldUnit::G ? "G" : u == FieldUnit::T ? "T" : "mT"; }
// The unit of a name "mT", "G" or "T" (as written), else none.
inline std::optional<FieldUnit> field_unit_named(const std::string &name) {
    if (name == "mT") return FieldUnit::mT;
    if (name == "G") return FieldUnit::G;
    if (name == "T") return FieldUnit::T;
    return std::nullopt;
}

struct MeasuredSpectrum {
    // Field of each point in mT, strictly ascending (see above).
    std::vector<double> field_mT;
    // The signal at each field, as stored (no scaling, no baseline).
    std::vector<double> intensity;
    // Microwave frequency in GHz: BES3T MWFQ, which the file gives in Hz.
    std::optional<double> mw_GHz;
    // Field-modulation amplitude in mT, peak to peak.  BES3T's B0MA is in
    // tesla, like every field of the standard parameter layer (B0VL, A1CT,
    // A1SW), and holds the spectrometer's modulation-amplitude setting,
    // which Bruker instruments state peak to peak: B0MA 0.0002 goes with
    // "ModAmp 2.000 G" in the signal-channel section.  So
    // modulation_mT = 1000 * B0MA.  An explicit unit after the number
    // (T, mT or G) is honoured.
    std::optional<double> modulation_mT;
    // One-line remarks for standard error, e.g. that complex data gave
    // their real part or that a down sweep was reversed.
    std::vector<std::string> notes;
    // False when nothing said what unit the field is in (a text file without
    // a unit word in its header or comments, BES3T without XUNI) and it was
    // taken in the reader's default: a caller that knows where the lines
    // should be may then judge the unit (fit/data_check.h).
    bool field_unit_stated = true;
    // The unit the file's field axis was read in ("G", "mT", "T", "kG"),
    // before it was converted to mT: a fit's curve is written back in it.
    std::string axis_unit = "mT";
    // "BES3T", "ESP", "WinEPR" or "text", for messages.
    std::string format;
};

// What the caller may choose about a file.
struct ReadOptions {
    // The unit of the field axis, overriding what the file says (with a
    // note when the two differ).
    std::optional<FieldUnit> field_unit;
    // Text: the field and intensity columns, counted from 1.  Without it a
    // file of two columns is read as such, and of more the columns are
    // chosen from the header's names or an index column; else refused.
    std::optional<std::pair<int, int>> columns;
    // A 2-D set (BES3T with a Y axis, ESP with several slices): the slice
    // to read, counted from 0.  A 2-D set without it is refused, naming the
    // number of slices.
    std::optional<std::size_t> slice;
};

// A bad file.  what() is the one line "FILE: the fault", where FILE is the
// file at fault: the partner file when that is the one missing or bad.
struct DataError : std::runtime_error {
    DataError(std::string file, const std::string &fault);
    std::string file;   // the file at fault
    std::string fault;  // the fault alone, without the file name
};

// Reads a spectrum from a file, chosen by extension: .DSC or .DTA (any
// case) is a BES3T dataset, and either file of the pair may be named (the
// partner is looked up beside it, same stem, extension in the same case,
// then upper, then lower, then any case); anything else is read as text.
// text_unit forces the field unit of a text file (it is ignored for
// BES3T, whose descriptor names its unit).
MeasuredSpectrum read_measured_spectrum(const std::string &path,
                                        std::optional<FieldUnit> text_unit = std::nullopt);

// The same with the caller's choices.  The format is told by the extension
// (.DSC/.DTA BES3T, .par/.spc ESP or WinEPR, any case) and otherwise by the
// content: a BES3T descriptor (#DESC) or an ESP parameter file read with
// its partner, binary bytes refused, anything else read as text.
MeasuredSpectrum read_measured_spectrum(const std::string &path, const ReadOptions &options);

// A BES3T dataset from memory: the descriptor text, the data bytes, and the
// .XGF bytes when XTYP is IGD (else nullptr).  name is used in messages:
// with a .DSC, .DTA or .XGF extension (any case) stripped, the file at
// fault is named name + ".DSC", ".DTA" or ".XGF".
//
// Read: 1-D real or complex field sweeps.  Byte order from BSEQ (BIG, LIT),
// value format from IRFMT (D float64, F float32, I int32, S int16, C int8;
// the imaginary part of complex data by IIFMT if given, else IRFMT); the
// axis from XMIN, XWID, XPTS, the point k at
// XMIN + XWID * (k / (XPTS - 1)), or from the .XGF file (XPTS values in
// XFMT, default D, and BSEQ order) when XTYP is IGD; its unit from XUNI
// (G, mT, T or kG; G if XUNI is missing, with a note).  Complex data
// (IKKF CPLX, real and imaginary part interleaved) give their real part,
// with a note.  Refused: 2-D sets (YTYP or ZTYP not NODATA, YPTS or ZPTS
// above 1), several data components (IKKF REAL,REAL,...), NTUP axes,
// unknown format codes, and any disagreement between XPTS and the sizes of
// the data and axis files.  Keys are read from the descriptor and standard
// parameter layers; device sections (.DVC) and other layers are skipped.
MeasuredSpectrum parse_bes3t(const std::string &dsc_text, const std::string &dta_bytes,
                             const std::string *xgf_bytes, const std::string &name);
// The same with options: a 2-D set (YPTS above 1, ZPTS 1 at most; the data
// stored slice after slice) gives the slice options.slice, with a note
// naming its Y value: from YMIN and YWID (YTYP IDX), or from the .YGF
// bytes ygf_bytes (YTYP IGD: YPTS values in YFMT, default D, BSEQ order).
MeasuredSpectrum parse_bes3t(const std::string &dsc_text, const std::string &dta_bytes,
                             const std::string *xgf_bytes, const std::string &name, const ReadOptions &options,
                             const std::string *ygf_bytes = nullptr);

// A Bruker ESP or WinEPR spectrum from memory: the .par text and the .spc
// bytes; name as for parse_bes3t (".par" or ".spc" stripped, messages name
// name + ".par" or ".spc").  Both forms keep 4-byte values: WinEPR 32-bit
// floats in little-endian order, recognised by the parameter file's
// "DOS Format" (or "ASCII Format") line; the older ESP form 32-bit
// integers in big-endian order.  The field axis: GST (start) and GSI
// (width) when given, else HCF (centre) and HSW (width), in JUN's unit
// (gauss by default), RES points (else as many as the data hold), point k
// at start + width * k / (RES - 1); MF is the frequency in GHz and RMA the
// modulation amplitude in gauss.  A set of several slices (REY or SSY above
// 1) gives options.slice.  Refused: an experiment other than a field sweep
// (JEX), a unit that is no field unit, no axis, and data whose size does not
// match RES.
MeasuredSpectrum parse_esp(const std::string &par_text, const std::string &spc_bytes, const std::string &name,
                           const ReadOptions &options = {});

// A two-column text or CSV file from memory: field, intensity on each line,
// separated by a comma, a semicolon, or whitespace (a tab or spaces); '#'
// starts a comment that runs to the end of the line; blank lines are
// skipped; one header line is allowed before the first data line.  The
// field is in mT unless the header names gauss (a word "G" as in field_G,
// B/G, Field [G], or "gauss" in any case; the first unit word, G or mT, of
// the header counts) or unit says so; unit, when given, overrides the
// header (with a note when the two disagree).  At least 2 points, all
// finite.  name is used in messages.
MeasuredSpectrum parse_text_spectrum(const std::string &text, const std::string &name,
                                     std::optional<FieldUnit> unit = std::nullopt);
// The same with options.  Beyond the above: columns chosen (see
// ReadOptions) among any number of them, each data line holding as many
// as the first; decimal commas (330,5 with columns separated by
// semicolons, tabs or spaces) read as decimal points, with a note; without
// a header unit, the unit words of the comment lines before the data, when
// they all name one unit; a frequency in GHz named in the header or those
// comments ("9.4 GHz") as mw_GHz, with a note; binary bytes refused.
MeasuredSpectrum parse_text_spectrum(const std::string &text, const std::string &name, const ReadOptions &options);

}  // namespace pairspec
