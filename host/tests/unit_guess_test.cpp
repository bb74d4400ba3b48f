// The unit guesses behind the hints of the command line, the fit and the
// page (unit_guess.h): fields in gauss or tesla read as mT, mT read as
// gauss, and a distance in nm read as angstrom.
#include <gtest/gtest.h>

#include "config_json.h"
#include "unit_guess.h"

namespace pairspec {
namespace {

TEST(UnitGuess, FieldRangesAgainstTheLines) {
    // Lines of g = 2 at 9.5 GHz near 339 mT.
    struct Case {
        double lo, hi;
        const char *unit;  // "" for none
    } cases[] = {
        {330, 345, ""},          // meets the lines as read
        {3300, 3400, "G"},       // gauss typed as mT
        {0.33, 0.345, "T"},      // tesla typed as mT
        {33.0, 34.5, "mT"},      // mT that were read as gauss
        {1000, 1200, ""},        // no unit puts it on the lines
        {10000, 12000, ""},
    };
    for (const Case &c : cases) {
        const auto g = guess_field_unit(c.lo, c.hi, 336, 342);
        EXPECT_EQ(g ? g->unit : std::string(), c.unit) << c.lo << ".." << c.hi;
        if (g) EXPECT_TRUE(c.lo * g->factor <= 342 && c.hi * g->factor >= 336);
    }
}

TEST(UnitGuess, ConfigurationHints) {
    const std::string pair = R"("gA": [2.0034, 2.0034, 2.0034], "gB": [2.0034, 2.0034, 2.0034], "mw_GHz": 9.5)";
    const auto hints = [&](const std::string &rest) { return config_unit_hints(parse_config("{" + pair + ", " + rest + "}")); };
    EXPECT_TRUE(hints(R"("r_angstrom": [0, 0, 15], "field_mT": [330, 345])").empty());
    EXPECT_TRUE(hints(R"("r_angstrom": [0, 0, 15])").empty());  // no range: the automatic one
    EXPECT_TRUE(hints(R"("r_angstrom": [0, 0, 2.6])").empty());  // copper acetate's Cu-Cu
    const auto gauss = hints(R"("r_angstrom": [0, 0, 15], "field_mT": [3300, 3400])");
    ASSERT_EQ(gauss.size(), 1u);
    EXPECT_NE(gauss[0].find("looks like gauss"), std::string::npos) << gauss[0];
    EXPECT_NE(gauss[0].find("[330, 340]"), std::string::npos) << gauss[0];
    const auto tesla = hints(R"("r_angstrom": [0, 0, 15], "field_mT": [0.33, 0.345])");
    ASSERT_EQ(tesla.size(), 1u);
    EXPECT_NE(tesla[0].find("looks like tesla"), std::string::npos) << tesla[0];
    const auto nm = hints(R"("r_angstrom": [0, 0, 1.5])");
    ASSERT_EQ(nm.size(), 1u);
    EXPECT_NE(nm[0].find("[0, 0, 15]"), std::string::npos) << nm[0];
    // A mixture names the component.
    const auto mixed = config_unit_hints(parse_config(
        R"({"mw_GHz": 9.5, "components": [{"gA": [2, 2, 2], "gB": [2, 2, 2], "r_angstrom": [0, 0, 15]},)"
        R"( {"gA": [2, 2, 2], "gB": [2, 2, 2], "r_angstrom": [1.2, 0, 0]}]})"));
    ASSERT_EQ(mixed.size(), 1u);
    EXPECT_EQ(mixed[0].rfind("components[1].", 0), 0u) << mixed[0];
}

}  // namespace
}  // namespace pairspec
