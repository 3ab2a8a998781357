// The built-in time-zone table against the IANA zone.tab installed on this
// machine, when that is the release the table was made from.
#include "app/shell/StartLocation.h"
#include "app/shell/TimeZonePlaces.h"

#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>

using namespace vesk::app;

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

TEST(TimeZonePlacesReferenceTest, MatchesZoneTab)
{
    const std::string zoneTab = vesk::test::readFile("/usr/share/zoneinfo/zone.tab");
    if (zoneTab.empty())
        GTEST_SKIP() << "no zone.tab on this machine";
    if (zoneTab.find("\tAmerica/Coyhaique") == std::string::npos || zoneTab.find("\tAsia/Choibalsan") != std::string::npos)
        GTEST_SKIP() << "the installed zone.tab is of another release";

    std::map<std::string, std::pair<double, double>> reference;
    std::istringstream in(zoneTab);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        std::string country, coordinates, zone;
        std::getline(fields, country, '\t');
        std::getline(fields, coordinates, '\t');
        std::getline(fields, zone, '\t');
        const std::size_t split = coordinates.find_first_of("+-", 1);
        reference[zone] = {degrees(coordinates.substr(0, split), 2), degrees(coordinates.substr(split), 3)};
    }
    ASSERT_EQ(reference.size(), timeZonePlaces.size());
    for (const auto &[zone, position] : reference) {
        const auto place = placeForTimeZone(QByteArray::fromStdString(zone));
        ASSERT_TRUE(place.has_value()) << zone;
        // rounded to 4 decimals
        EXPECT_NEAR(place->lat, position.first, 0.0000501) << zone;
        EXPECT_NEAR(place->lon, position.second, 0.0000501) << zone;
        EXPECT_DOUBLE_EQ(place->lat, std::round(place->lat * 10000) / 10000) << zone;
    }
}
