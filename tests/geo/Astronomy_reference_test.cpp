// Sun times, moon phase and moon times against suncalc, one node run per
// table of places and times.
#include "geo/Astronomy.h"
#include "tests/geo/ReferenceTools.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <random>
#include <string>
#include <vector>

using namespace vesk::geo;
using namespace vesk::geo::test;

namespace {

// One row of a sample table: milliseconds since 1970 UTC, then degrees north and east.
struct Place {
    double time;
    double lat;
    double lon;
};

// Draws the table from a fixed seed, so a failing row comes up again on the next run. With
// wholeDays the times are midnights UTC and no millisecond is drawn, so the two kinds of table
// hold different places as well as different times.
std::vector<Place> samplePlaces(int count, bool wholeDays)
{
    std::mt19937_64 rng(31337);
    std::uniform_real_distribution<double> lat(-70, 70);
    std::uniform_real_distribution<double> polar(-89, 89);
    std::uniform_real_distribution<double> lon(-180, 180);
    std::uniform_int_distribution<int64_t> day(10957, 25567); // 2000 to 2040
    std::uniform_int_distribution<int64_t> millisecond(0, 86399999);
    std::vector<Place> places;
    while (static_cast<int>(places.size()) < count) {
        // Days since 1970 times 86400000 milliseconds, in 64-bit integers; day 10957 gives
        // 946684800000, the start of 2000. Such values fit a double exactly.
        const double t = static_cast<double>(day(rng) * 86400000 + (wholeDays ? 0 : millisecond(rng)));
        // Rows 0, 4, 8 and so on may lie as far as 89 degrees north or south, the rest stay within
        // 70. The far ones supply the days without a sunrise or moonrise that the tests count at
        // their end.
        places.push_back({t, places.size() % 4 == 0 ? polar(rng) : lat(rng), lon(rng)});
    }
    return places;
}

// Compares a time that may be missing: an empty optional must match a JSON null, and two present
// times may differ by the tolerance in milliseconds. A failed ASSERT leaves this helper but not
// the calling test, which goes on with its next comparison.
void expectSameTime(const std::optional<double> &ours, const nlohmann::json &reference, double tolerance, const std::string &what)
{
    ASSERT_EQ(ours.has_value(), !reference.is_null()) << what;
    if (ours)
        EXPECT_NEAR(*ours, reference.get<double>(), tolerance) << what;
}

class AgainstSuncalc : public ::testing::Test {
protected:
    void SetUp() override
    {
        VESK_REQUIRE_TOOL(haveReferencePackages(), "node (nodejs) or the pinned packages of tests/reference/geo");
    }

    // Sends all lines to one script run and parses the answers, the answer at index i belonging to
    // line i. It returns a value, so it has to use EXPECT, as the ASSERT macros need a void
    // function.
    std::vector<nlohmann::json> ask(const std::vector<std::string> &lines)
    {
        const auto answers = runNodeScript("sun_moon.js", lines);
        EXPECT_TRUE(answers.has_value());
        std::vector<nlohmann::json> result;
        if (!answers)
            return result;
        EXPECT_EQ(answers->size(), lines.size());
        for (const auto &a : *answers)
            result.push_back(nlohmann::json::parse(a));
        // After a wrong number of answers, already recorded as a failure above, this cuts the
        // surplus or fills up with JSON nulls.
        result.resize(lines.size());
        return result;
    }
};

} // namespace

TEST_F(AgainstSuncalc, SunTimes)
{
    const auto places = samplePlaces(3000, false);
    std::vector<std::string> lines;
    for (const auto &p : places)
        lines.push_back("sun " + exactText(p.time) + " " + exactText(p.lat) + " " + exactText(p.lon));
    const auto answers = ask(lines);
    int polarDays = 0;
    // The answer array holds sunrise, sunset, dawn, dusk and solar noon in that order. The first
    // four may be null, while solar noon must be a number even where the sun does not rise.
    for (size_t i = 0; i < places.size(); ++i) {
        const SunTimes ours = sunTimes(places[i].lat, places[i].lon, places[i].time);
        const auto &r = answers[i];
        expectSameTime(ours.sunrise, r[0], 1, lines[i] + " sunrise");
        expectSameTime(ours.sunset, r[1], 1, lines[i] + " sunset");
        expectSameTime(ours.dawn, r[2], 1, lines[i] + " dawn");
        expectSameTime(ours.dusk, r[3], 1, lines[i] + " dusk");
        EXPECT_NEAR(ours.solarNoon, r[4].get<double>(), 1) << lines[i];
        polarDays += ours.sunrise ? 0 : 1;
    }
    EXPECT_GT(polarDays, 10); // the table reaches the polar day and night
}

TEST_F(AgainstSuncalc, MoonPhase)
{
    const auto places = samplePlaces(3000, false);
    std::vector<std::string> lines;
    for (const auto &p : places)
        lines.push_back("phase " + exactText(p.time));
    // The phase depends on the time alone, so the places' latitudes and longitudes are not sent.
    const auto answers = ask(lines);
    for (size_t i = 0; i < places.size(); ++i) {
        const MoonPhase ours = moonPhase(places[i].time);
        EXPECT_NEAR(ours.fraction, answers[i][0].get<double>(), 1e-12) << lines[i];
        EXPECT_NEAR(ours.phase, answers[i][1].get<double>(), 1e-12) << lines[i];
    }
}

TEST_F(AgainstSuncalc, MoonRiseAndSet)
{
    // Whole days, so both sides search for the moon's rise and set from midnight UTC.
    const auto places = samplePlaces(2000, true);
    std::vector<std::string> lines;
    for (const auto &p : places)
        lines.push_back("moon " + exactText(p.time) + " " + exactText(p.lat) + " " + exactText(p.lon));
    const auto answers = ask(lines);
    int withBoth = 0;
    int always = 0;
    for (size_t i = 0; i < places.size(); ++i) {
        const MoonTimes ours = moonRiseSet(places[i].lat, places[i].lon, places[i].time);
        const auto &r = answers[i];
        expectSameTime(ours.rise, r[0], 2, lines[i] + " rise");
        expectSameTime(ours.set, r[1], 2, lines[i] + " set");
        EXPECT_EQ(ours.alwaysUp, r[2].get<bool>()) << lines[i];
        EXPECT_EQ(ours.alwaysDown, r[3].get<bool>()) << lines[i];
        withBoth += (ours.rise && ours.set) ? 1 : 0;
        always += (ours.alwaysUp || ours.alwaysDown) ? 1 : 0;
    }
    // Guards the sample itself: without enough rows of both kinds, the comparisons above could
    // pass while hardly testing a rise with a set, or a moon that stays up or down.
    EXPECT_GT(withBoth, 1000);
    EXPECT_GT(always, 5);
}
