// The marine client: its request URL and the tide outlook read from replies
// written in the service's published form.
#include "app/globe/weather/Marine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using vesk::app::globe::weather::marineSeaLevelUrl;
using vesk::app::globe::weather::parseTideOutlook;

// The reply carries seconds but the parser takes now in milliseconds, so the tests pass kT * 1000
// plus a multiple of kHourMs.
constexpr double kT = 1'700'000'000.0; // seconds
constexpr double kHourMs = 3'600'000.0;

// A reply with hourly levels from kT on; `levels` entries may be "null".
std::string reply(const std::vector<std::string> &levels, const std::string &cell = "\"latitude\":0.0,\"longitude\":0.0,")
{
    // Levels are pasted in unquoted, so an entry can be a number, null or a quoted string. An
    // empty `cell` leaves the coordinates out of the reply.
    std::string times, values;
    for (std::size_t i = 0; i < levels.size(); ++i) {
        // The cast to long matters: std::to_string of a double would add six decimals to the
        // timestamp.
        times += (i ? "," : "") + std::to_string(long(kT) + long(i) * 3600);
        values += (i ? "," : "") + levels[i];
    }
    return "{" + cell +
           "\"generationtime_ms\":0.2,\"utc_offset_seconds\":0,\"hourly_units\":{\"time\":\"unixtime\","
           "\"sea_level_height_msl\":\"m\"},\"hourly\":{\"time\":[" +
           times + "],\"sea_level_height_msl\":[" + values + "]}}";
}

// Nine hourly samples with one high, 3 at T + 2 h, and one low, -3 at T + 6 h. The neighbours of
// each turn differ, so its vertex falls off the hour.
const std::vector<std::string> kSwing = {"0", "1", "3", "2", "0", "-1", "-3", "-2", "0"};

TEST(Marine, RequestUrl)
{
    // -0.0004 rounds to zero but keeps its minus sign, giving -0.000.
    EXPECT_EQ(marineSeaLevelUrl(53.54321, -0.0004, "http://127.0.0.1:9"),
              "http://127.0.0.1:9/v1/marine?latitude=53.543&longitude=-0.000&hourly=sea_level_height_msl"
              "&timeformat=unixtime&forecast_days=3&cell_selection=sea");
}

TEST(Marine, InterpolatesNowAndTheTurnsOfTheTide)
{
    // A quarter of an hour after T lies between the levels 0 and 1, so the height is 0.25 and the
    // tide is rising.
    const auto outlook = parseTideOutlook(reply(kSwing), 0, 0, kT * 1000 + 0.25 * kHourMs);
    ASSERT_TRUE(outlook);
    ASSERT_TRUE(outlook->heightNow && outlook->rising);
    EXPECT_NEAR(*outlook->heightNow, 0.25, 1e-12);
    EXPECT_TRUE(*outlook->rising);
    ASSERT_TRUE(outlook->nextHigh && outlook->nextLow);
    // The turn is the vertex of a parabola through the highest sample and its neighbours. For 1,
    // 3, 2 the shift is (1 - 2) / (2 * (1 - 6 + 2)) = 1/6 h, so 10 minutes past T + 2 h, and the
    // height is 3 + 1/24 = 3.0417. The low mirrors this. Times may be off by 1 ms.
    EXPECT_NEAR(outlook->nextHigh->timeMs, kT * 1000 + (2 + 10.0 / 60) * kHourMs, 1);
    EXPECT_NEAR(outlook->nextHigh->height, 3.0417, 1e-4);
    EXPECT_NEAR(outlook->nextLow->timeMs, kT * 1000 + (6 + 10.0 / 60) * kHourMs, 1);
    EXPECT_NEAR(outlook->nextLow->height, -3.0417, 1e-4);
}

TEST(Marine, NowOutsideTheSeries)
{
    // An hour before the first sample there is nothing to interpolate between, so height and
    // direction stay empty, yet the coming turns are still reported.
    const auto before = parseTideOutlook(reply(kSwing), 0, 0, kT * 1000 - kHourMs);
    ASSERT_TRUE(before);
    EXPECT_FALSE(before->heightNow);
    EXPECT_FALSE(before->rising);
    EXPECT_TRUE(before->nextHigh && before->nextLow);
    // The series ends at T + 8 h. At T + 20 h no sample lies ahead, and there is no outlook at
    // all.
    EXPECT_FALSE(parseTideOutlook(reply(kSwing), 0, 0, kT * 1000 + 20 * kHourMs));
    // A turn whose sample lies after now counts even when its vertex falls
    // before now: 2, 3, 1 around 2 h puts the high at 1 h 50 min.
    const auto late =
        parseTideOutlook(reply({"0", "2", "3", "1", "0", "-1", "-3", "-2", "0"}), 0, 0, kT * 1000 + (1 + 55.0 / 60) * kHourMs);
    ASSERT_TRUE(late && late->nextHigh);
    EXPECT_NEAR(late->nextHigh->timeMs, kT * 1000 + (1 + 50.0 / 60) * kHourMs, 1);
}

TEST(Marine, UnusableReplies)
{
    // A longitude gap counts by its length on the ground: 1 degree at 60 north is as long as about
    // 0.5 degrees of latitude and passes, while 0.7 degrees of latitude is too far. Without a cell
    // the distance is not held against the reply. Eight numeric samples are the fewest accepted,
    // so one null among eight is enough to refuse.
    const struct {
        const char *what;
        std::string body;
        double lat, lon;
        bool usable;
    } cases[] = {
        {"empty body (failed request)", "", 0, 0, false},
        {"malformed", "{\"hourly\":{\"time\":[1,2", 0, 0, false},
        {"nested too deep", std::string(5000, '[') + std::string(5000, ']'), 0, 0, false},
        {"cell 0.7 degrees north of the equator", reply(kSwing, "\"latitude\":0.7,\"longitude\":0.0,"), 0, 0, false},
        {"cell 1 degree east at 60 north", reply(kSwing, "\"latitude\":60.0,\"longitude\":1.0,"), 60, 0, true},
        {"no cell given", reply(kSwing, ""), 45, 45, true},
        {"no hourly arrays", "{\"latitude\":0,\"longitude\":0,\"hourly\":{}}", 0, 0, false},
        {"levels not an array", "{\"hourly\":{\"time\":[1],\"sea_level_height_msl\":3}}", 0, 0, false},
        {"seven usable samples", reply({"0", "1", "3", "2", "0", "-1", "-3"}), 0, 0, false},
        {"eight usable samples", reply({"0", "1", "3", "2", "0", "-1", "-3", "-2"}), 0, 0, true},
        {"eight with one null", reply({"0", "1", "null", "2", "0", "-1", "-3", "-2"}), 0, 0, false},
        {"levels as strings", reply({"\"0\"", "\"1\"", "\"3\"", "\"2\"", "\"0\"", "\"-1\"", "\"-3\"", "\"-2\""}), 0, 0, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Now lies inside the series in every case, so a refusal comes from the reply or its cell
        // and not from the time.
        EXPECT_EQ(parseTideOutlook(c.body, c.lat, c.lon, kT * 1000 + 0.25 * kHourMs).has_value(), c.usable);
    }
}

TEST(Marine, ANullLevelDropsOnlyItsOwnSample)
{
    // Without index 1 the series runs 0 (T), 3 (T+2h), …: now at T + 1 h lies
    // between T and T + 2 h and interpolates to 1.5.
    std::vector<std::string> levels = kSwing;
    // Eight samples remain, just enough. The time of the null must go with it: if only the level
    // were dropped, 3 would move to T + 1 h and the height would read 3.
    levels[1] = "null";
    const auto outlook = parseTideOutlook(reply(levels), 0, 0, kT * 1000 + kHourMs);
    ASSERT_TRUE(outlook && outlook->heightNow);
    EXPECT_NEAR(*outlook->heightNow, 1.5, 1e-12);
}

} // namespace
