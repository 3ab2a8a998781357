// The built-in time-zone table against the IANA zone.tab of the release it
// was made from (2025b, kept beside this test), whatever release this
// machine has installed.
#include "app/shell/StartLocation.h"
#include "app/shell/TimeZonePlaces.h"

#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <sstream>

using namespace vesk::app::shell;

namespace {

// "+DDMM" / "+DDMMSS" (latitude) or "+DDDMM" / "+DDDMMSS" (longitude) in degrees.
double degrees(const std::string &text, std::size_t degreeDigits)
{
    const double sign = text[0] == '-' ? -1 : 1;
    const std::string digits = text.substr(1);
    const double d = std::stod(digits.substr(0, degreeDigits));
    const double m = std::stod(digits.substr(degreeDigits, 2));
    const double s = digits.size() > degreeDigits + 2 ? std::stod(digits.substr(degreeDigits + 2)) : 0;
    return sign * (d + m / 60 + s / 3600);
}

} // namespace

namespace {

using ZoneTable = std::map<std::string, std::pair<double, double>>;

ZoneTable parseZoneTab(const std::string &text)
{
    ZoneTable table;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        std::string country, coordinates, zone;
        std::getline(fields, country, '\t');
        std::getline(fields, coordinates, '\t');
        std::getline(fields, zone, '\t');
        const std::size_t split = coordinates.find_first_of("+-", 1);
        table[zone] = {degrees(coordinates.substr(0, split), 2), degrees(coordinates.substr(split), 3)};
    }
    return table;
}

void expectPlaces(const ZoneTable &reference, const std::string &what)
{
    for (const auto &[zone, position] : reference) {
        const auto place = placeForTimeZone(QByteArray::fromStdString(zone));
        ASSERT_TRUE(place.has_value()) << zone << " of " << what;
        // rounded to 4 decimals
        EXPECT_NEAR(place->lat, position.first, 0.0000501) << zone << " of " << what;
        EXPECT_NEAR(place->lon, position.second, 0.0000501) << zone << " of " << what;
        EXPECT_DOUBLE_EQ(place->lat, std::round(place->lat * 10000) / 10000) << zone;
    }
}

} // namespace

// Every row of the release the table was made from, and no other zone.
TEST(TimeZonePlacesReferenceTest, MatchesTheZoneTabOfItsRelease)
{
    const std::string zoneTab = vesk::test::readFile(std::filesystem::path(VESK_TEST_SOURCE_DIR) / "zone-2025b.tab");
    ASSERT_EQ(zoneTab.rfind("# version 2025b ", 0), 0u) << "the kept zone.tab is missing or altered";
    const ZoneTable reference = parseZoneTab(zoneTab);
    ASSERT_EQ(reference.size(), timeZonePlaces.size());
    expectPlaces(reference, "release 2025b");
}
