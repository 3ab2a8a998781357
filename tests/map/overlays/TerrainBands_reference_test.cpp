// The numbers of the saved band text against node's String(x), and the
// cleaning rules of the band editor's text as a table.
#include "map/terrain/TerrainBands.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace vesk::map::terrain;

// Band text is checked in two ways: encodeBands must give, character for character, what node
// prints for the same doubles, and cleanBands must keep just the bands that a table marks as
// usable. The first test feeds one list of values both to a node script and to a TerrainBands, so
// the two sides start from equal numbers. The second also pins the limit of twelve bands and the
// unit signs.
TEST(TerrainBandsReference, SavedNumbersAreJavaScriptNumberText)
{
    VESK_REQUIRE_PROGRAM("node", "nodejs");
    std::vector<double> values = {0.0,
                                  -0.0,
                                  0.1,
                                  -500,
                                  1000,
                                  1e21,
                                  1e-7,
                                  123456789012345680000.0,
                                  3281 / 3.28084,
                                  -1640 / 3.28084,
                                  2.5,
                                  1.0 / 3.0,
                                  5e-324,
                                  1.7976931348623157e308};
    std::mt19937_64 random(4711);
    std::uniform_real_distribution<double> wide(-1e4, 1e4);
    // Dividing by 1 up to 1e8 spreads the magnitudes: a draw of 50 at i = 8 becomes 5e-7, below
    // the 1e-6 where JavaScript changes to exponent form.
    for (int i = 0; i < 60; ++i)
        values.push_back(wide(random) / std::pow(10.0, i % 9));
    // Each value as a band's lower end, with an upper end one above it.
    std::string script = "const v=[";
    TerrainBands bands{kElevation, {}};
    for (size_t i = 0; i < values.size(); ++i) {
        std::ostringstream literal;
        // Seventeen significant digits bring a double back unchanged, so node parses the very
        // value encodeBands gets.
        literal.precision(17);
        literal << values[i];
        script += (i ? "," : "") + std::string(std::signbit(values[i]) && values[i] == 0 ? "-0" : literal.str());
        // At 1e21 the added 1 is lost to rounding and both ends are equal; encodeBands must write
        // such a band too, since it does no cleaning.
        bands.bands.push_back({values[i], values[i] + 1.0, "#000000"});
    }
    script += "];console.log('elevation'+v.map(x=>';'+String(x)+','+String(x+1)+',#000000').join(''))";
    std::string out;
    ASSERT_EQ(vesk::test::runCommand("node -e " + vesk::test::shellQuote(script), &out), 0);
    // console.log ends its line, which the encoded text does not.
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    EXPECT_EQ(encodeBands(bands), out);
}

TEST(TerrainBandsReference, CleaningKeepsUsableBandsInOrderUpToTwelve)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        TerrainBand band;
        bool kept;
    } cases[] = {
        {{0, 1, "#1a9850"}, true},     {{0, 1, "#1A9850"}, true},    {{1, 1, "#000000"}, false},    {{2, 1, "#000000"}, false},
        {{-inf, 1, "#000000"}, false}, {{0, nan, "#000000"}, false}, {{0, 1, "#12345"}, false},     {{0, 1, "#1234567"}, false},
        {{0, 1, "1234567"}, false},    {{0, 1, "#12345g"}, false},   {{200, 300, "#ffffff"}, true},
    };
    TerrainBands input{kSlope, {}};
    std::vector<TerrainBand> expected;
    // Kept bands are expected in table order, so the two with the same 0 to 1 range must both
    // survive, unsorted and unmerged.
    for (const Case &c : cases) {
        input.bands.push_back(c.band);
        if (c.kept)
            expected.push_back(c.band);
    }
    const TerrainBands cleaned = cleanBands(input);
    EXPECT_EQ(cleaned.kind, kSlope);
    EXPECT_EQ(cleaned.bands, expected);
    // Thirteen usable bands keep the first twelve.
    TerrainBands many{kElevation, {}};
    for (int i = 0; i < 13; ++i)
        many.bands.push_back({double(i), double(i) + 1, "#00ff00"});
    EXPECT_EQ(cleanBands(many).bands.size(), 12u);
    // Starts run from 0 to 12, so a last start of 11 shows that the surplus band is cut from the
    // end.
    EXPECT_EQ(cleanBands(many).bands.back().from, 11);
    // Units: degrees for slope and aspect whatever the units, feet or metres
    // for elevation.
    EXPECT_EQ(bandUnit(kSlope, false), "\u00b0");
    EXPECT_EQ(bandUnit(kAspect, true), "\u00b0");
    EXPECT_EQ(bandUnit(kElevation, true), "ft");
    EXPECT_EQ(bandUnit(kElevation, false), "m");
}
