// The forecast clients: request URLs and replies written in the services'
// published forms (Open-Meteo "current", MET Norway locationforecast compact).
#include "app/globe/weather/Forecast.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

using namespace vesk::app::globe::weather;

TEST(Forecast, RequestUrls)
{
    EXPECT_EQ(openMeteoCurrentUrl(51.5, -0.1234, false, "http://127.0.0.1:1"),
              "http://127.0.0.1:1/v1/forecast?latitude=51.500&longitude=-0.123"
              "&current=temperature_2m,weather_code,wind_speed_10m&temperature_unit=celsius&wind_speed_unit=kmh");
    // Setting the flag must change the temperature unit and the wind unit together; a mix of
    // fahrenheit and kmh would not match.
    EXPECT_EQ(openMeteoCurrentUrl(51.5, -0.1234, true, "http://127.0.0.1:1"),
              "http://127.0.0.1:1/v1/forecast?latitude=51.500&longitude=-0.123"
              "&current=temperature_2m,weather_code,wind_speed_10m&temperature_unit=fahrenheit&wind_speed_unit=mph");
    // There is no unit flag here: imperial values are asked of parseMetNorwayCurrent instead,
    // which converts after the reply has arrived.
    EXPECT_EQ(metNorwayCompactUrl(51.5, -0.1234, "http://127.0.0.1:2"),
              "http://127.0.0.1:2/weatherapi/locationforecast/2.0/compact?lat=51.500&lon=-0.123");
}

TEST(Forecast, OpenMeteoReplies)
{
    // Where usable is false the numbers after it are fillers and are not compared. A reply needs a
    // numeric temperature to be usable, while wind and code may be missing, which the table writes
    // as NAN and nullopt.
    const struct {
        const char *what;
        std::string body;
        bool usable;
        double temperature, wind;
        std::optional<double> code;
    } cases[] = {
        {"full",
         R"({"latitude":51.5,"longitude":-0.12,"current_units":{"temperature_2m":"°C"},)"
         R"("current":{"time":"2024-05-01T12:00","interval":900,"temperature_2m":14.2,"weather_code":3,"wind_speed_10m":11.5}})",
         true, 14.2, 11.5, 3.0},
        {"no wind, no code", R"({"current":{"temperature_2m":-3}})", true, -3, NAN, std::nullopt},
        {"no temperature", R"({"current":{"weather_code":3,"wind_speed_10m":4}})", false, 0, 0, std::nullopt},
        {"temperature as text", R"({"current":{"temperature_2m":"14.2"}})", false, 0, 0, std::nullopt},
        {"error object", R"({"error":true,"reason":"Latitude must be in range of -90 to 90°."})", false, 0, 0, std::nullopt},
        {"empty (failed request)", "", false, 0, 0, std::nullopt},
        {"cut short", R"({"current":{"temperature_2m":14)", false, 0, 0, std::nullopt},
        {"nested too deep", std::string(4000, '[') + std::string(4000, ']'), false, 0, 0, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const auto weather = parseOpenMeteoCurrent(c.body, false);
        // A failure here leaves the whole test, which keeps the dereferences below from touching
        // an empty result.
        ASSERT_EQ(weather.has_value(), c.usable);
        if (!weather)
            continue;
        EXPECT_DOUBLE_EQ(weather->temperature, c.temperature);
        // NaN is unequal even to itself, so a missing wind needs its own check instead of
        // EXPECT_DOUBLE_EQ.
        if (std::isnan(c.wind))
            EXPECT_TRUE(std::isnan(weather->windSpeed));
        else
            EXPECT_DOUBLE_EQ(weather->windSpeed, c.wind);
        EXPECT_EQ(weather->weatherCode, c.code);
        EXPECT_FALSE(weather->imperial);
    }
}

// The symbol arguments go into the JSON as they are, so a string must bring its own quotes, and a
// bare 3 makes the symbol a number.
std::string metReply(const std::string &next1, const std::string &next6,
                     const std::string &details = R"("air_temperature":10,"wind_speed":5)")
{
    return R"({"type":"Feature","geometry":{"type":"Point","coordinates":[-0.123,51.5,14]},"properties":{"meta":{"updated_at":"2024-05-01T11:00:00Z"},"timeseries":[{"time":"2024-05-01T12:00:00Z","data":{"instant":{"details":{)" +
           details + R"(}},"next_1_hours":{"summary":{"symbol_code":)" + next1 +
           R"(}},"next_6_hours":{"summary":{"symbol_code":)" + next6 + R"(}}}}]}})";
}

TEST(Forecast, MetNorwaySymbols)
{
    // The one-hour symbol decides unless it is empty or not a string; then the six-hour one does,
    // as in "" with "snow" giving 73. An unknown symbol does not fall back: "somethingnew" gives 3
    // although "rain" stands behind it. Dropping _night from clearsky_day_night leaves
    // clearsky_day, which is not matched either, hence 3.
    const struct {
        std::string next1, next6;
        double code;
    } cases[] = {
        {R"("partlycloudy_day")", R"("rain")", 2},
        {R"("partlycloudy_night")", R"("rain")", 2},
        {R"("partlycloudy_polartwilight")", R"("rain")", 2},
        {R"("heavyrainandthunder")", R"("rain")", 95},
        {R"("lightssnowshowersandthunder_day")", R"("rain")", 95},
        {R"("somethingnew")", R"("rain")", 3},
        {R"("")", R"("snow")", 73},
        {"3", R"("heavysnowshowers_night")", 86},
        {R"("")", R"("")", 3},
        {R"("clearsky_day_night")", R"("")", 3}, // only one suffix goes
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.next1 + " " + c.next6);
        const auto weather = parseMetNorwayCurrent(metReply(c.next1, c.next6), false);
        ASSERT_TRUE(weather);
        // An empty optional never equals a double, so a missing code fails here too.
        EXPECT_EQ(weather->weatherCode, c.code);
    }
}

TEST(Forecast, MetNorwayUnitsAndFailures)
{
    const auto metric = parseMetNorwayCurrent(metReply(R"("fair_day")", R"("")"), false);
    const auto imperial = parseMetNorwayCurrent(metReply(R"("fair_day")", R"("")"), true);
    ASSERT_TRUE(metric && imperial);
    EXPECT_DOUBLE_EQ(metric->temperature, 10);
    // The reply gives wind in metres per second: 5 times 3.6 is 18 km/h.
    EXPECT_DOUBLE_EQ(metric->windSpeed, 18);
    EXPECT_DOUBLE_EQ(imperial->temperature, 50);
    // 5 times 2.23694 is 11.1847 mph. The tolerance pins that rounded factor: 2.236936 would land
    // 0.00002 away and fail.
    EXPECT_NEAR(imperial->windSpeed, 11.1847, 1e-9);
    EXPECT_TRUE(imperial->imperial);

    // These details replace the default ones and carry no wind, which must cost only the wind and
    // not the whole reply.
    const auto noWind = parseMetNorwayCurrent(metReply(R"("fog")", R"("")", R"("air_temperature":-1.5)"), false);
    ASSERT_TRUE(noWind);
    EXPECT_TRUE(std::isnan(noWind->windSpeed));
    EXPECT_EQ(noWind->weatherCode, 45);

    // The loop deduces one element type from the braces, so a bare literal among these strings
    // would not compile.
    for (const std::string body :
         {std::string(R"({"properties":{"timeseries":[]}})"), std::string(R"({"properties":{"timeseries":{}}})"),
          metReply(R"("fog")", R"("")", R"("wind_speed":3)"), std::string(""), std::string("<html>502</html>")}) {
        SCOPED_TRACE(body);
        EXPECT_FALSE(parseMetNorwayCurrent(body, false));
    }
}

TEST(Forecast, ConditionsInWords)
{
    // Codes must match exactly: 2.5 is not cut down to 2, and 4 gets the placeholder although it
    // lies between known codes. Casting NaN or 1e300 to int is undefined in C++, so a lookup has
    // to sort them out before any such cast.
    const struct {
        std::optional<double> code;
        const char *label, *icon;
    } cases[] = {
        {0.0, "Clear", "sun"},
        {2.0, "Partly cloudy", "partly"},
        {48.0, "Rime fog", "fog"},
        {57.0, "Freezing drizzle", "rain"},
        {77.0, "Snow grains", "snow"},
        {82.0, "Violent showers", "rain"},
        {95.0, "Thunderstorm", "storm"},
        {99.0, "Thunderstorm", "storm"},
        {2.5, "\xE2\x80\x94", "cloud"},
        {std::numeric_limits<double>::quiet_NaN(), "\xE2\x80\x94", "cloud"},
        {4.0, "\xE2\x80\x94", "cloud"},
        {1e300, "\xE2\x80\x94", "cloud"},
        {std::nullopt, "\xE2\x80\x94", "cloud"},
    };
    for (const auto &c : cases) {
        const WeatherCondition condition = weatherCondition(c.code);
        EXPECT_EQ(condition.label, c.label);
        EXPECT_EQ(condition.icon, c.icon);
    }
}

} // namespace
