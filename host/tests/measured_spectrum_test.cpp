// Tests of the measured-spectrum readers.  The BES3T files are written here
// by a small writer of the format (descriptor text, data and axis bytes in
// either byte order), so every value read back is known exactly; the text
// reader gets small literal files.
#include "measured_spectrum.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using pairspec::DataError;
using pairspec::FieldUnit;
using pairspec::MeasuredSpectrum;

namespace {

// ---------------------------------------------------------------------------
// A BES3T writer.

enum class Fmt { D, F, I, S, C };

const char *code(Fmt f) { return f == Fmt::D ? "D" : f == Fmt::F ? "F" : f == Fmt::I ? "I" : f == Fmt::S ? "S" : "C"; }

// The n low bytes of u, most significant first when big.
void put_bytes(std::string &out, std::uint64_t u, int n, bool big) {
    for (int i = 0; i < n; ++i) {
        const int shift = 8 * (big ? n - 1 - i : i);
        out.push_back(static_cast<char>((u >> shift) & 0xff));
    }
}

// v stored as format f; integers must be in range.
void put(std::string &out, double v, Fmt f, bool big) {
    switch (f) {
        case Fmt::D: {
            std::uint64_t u;
            std::memcpy(&u, &v, 8);
            put_bytes(out, u, 8, big);
            break;
        }
        case Fmt::F: {
            const float x = static_cast<float>(v);
            std::uint32_t u;
            std::memcpy(&u, &x, 4);
            put_bytes(out, u, 4, big);
            break;
        }
        case Fmt::I: put_bytes(out, static_cast<std::uint64_t>(static_cast<std::int64_t>(v)), 4, big); break;
        case Fmt::S: put_bytes(out, static_cast<std::uint64_t>(static_cast<std::int64_t>(v)), 2, big); break;
        case Fmt::C: put_bytes(out, static_cast<std::uint64_t>(static_cast<std::int64_t>(v)), 1, big); break;
    }
}

std::string encode(const std::vector<double> &values, Fmt f, bool big) {
    std::string out;
    for (double v : values) put(out, v, f, big);
    return out;
}

// A dataset: descriptor keys (an empty value leaves the key out), data and
// optional axis bytes.
struct Bes3t {
    std::map<std::string, std::string> desc{{"DSRC", "EXP"},       {"BSEQ", "BIG"},   {"IKKF", "REAL"},
                                            {"XTYP", "IDX"},       {"YTYP", "NODATA"}, {"ZTYP", "NODATA"},
                                            {"IRFMT", "D"},        {"XPTS", "5"},      {"XMIN", "3300.000000"},
                                            {"XWID", "200.000000"}, {"TITL", "'test set'"}, {"XNAM", "'Field'"},
                                            {"XUNI", "'G'"}};
    std::map<std::string, std::string> spl{{"MWFQ", "9.4e+09"}, {"B0MA", "0.0002"}, {"B0VL", "0.34"}};
    std::string dta = encode({1, 2, 3, 4, 5}, Fmt::D, true);
    std::optional<std::string> xgf;
    std::optional<std::string> dsc_text;  // replaces the descriptor when set

    std::string dsc() const {
        if (dsc_text) return *dsc_text;
        std::string s = "#DESC\t1.2 * DESCRIPTOR INFORMATION ***********************\n*\n*\tDataset Type and Format:\n";
        for (const auto &[k, v] : desc)
            if (!v.empty()) s += k + "\t" + v + "\n";
        s += "*\n************************************************************\n*\n";
        s += "#SPL\t1.2 * STANDARD PARAMETER LAYER\n*\nOPER    xuser\nCMNT    \n";
        for (const auto &[k, v] : spl)
            if (!v.empty()) s += k + "    " + v + "\n";
        // The device and history layers hold names that must not be read
        // as keys: read, each would spoil the set.
        s += "*\n#DSL\t1.0 * DEVICE SPECIFIC LAYER\n*\n\n.DVC     signalChannel, 1.0\n\n"
             "ModAmp             2.000 G\nXPTS               7\nYPTS               12\n"
             "*\n#MHL\t1.0 * MANIPULATION HISTORY LAYER by BRUKER\nZPTS 4\n";
        return s;
    }
};

// A fresh folder per test.
class MeasuredFiles : public ::testing::Test {
  protected:
    fs::path dir;
    void SetUp() override {
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = fs::path(::testing::TempDir()) /
              (std::string("measured_") + info->test_suite_name() + "_" + info->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string path(const std::string &name) const { return (dir / name).string(); }
    void write(const std::string &name, const std::string &bytes) const {
        std::ofstream(dir / name, std::ios::binary) << bytes;
    }
    // Writes stem.DSC, stem.DTA and (if any) stem.XGF, with extensions in
    // the given case.
    void write(const std::string &stem, const Bes3t &set, bool lower_case = false) const {
        write(stem + (lower_case ? ".dsc" : ".DSC"), set.dsc());
        write(stem + (lower_case ? ".dta" : ".DTA"), set.dta);
        if (set.xgf) write(stem + (lower_case ? ".xgf" : ".XGF"), *set.xgf);
    }
};

bool has_note(const MeasuredSpectrum &m, const std::string &part) {
    for (const auto &n : m.notes)
        if (n.find(part) != std::string::npos) return true;
    return false;
}

// Runs f, which must throw a DataError naming file whose fault holds part.
void expect_data_error(const std::function<void()> &f, const std::string &file, const std::string &part) {
    try {
        f();
        ADD_FAILURE() << "no DataError; expected " << file << ": ..." << part << "...";
    } catch (const DataError &e) {
        EXPECT_EQ(e.file, file);
        const std::string what = e.what();
        EXPECT_EQ(what, file + ": " + e.fault);
        EXPECT_EQ(what.find('\n'), std::string::npos);
        EXPECT_NE(e.fault.find(part), std::string::npos) << "message: " << what;
    }
}

// ---------------------------------------------------------------------------
// BES3T: every value format in both byte orders reads back exactly.

struct FormatCase {
    Fmt fmt;
    std::vector<double> values;  // representable in the format
};

const FormatCase format_cases[] = {
    {Fmt::D,
     {3.141592653589793, -2.5e-300, std::numeric_limits<double>::max(), -0.1, std::numeric_limits<double>::denorm_min()}},
    {Fmt::F,
     {static_cast<float>(0.1), -std::numeric_limits<float>::max(), std::numeric_limits<float>::denorm_min(), 16777216.0,
      -1.5}},
    {Fmt::I, {-2147483648.0, 2147483647.0, 0.0, -1.0, 123456789.0}},
    {Fmt::S, {-32768.0, 32767.0, 0.0, -1.0, 258.0}},
    {Fmt::C, {-128.0, 127.0, 0.0, -1.0, 3.0}},
};

class MeasuredBes3tFormat : public ::testing::TestWithParam<std::tuple<int, bool>> {};

TEST_P(MeasuredBes3tFormat, ValuesAndAxisReadBackExactly) {
    const auto &[index, big] = GetParam();
    const FormatCase &c = format_cases[index];
    Bes3t set;
    set.desc["BSEQ"] = big ? "BIG" : "LIT";
    set.desc["IRFMT"] = code(c.fmt);
    set.dta = encode(c.values, c.fmt, big);
    const MeasuredSpectrum m = pairspec::parse_bes3t(set.dsc(), set.dta, nullptr, "set.DSC");
    EXPECT_EQ(m.intensity, c.values);
    // XMIN 3300 G, XWID 200 G over 5 points: 330 to 350 mT in 5 mT steps.
    EXPECT_EQ(m.field_mT, (std::vector<double>{330, 335, 340, 345, 350}));
    ASSERT_TRUE(m.mw_GHz);
    EXPECT_EQ(*m.mw_GHz, 9.4);
    ASSERT_TRUE(m.modulation_mT);
    EXPECT_DOUBLE_EQ(*m.modulation_mT, 0.2);  // B0MA 0.0002 T = 2 G peak to peak
    EXPECT_TRUE(m.notes.empty());
}

INSTANTIATE_TEST_SUITE_P(AllFormats, MeasuredBes3tFormat,
                         ::testing::Combine(::testing::Range(0, 5), ::testing::Bool()),
                         [](const auto &info) {
                             return std::string(code(format_cases[std::get<0>(info.param)].fmt)) +
                                    (std::get<1>(info.param) ? "_BIG" : "_LIT");
                         });

// Axes, units, complex data and descriptor forms.
struct AxisCase {
    const char *label;
    std::function<void(Bes3t &)> make;
    std::vector<double> field_mT;
    std::vector<double> intensity;
    const char *note;  // a part of a note, or ""
};

const std::vector<double> five{1, 2, 3, 4, 5};

const AxisCase axis_cases[] = {
    {"mT axis",
     [](Bes3t &s) {
         s.desc["XUNI"] = "'mT'";
         s.desc["XMIN"] = "330.25";
         s.desc["XWID"] = "2";
     },
     {330.25, 330.75, 331.25, 331.75, 332.25}, five, ""},
    {"unquoted unit, no MWFQ or B0MA",
     [](Bes3t &s) {
         s.desc["XUNI"] = "G";
         s.spl["MWFQ"] = "";
         s.spl["B0MA"] = "";
     },
     {330, 335, 340, 345, 350}, five, ""},
    {"XGF axis in G, little-endian, default XFMT D",
     [](Bes3t &s) {
         s.desc["XTYP"] = "IGD";
         s.desc["BSEQ"] = "LIT";
         s.desc["XMIN"] = "";
         s.desc["XWID"] = "";
         s.dta = encode(five, Fmt::D, false);
         s.xgf = encode({3300.5, 3301.25, 3310, 3400, 3512.75}, Fmt::D, false);
     },
     {330.05, 330.125, 331, 340, 351.275}, five, ""},
    {"XGF axis in mT as XFMT F, big-endian",
     [](Bes3t &s) {
         s.desc["XTYP"] = "IGD";
         s.desc["XFMT"] = "F";
         s.desc["XUNI"] = "'mT'";
         s.xgf = encode({330.5, 331.25, 332, 340, 351.75}, Fmt::F, true);
     },
     {330.5, 331.25, 332, 340, 351.75}, five, ""},
    {"complex data give the real part",
     [](Bes3t &s) {
         s.desc["IKKF"] = "CPLX";
         s.desc["IIFMT"] = "D";
         s.dta = encode({1, -10, 2, -20, 3, -30, 4, -40, 5, -50}, Fmt::D, true);
     },
     {330, 335, 340, 345, 350}, five, "real part"},
    {"complex int32 data, imaginary format from IRFMT",
     [](Bes3t &s) {
         s.desc["IKKF"] = "CPLX";
         s.desc["IRFMT"] = "I";
         s.desc["BSEQ"] = "LIT";
         s.dta = encode({1, 7, 2, 7, 3, 7, 4, 7, 5, 7}, Fmt::I, false);
     },
     {330, 335, 340, 345, 350}, five, "real part"},
    {"down sweep is reversed",
     [](Bes3t &s) {
         s.desc["XMIN"] = "3500";
         s.desc["XWID"] = "-200";
     },
     {330, 335, 340, 345, 350}, {5, 4, 3, 2, 1}, "reversed"},
    {"no XUNI: gauss, with a note", [](Bes3t &s) { s.desc["XUNI"] = ""; }, {330, 335, 340, 345, 350}, five, "no XUNI"},
    {"YPTS 1 is still 1-D", [](Bes3t &s) { s.desc["YPTS"] = "1"; }, {330, 335, 340, 345, 350}, five, ""},
};

TEST(MeasuredBes3t, AxesUnitsAndComplexData) {
    for (const AxisCase &c : axis_cases) {
        SCOPED_TRACE(c.label);
        Bes3t set;
        c.make(set);
        const MeasuredSpectrum m =
            pairspec::parse_bes3t(set.dsc(), set.dta, set.xgf ? &*set.xgf : nullptr, "set");
        EXPECT_EQ(m.field_mT, c.field_mT);
        EXPECT_EQ(m.intensity, c.intensity);
        if (*c.note) EXPECT_TRUE(has_note(m, c.note));
        else EXPECT_TRUE(m.notes.empty()) << m.notes.front();
    }
}

// A descriptor as it may come: CRLF endings, comment lines, a value
// continued over two lines, double quotes, units after MWFQ and B0MA.
TEST(MeasuredBes3t, TolerantDescriptor) {
    const std::string dsc =
        "* a comment line\r\n#DESC\t1.2 * DESCRIPTOR INFORMATION\r\nBSEQ    \"LIT\"\r\nIRFMT   'F'\r\n"
        "XPTS    3\r\nXMIN    330\r\nXWID    \\\r\n 4\r\nXUNI    \"mT\"\r\nTITL    'a ''quoted'' title'\r\n"
        "#SPL\t1.2\r\nMWFQ    34.0 GHz\r\nB0MA    0.5 G\r\n";
    const MeasuredSpectrum m = pairspec::parse_bes3t(dsc, encode({1, 2, 3}, Fmt::F, false), nullptr, "x");
    EXPECT_EQ(m.field_mT, (std::vector<double>{330, 332, 334}));
    EXPECT_EQ(m.intensity, (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(m.mw_GHz, 34.0);
    EXPECT_EQ(m.modulation_mT, 0.05);
}

// Files: either of the pair may be named, extensions in either case, the
// partner found in any case; the text unit does not apply to BES3T.
TEST_F(MeasuredFiles, Bes3tPairsByEitherName) {
    Bes3t set;
    set.desc["XTYP"] = "IGD";
    set.xgf = encode({3300, 3310, 3320, 3330, 3340}, Fmt::D, true);
    write("upper", set);
    write("lower", set, true);
    write("mixed.dsc", set.dsc());
    write("mixed.Dta", set.dta);
    write("mixed.xGf", *set.xgf);
    for (const char *name : {"upper.DSC", "upper.DTA", "lower.dsc", "lower.dta", "mixed.dsc", "mixed.Dta"}) {
        SCOPED_TRACE(name);
        const MeasuredSpectrum m = pairspec::read_measured_spectrum(path(name), FieldUnit::mT);
        EXPECT_EQ(m.field_mT, (std::vector<double>{330, 331, 332, 333, 334}));
        EXPECT_EQ(m.intensity, five);
        EXPECT_EQ(m.mw_GHz, 9.4);
    }
}

// ---------------------------------------------------------------------------
// BES3T: each bad set is refused, naming the file at fault.

struct BadSet {
    const char *label;
    std::function<void(Bes3t &)> make;
    const char *named;     // the file given to read_measured_spectrum: "DSC" or "DTA"
    const char *at_fault;  // extension of the file named in the message
    const char *fault;     // part of the message
    bool write_dsc = true, write_dta = true;  // false leaves the file out (and the from-memory variant)
};

std::vector<BadSet> bad_sets() {
    const auto same = [](Bes3t &) {};
    return {
        {"missing data file", same, "DSC", "DTA", "missing data file (the partner of ", true, false},
        {"missing descriptor", same, "DTA", "DSC", "missing descriptor file", false, true},
        {"missing axis file", [](Bes3t &s) { s.desc["XTYP"] = "IGD"; }, "DSC", "XGF", "missing axis file"},
        {"truncated data", [](Bes3t &s) { s.dta.resize(37); }, "DSC", "DTA", "truncated: 37 bytes"},
        {"XPTS short of the data", [](Bes3t &s) { s.desc["XPTS"] = "4"; }, "DTA", "DTA", "XPTS disagrees"},
        {"empty data", [](Bes3t &s) { s.dta.clear(); }, "DTA", "DTA", "empty file"},
        {"empty descriptor", [](Bes3t &s) { s.dsc_text = " \n"; }, "DTA", "DSC", "empty descriptor file"},
        {"not a descriptor",
         [](Bes3t &s) {
             s.desc.clear();
             s.spl.clear();
         },
         "DTA", "DSC", "no BES3T descriptor keys"},
        {"unknown IRFMT", [](Bes3t &s) { s.desc["IRFMT"] = "Q"; }, "DSC", "DSC", "unknown value format IRFMT 'Q'"},
        {"ASCII IRFMT", [](Bes3t &s) { s.desc["IRFMT"] = "A"; }, "DSC", "DSC", "unknown value format"},
        {"unknown XFMT",
         [](Bes3t &s) {
             s.desc["XTYP"] = "IGD";
             s.desc["XFMT"] = "X";
             s.xgf = std::string(40, '\0');
         },
         "DSC", "DSC", "unknown value format XFMT"},
        {"unknown byte order", [](Bes3t &s) { s.desc["BSEQ"] = "MID"; }, "DSC", "DSC", "unknown byte order"},
        {"no byte order", [](Bes3t &s) { s.desc["BSEQ"] = ""; }, "DSC", "DSC", "gives no BSEQ"},
        {"2-D by YTYP",
         [](Bes3t &s) {
             s.desc["YTYP"] = "IGD";
             s.desc["YPTS"] = "10";
         },
         "DSC", "DSC", "a 2-D dataset"},
        {"2-D by YPTS", [](Bes3t &s) { s.desc["YPTS"] = "3"; }, "DTA", "DSC", "a 2-D dataset"},
        {"several components", [](Bes3t &s) { s.desc["IKKF"] = "REAL,REAL"; }, "DSC", "DSC", "several data components"},
        {"one point",
         [](Bes3t &s) {
             s.desc["XPTS"] = "1";
             s.dta.resize(8);
         },
         "DSC", "DSC", "fewer than 2 points"},
        {"XPTS not a count", [](Bes3t &s) { s.desc["XPTS"] = "5.5"; }, "DSC", "DSC", "not a count"},
        {"not a field axis", [](Bes3t &s) { s.desc["XUNI"] = "'ns'"; }, "DSC", "DSC", "not a field unit"},
        {"NTUP axis", [](Bes3t &s) { s.desc["XTYP"] = "NTUP"; }, "DSC", "DSC", "XTYP 'NTUP'"},
        {"XMIN not a number", [](Bes3t &s) { s.desc["XMIN"] = "low"; }, "DSC", "DSC", "XMIN 'low'"},
        {"zero sweep width", [](Bes3t &s) { s.desc["XWID"] = "0"; }, "DSC", "DSC", "point 2: field 330 mT repeats"},
        {"NaN intensity",
         [](Bes3t &s) { s.dta = encode({1, 2, std::numeric_limits<double>::quiet_NaN(), 4, 5}, Fmt::D, true); },
         "DSC", "DTA", "point 3: non-finite intensity"},
        {"infinite float intensity",
         [](Bes3t &s) {
             s.desc["IRFMT"] = "F";
             s.dta = encode({1, 2, 3, 4, std::numeric_limits<double>::infinity()}, Fmt::F, true);
         },
         "DSC", "DTA", "point 5: non-finite intensity"},
        {"truncated axis file",
         [](Bes3t &s) {
             s.desc["XTYP"] = "IGD";
             s.xgf = encode({3300, 3310, 3320}, Fmt::D, true);
         },
         "DTA", "XGF", "truncated: 24 bytes"},
        {"axis file turns back",
         [](Bes3t &s) {
             s.desc["XTYP"] = "IGD";
             s.xgf = encode({3300, 3310, 3320, 3315, 3330}, Fmt::D, true);
         },
         "DSC", "XGF", "point 4: field 331.5 mT after 332 mT breaks the rising sweep"},
        {"bad MWFQ", [](Bes3t &s) { s.spl["MWFQ"] = "fast"; }, "DSC", "DSC", "MWFQ 'fast'"},
        {"bad B0MA unit", [](Bes3t &s) { s.spl["B0MA"] = "0.1 V"; }, "DSC", "DSC", "B0MA '0.1 V'"},
    };
}

TEST_F(MeasuredFiles, BadBes3tSetsNameTheFileAtFault) {
    for (const BadSet &c : bad_sets()) {
        SCOPED_TRACE(c.label);
        Bes3t set;
        c.make(set);
        fs::remove_all(dir);
        fs::create_directories(dir);
        if (c.write_dsc) write("set.DSC", set.dsc());
        if (c.write_dta) write("set.DTA", set.dta);
        if (set.xgf) write("set.XGF", *set.xgf);
        expect_data_error([&] { pairspec::read_measured_spectrum(path(std::string("set.") + c.named)); },
                          path(std::string("set.") + c.at_fault), c.fault);
        if (c.write_dsc && c.write_dta)
            expect_data_error(
                [&] { pairspec::parse_bes3t(set.dsc(), set.dta, set.xgf ? &*set.xgf : nullptr, "mem.dsc"); },
                std::string("mem.") + c.at_fault, c.fault);
    }
}

TEST_F(MeasuredFiles, UnreadableFiles) {
    fs::create_directories(dir / "folder.DSC");
    expect_data_error([&] { pairspec::read_measured_spectrum(path("folder.DSC")); }, path("folder.DSC"),
                      "is a directory");
    expect_data_error([&] { pairspec::read_measured_spectrum(path("absent.DTA")); }, path("absent.DTA"),
                      "no such file");
    expect_data_error([&] { pairspec::read_measured_spectrum(path("absent.csv")); }, path("absent.csv"),
                      "no such file");
    // A partner that cannot be read is named as the file at fault.
    write("pair.DSC", Bes3t().dsc());
    fs::create_directories(dir / "pair.DTA");
    expect_data_error([&] { pairspec::read_measured_spectrum(path("pair.DSC")); }, path("pair.DTA"),
                      "is a directory");
}

// ---------------------------------------------------------------------------
// Text

struct TextCase {
    const char *label;
    std::string text;
    std::optional<FieldUnit> unit;
    std::vector<double> field_mT;
    std::vector<double> intensity;
    const char *note;
};

const TextCase text_cases[] = {
    {"whitespace, mT", "330 1\n331   -2.5\n332\t0.125\n", {}, {330, 331, 332}, {1, -2.5, 0.125}, ""},
    {"CSV with a field_G header", "field_G,intensity\n3300,1\n3310.5,2\n", {}, {330, 331.05}, {1, 2}, ""},
    {"semicolons, comments, blank lines", "# exported spectrum\n# B in mT\n330;1 # first\n\n  331 ; 2\n# end\n", {},
     {330, 331}, {1, 2}, ""},
    {"tabs with a B/G header", "B/G\tI\n3300\t1\n3310\t2\n", {}, {330, 331}, {1, 2}, ""},
    {"header Field [G]", "Field [G], Intensity [a.u.]\n3300, 1\n3310, 2\n", {}, {330, 331}, {1, 2}, ""},
    {"header gauss, whitespace", "Gauss  signal\n3300 1\n3310 2\n", {}, {330, 331}, {1, 2}, ""},
    {"header in mT", "Field (mT); dX''/dB (G)\n330;1\n331;2\n", {}, {330, 331}, {1, 2}, ""},
    {"header without unit", "field intensity\n330 1\n331 2\n", {}, {330, 331}, {1, 2}, ""},
    {"G by argument", "3300 1\n3310 2\n", FieldUnit::G, {330, 331}, {1, 2}, ""},
    {"argument overrides header", "field_G,i\n330,1\n331,2\n", FieldUnit::mT, {330, 331}, {1, 2}, "header names G"},
    {"down sweep reversed", "332 3\n331 2\n330 1\n", {}, {330, 331, 332}, {1, 2, 3}, "reversed"},
    {"BOM, CRLF, trailing separators", "\xEF\xBB\xBF" "330,1,\r\n331,2,\r\n", {}, {330, 331}, {1, 2}, ""},
    {"exponents and signs", "3.3e2 1e-3\n+3.31E2 -2.5E-3\n", {}, {330, 331}, {1e-3, -2.5e-3}, ""},
    {"old Mac line ends", "330 1\r331 2\r", {}, {330, 331}, {1, 2}, ""},
    {"decimal commas, blanks", "330,5 1,25\n331,5\t-2,5e-3\n", {}, {330.5, 331.5}, {1.25, -2.5e-3}, "decimal commas"},
    {"decimal commas, semicolons", "B/mT;I\n330,5;1\n331;2,5\n", {}, {330.5, 331}, {1, 2.5}, "decimal commas"},
    {"unit in a comment line", "# field in gauss\n3300 1\n3310 2\n", {}, {330, 331}, {1, 2}, ""},
    {"unit words of the comments agree", "# B [G]\n# sweep 200 G\n3300 1\n3310 2\n", {}, {330, 331}, {1, 2}, ""},
    {"comments naming both units", "# B in G, modulation 0.1 mT\n330 1\n331 2\n", {}, {330, 331}, {1, 2}, "name both G and mT"},
    {"header unit before comment unit", "# field in mT\nB [G], I\n3300, 1\n3310, 2\n", {}, {330, 331}, {1, 2}, ""},
    {"index, field, intensity without a header", "1 3300 5\n2 3310 6\n3 3320 7\n", FieldUnit::G, {330, 331, 332},
     {5, 6, 7}, "column 1 counts the points"},
    {"the export's header chooses", "Index\tField [G]\tIntensity\n0\t3300\t5\n1\t3310\t6\n", {}, {330, 331}, {5, 6},
     "column 2 ('Field [G]') read as the field and column 3 ('Intensity')"},
    {"real and imaginary parts by the header", "B_mT,Real,Imag\n330,1,9\n331,2,9\n", {}, {330, 331}, {1, 2},
     "column 1 ('B_mT') read as the field and column 2 ('Real')"},
    {"frequency in a comment", "# recorded at 9.4312 GHz\n330 1\n331 2\n", {}, {330, 331}, {1, 2}, "9.4312 GHz"},
    // A lone lower-case g is a g-factor, not gauss, in a header or a comment.
    {"a g column in the header", "B g\n330 1\n331 2\n", {}, {330, 331}, {1, 2}, ""},
    {"a g-value in a comment", "# marker at g 2.0023\n330 1\n331 2\n", {}, {330, 331}, {1, 2}, ""},
    {"T by argument", "0.25 1\n0.5 2\n", FieldUnit::T, {250, 500}, {1, 2}, ""},
};

TEST(MeasuredText, ReadsColumnsHeadersAndUnits) {
    for (const TextCase &c : text_cases) {
        SCOPED_TRACE(c.label);
        const MeasuredSpectrum m = pairspec::parse_text_spectrum(c.text, "s.csv", c.unit);
        EXPECT_EQ(m.field_mT, c.field_mT);
        EXPECT_EQ(m.intensity, c.intensity);
        EXPECT_EQ(m.mw_GHz.has_value(), std::string(c.label) == "frequency in a comment");
        if (m.mw_GHz) {
            EXPECT_EQ(*m.mw_GHz, 9.4312);
        }
        EXPECT_FALSE(m.modulation_mT);
        if (*c.note) EXPECT_TRUE(has_note(m, c.note)) << (m.notes.empty() ? "no notes" : m.notes.front());
        else EXPECT_TRUE(m.notes.empty()) << m.notes.front();
    }
}

struct BadText {
    const char *label;
    std::string text;
    const char *fault;
};

const BadText bad_texts[] = {
    {"empty", "", "empty file"},
    {"blank", "  \n\t\n", "empty file"},
    {"comments only", "# a\n# b\n", "no data lines"},
    {"header only", "field,intensity\n", "no data lines"},
    {"one point", "# c\n330 1\n", "only 1 point"},
    {"word in the data", "# c\n330 1\n\n331 abc\n", "line 4: 'abc' is not a number"},
    {"second header", "field,int\nB,I\n330,1\n331,2\n", "line 2: 'B' is not a number (one header line only"},
    {"header after data", "330 1\nfield int\n331 2\n", "line 2: 'field' is not a number"},
    {"three columns, none an index", "330 1 2\n331 1 2\n", "line 1: 3 columns; choose the field and intensity columns with --columns F,I"},
    {"a line short of the first", "1 330 1\n2 331\n", "line 2: 2 columns, where line 1 has 3"},
    {"commas both ways", "330,5,2,5\n331,5,3,5\n", "4 columns; choose the field and intensity columns with --columns F,I (counted from 1; in Python columns=(F, I)); if the file writes decimal commas"},
    {"one column", "330 1\n331\n", "line 2: 1 column, expected 2"},
    {"empty column", "330,1\n,2\n", "line 2: empty column"},
    {"NaN", "330 nan\n331 1\n", "line 1: non-finite or out-of-range value 'nan'"},
    {"infinity", "330 1\ninf 1\n", "line 2: non-finite or out-of-range value 'inf'"},
    {"overflow", "330 1\n331 1e999\n", "line 2: non-finite or out-of-range value '1e999'"},
    {"repeated field", "330 1\n330 2\n", "line 2: field 330 mT repeats line 1's"},
    {"sweep turns back", "330 1\n# c\n331 2\n330.5 3\n", "line 4: field 330.5 mT after 331 mT breaks the rising"},
    {"binary junk", std::string("\x00\x01\x02 \xff\n", 6), "binary data, not text"},
};

TEST(MeasuredText, BadFilesNameTheLine) {
    for (const BadText &c : bad_texts) {
        SCOPED_TRACE(c.label);
        expect_data_error([&] { pairspec::parse_text_spectrum(c.text, "bad.txt"); }, "bad.txt", c.fault);
    }
}

TEST_F(MeasuredFiles, TextFiles) {
    write("s.csv", "field_G,intensity\n3300,1\n3310,2\n");
    write("s.txt", "3300 1\n3310 2\n");
    write("s.DTA.txt", "330 1\n331 2\n");
    const std::vector<double> expected{330, 331};
    EXPECT_EQ(pairspec::read_measured_spectrum(path("s.csv")).field_mT, expected);
    EXPECT_EQ(pairspec::read_measured_spectrum(path("s.txt"), FieldUnit::G).field_mT, expected);
    EXPECT_EQ(pairspec::read_measured_spectrum(path("s.DTA.txt")).field_mT, expected);
    fs::create_directories(dir / "folder.csv");
    expect_data_error([&] { pairspec::read_measured_spectrum(path("folder.csv")); }, path("folder.csv"),
                      "is a directory");
    write("bad.csv", "330 1\n331 x\n");
    expect_data_error([&] { pairspec::read_measured_spectrum(path("bad.csv")); }, path("bad.csv"),
                      "line 2: 'x' is not a number");
}

}  // namespace

// The unit is marked as not stated where nothing in the file names it.
TEST(MeasuredText, UnitStatedOrNot) {
    EXPECT_FALSE(pairspec::parse_text_spectrum("3300 1\n3310 2\n", "s").field_unit_stated);
    EXPECT_FALSE(pairspec::parse_text_spectrum("# G and mT\n3300 1\n3310 2\n", "s").field_unit_stated);
    EXPECT_TRUE(pairspec::parse_text_spectrum("# B/G\n3300 1\n3310 2\n", "s").field_unit_stated);
    EXPECT_TRUE(pairspec::parse_text_spectrum("3300 1\n3310 2\n", "s", FieldUnit::mT).field_unit_stated);
    Bes3t set;
    set.desc["XUNI"] = "";
    EXPECT_FALSE(pairspec::parse_bes3t(set.dsc(), set.dta, nullptr, "x").field_unit_stated);
}

// Columns chosen by number, counted from 1.
TEST(MeasuredText, ColumnsChosen) {
    pairspec::ReadOptions o;
    o.columns = std::pair{3, 2};
    const MeasuredSpectrum m = pairspec::parse_text_spectrum("a b c d\n1 10 330 7\n2 20 331 8\n", "s", o);
    EXPECT_EQ(m.field_mT, (std::vector<double>{330, 331}));
    EXPECT_EQ(m.intensity, (std::vector<double>{10, 20}));
    o.columns = std::pair{2, 5};
    expect_data_error([&] { pairspec::parse_text_spectrum("1 330 7\n2 331 8\n", "s", o); }, "s",
                      "line 1: 3 columns, but columns 2,5 were asked for");
    o.columns = std::pair{2, 2};
    expect_data_error([&] { pairspec::parse_text_spectrum("1 330 7\n2 331 8\n", "s", o); }, "s",
                      "two different column numbers");
}

// ---------------------------------------------------------------------------
// BES3T: one slice of a 2-D set.

TEST(MeasuredBes3t, SliceOfA2DSet) {
    Bes3t set;
    set.desc["YTYP"] = "IDX";
    set.desc["YPTS"] = "3";
    set.desc["YMIN"] = "0";
    set.desc["YWID"] = "60";
    set.desc["YNAM"] = "'Time'";
    set.desc["YUNI"] = "'s'";
    set.desc["IRFMT"] = "S";
    set.dta = encode({1, 2, 3, 4, 5, 10, 20, 30, 40, 50, -1, -2, -3, -4, -5}, Fmt::S, true);
    pairspec::ReadOptions o;
    for (std::size_t slice : {0, 1, 2}) {
        o.slice = slice;
        const MeasuredSpectrum m = pairspec::parse_bes3t(set.dsc(), set.dta, nullptr, "set", o);
        const double f = slice == 0 ? 1 : slice == 1 ? 10 : -1;
        EXPECT_EQ(m.intensity, (std::vector<double>{f, 2 * f, 3 * f, 4 * f, 5 * f}));
        EXPECT_EQ(m.field_mT, (std::vector<double>{330, 335, 340, 345, 350}));
        EXPECT_TRUE(has_note(m, "slice " + std::to_string(slice) + " of 3"));
    }
    EXPECT_TRUE(has_note(pairspec::parse_bes3t(set.dsc(), set.dta, nullptr, "set", o), "at Time = 60 s"));
    expect_data_error([&] { pairspec::parse_bes3t(set.dsc(), set.dta, nullptr, "set"); }, "set.DSC",
                      "choose one of its 3 slices with --slice 0..2");
    o.slice = 3;
    expect_data_error([&] { pairspec::parse_bes3t(set.dsc(), set.dta, nullptr, "set", o); }, "set.DSC",
                      "--slice 3: the dataset has 3 slices, 0..2");
    set.dta.resize(20);
    o.slice = 0;
    expect_data_error([&] { pairspec::parse_bes3t(set.dsc(), set.dta, nullptr, "set", o); }, "set.DTA",
                      "truncated: 20 bytes, but XPTS 15");
}

// ---------------------------------------------------------------------------
// ESP and WinEPR: the parameter file as text, the data written by the
// test's own encoder (int32 big-endian, float32 little-endian).

struct Esp {
    std::map<std::string, std::string> par{{"JSS", "0"}, {"JEX", "field-sweep"}, {"HCF", "3400"}, {"HSW", "200"},
                                           {"RES", "5"},  {"MF", "9.5"},         {"RMA", "2"}};
    bool winepr = false;
    std::vector<double> values{100, -200, 300, -400, 2147483647};
    std::string par_text() const {
        std::string s = winepr ? "DOS  Format\r\n" : "";
        for (const auto &[k, v] : par)
            if (!v.empty()) s += k + " " + v + (winepr ? "\r\n" : "\n");
        return s;
    }
    std::string spc() const { return encode(values, winepr ? Fmt::F : Fmt::I, !winepr); }
};

struct EspCase {
    const char *label;
    std::function<void(Esp &)> make;
    std::vector<double> field_mT, intensity;
    const char *note;
};

const EspCase esp_cases[] = {
    {"ESP: int32 big-endian, HCF/HSW in G", [](Esp &) {}, {330, 335, 340, 345, 350}, {100, -200, 300, -400, 2147483647},
     "ESP data (32-bit integers, big-endian)"},
    {"WinEPR: float32 little-endian, GST/GSI preferred",
     [](Esp &e) {
         e.winepr = true;
         e.par["GST"] = "3000";
         e.par["GSI"] = "400";
         e.values = {0.5, -1.25, 3.0e-7, 1e30, -7};
     },
     {300, 310, 320, 330, 340}, {0.5, -1.25, static_cast<float>(3.0e-7), static_cast<float>(1e30), -7},
     "WinEPR data (32-bit floats, little-endian)"},
    {"JUN mT, no RES: the points from the file",
     [](Esp &e) {
         e.par["JUN"] = "mT";
         e.par["RES"] = "";
         e.par["HCF"] = "340";
         e.par["HSW"] = "20";
     },
     {330, 335, 340, 345, 350}, {100, -200, 300, -400, 2147483647}, ""},
    {"a down sweep", [](Esp &e) { e.par["HSW"] = "-200"; }, {330, 335, 340, 345, 350},
     {2147483647, -400, 300, -200, 100}, "reversed"},
};

TEST(MeasuredEsp, ValuesAndAxis) {
    for (const EspCase &c : esp_cases) {
        SCOPED_TRACE(c.label);
        Esp e;
        c.make(e);
        const MeasuredSpectrum m = pairspec::parse_esp(e.par_text(), e.spc(), "x.par");
        EXPECT_EQ(m.field_mT, c.field_mT);
        EXPECT_EQ(m.intensity, c.intensity);
        EXPECT_EQ(m.mw_GHz, 9.5);
        EXPECT_EQ(m.modulation_mT, 0.2);  // RMA 2 G
        EXPECT_EQ(m.format, e.winepr ? "WinEPR" : "ESP");
        if (*c.note) {
            EXPECT_TRUE(has_note(m, c.note));
        }
    }
}

TEST(MeasuredEsp, SlicesAndBadSets) {
    Esp e;
    e.par["REY"] = "2";
    e.values = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    pairspec::ReadOptions o;
    o.slice = 1;
    EXPECT_EQ(pairspec::parse_esp(e.par_text(), e.spc(), "x", o).intensity, (std::vector<double>{6, 7, 8, 9, 10}));
    expect_data_error([&] { pairspec::parse_esp(e.par_text(), e.spc(), "x"); }, "x.par",
                      "a 2-D set of 2 slices of 5 points: only 1-D field sweeps are read; choose one slice with --slice 0..1");
    struct Bad {
        const char *label;
        std::function<void(Esp &)> make;
        const char *file, *fault;
    };
    const Bad bad[] = {
        {"size against RES", [](Esp &s) { s.values.pop_back(); }, "x.spc", "16 bytes hold 4 values, but RES 5 needs 5"},
        {"no axis", [](Esp &s) { s.par["HCF"] = ""; }, "x.par", "no field axis"},
        {"ENDOR", [](Esp &s) { s.par["JEX"] = "ENDOR"; }, "x.par", "JEX 'ENDOR': not a field sweep"},
        {"frequency axis", [](Esp &s) { s.par["JUN"] = "MHz"; }, "x.par", "JUN 'MHz' is not a field unit"},
        {"not a parameter file", [](Esp &s) { s.par = {{"HELLO", "1"}}; }, "x.par", "no ESP parameter keys"},
        {"bad number", [](Esp &s) { s.par["HSW"] = "wide"; }, "x.par", "HSW 'wide' is not a number"},
    };
    for (const Bad &b : bad) {
        SCOPED_TRACE(b.label);
        Esp s;
        b.make(s);
        expect_data_error([&] { pairspec::parse_esp(s.par_text(), s.spc(), "x.spc"); }, b.file, b.fault);
    }
    Esp s;
    expect_data_error([&] { pairspec::parse_esp(s.par_text(), s.spc().substr(0, 7), "x"); }, "x.spc",
                      "7 bytes: not a whole number of 4-byte values");
}

// Files: either of the pair by extension in any case, and by content under
// other names; binary bytes without a partner refused.
TEST_F(MeasuredFiles, EspPairsByExtensionAndContent) {
    Esp e;
    write("a.par", e.par_text());
    write("a.spc", e.spc());
    write("b.PAR", e.par_text());
    write("b.SPC", e.spc());
    write("c.txt", e.par_text());  // a parameter file by its content
    write("c.spc", e.spc());
    write("d.dat", e.spc());  // binary data by its content, the .par beside it
    write("d.par", e.par_text());
    for (const char *name : {"a.par", "a.spc", "b.PAR", "b.SPC", "c.txt", "d.dat"}) {
        SCOPED_TRACE(name);
        const MeasuredSpectrum m = pairspec::read_measured_spectrum(path(name), pairspec::ReadOptions{});
        EXPECT_EQ(m.field_mT, (std::vector<double>{330, 335, 340, 345, 350}));
        EXPECT_EQ(m.intensity, e.values);
    }
    // A BES3T descriptor by its content.
    Bes3t set;
    write("e.txt", set.dsc());
    write("e.DTA", set.dta);
    EXPECT_EQ(pairspec::read_measured_spectrum(path("e.txt"), pairspec::ReadOptions{}).intensity, five);
    write("f.dat", e.spc());
    expect_data_error([&] { pairspec::read_measured_spectrum(path("f.dat"), pairspec::ReadOptions{}); }, path("f.dat"),
                      "binary data, not text, and no .par or .DSC file");
    write("g.par", e.par_text());
    expect_data_error([&] { pairspec::read_measured_spectrum(path("g.par"), pairspec::ReadOptions{}); }, path("g.spc"),
                      "missing data file (the partner of");
}
