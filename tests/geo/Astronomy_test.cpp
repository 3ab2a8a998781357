/*
 * Checks the sun, moon, Julian day and refraction functions against fixed values, with no outside
 * tool. utcMs turns a calendar time into the milliseconds the functions take, and utcText turns
 * their results back into text, so a mismatch shows as two readable times. Beside the fixed values
 * stand rules that must hold over a range: the order of the phase names, the moon's flags in the
 * far north, and the bound on refraction.
 */
#include "geo/Astronomy.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <string>

using namespace vesk::geo;

namespace {

// std::tm counts years from 1900 and months from 0, hence the two subtractions. timegm reads the
// fields as UTC, where mktime would apply the machine's time zone and shift every expected value.
double utcMs(int year, int month, int day, int hour, int minute)
{
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    return static_cast<double>(timegm(&t)) * 1000.0;
}

// A time as the clock shows it, "YYYY-MM-DD HH:MM:SS" UTC (milliseconds
// dropped).
std::string utcText(std::optional<double> ms)
{
    if (!ms)
        return "none";
    // floor rather than a bare cast, which rounds towards zero: -500 ms is second -1, or 23:59:59
    // on the last day of 1969, and not second 0.
    const std::time_t seconds = static_cast<std::time_t>(std::floor(*ms / 1000.0));
    std::tm t{};
    gmtime_r(&seconds, &t);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &t);
    return buffer;
}

} // namespace

TEST(Astronomy, SunTimes)
{
    // On the equator at the equinox the day is nearly even about solar noon: 6:03:20 from sunrise
    // to noon and 6:03:19 from noon to sunset, with dawn and dusk about 20 minutes 40 seconds
    // outside them.
    const SunTimes equinox = sunTimes(0, 0, utcMs(2025, 3, 20, 12, 0));
    EXPECT_EQ(utcText(equinox.sunrise), "2025-03-20 06:05:26");
    EXPECT_EQ(utcText(equinox.sunset), "2025-03-20 18:12:05");
    EXPECT_EQ(utcText(equinox.dawn), "2025-03-20 05:44:46");
    EXPECT_EQ(utcText(equinox.dusk), "2025-03-20 18:32:46");
    EXPECT_EQ(utcText(equinox.solarNoon), "2025-03-20 12:08:46");

    // At 122.3 degrees west the sun runs about 8 hours behind UTC, so the sunset of this day
    // carries the next UTC date.
    const SunTimes portland = sunTimes(45.5, -122.3, utcMs(2025, 6, 21, 20, 0));
    EXPECT_EQ(utcText(portland.sunrise), "2025-06-21 12:21:47");
    EXPECT_EQ(utcText(portland.sunset), "2025-06-22 04:02:50");
    EXPECT_EQ(utcText(portland.solarNoon), "2025-06-21 20:12:19");

    // The sun stays above the horizon all day, so none of the four crossings exists, yet solar
    // noon is still given.
    const SunTimes midnightSun = sunTimes(78, 15, utcMs(2025, 6, 21, 12, 0));
    EXPECT_FALSE(midnightSun.sunrise || midnightSun.sunset || midnightSun.dawn || midnightSun.dusk);
    EXPECT_EQ(utcText(midnightSun.solarNoon).substr(0, 10), "2025-06-21");

    const SunTimes polarNight = sunTimes(78, 15, utcMs(2025, 12, 21, 12, 0));
    EXPECT_FALSE(polarNight.sunrise || polarNight.sunset);

    // A latitude that is no number must give an empty sunrise, not an optional that holds NaN.
    const SunTimes nowhere = sunTimes(std::nan(""), 0, utcMs(2025, 3, 20, 12, 0));
    EXPECT_FALSE(nowhere.sunrise.has_value());
}

TEST(Astronomy, MoonPhases)
{
    // The phase runs from 0 to 1 with the full moon near 0.5. The second row has phase 0.989 and
    // is still called new moon, so that name covers both ends of the cycle.
    const struct {
        double time;
        double fraction;
        double phase;
        const char *name;
    } cases[] = {
        {utcMs(2025, 1, 13, 12, 0), 0.997, 0.483, "Full moon"},
        {utcMs(2025, 1, 29, 12, 0), 0.001, 0.989, "New moon"},
        {utcMs(2025, 2, 5, 12, 0), 0.520, 0.256, "First quarter"},
    };
    for (const auto &c : cases) {
        const MoonPhase p = moonPhase(c.time);
        EXPECT_NEAR(p.fraction, c.fraction, 0.0005);
        EXPECT_NEAR(p.phase, c.phase, 0.0005);
        EXPECT_EQ(p.phaseName, c.name);
    }
    // Every name of the cycle appears, in order, over one lunation.
    std::vector<std::string> names;
    // Hourly steps over about 29.5 days, noting a name just when it differs from the one before.
    // The span begins and ends at a new moon, which is why that name stands twice in the expected
    // list.
    for (double t = utcMs(2025, 1, 29, 12, 0); t < utcMs(2025, 2, 28, 0, 0); t += 3600000.0) {
        const std::string name = moonPhase(t).phaseName;
        if (names.empty() || names.back() != name)
            names.push_back(name);
    }
    const std::vector<std::string> expected = {"New moon",       "Waxing crescent", "First quarter",
                                               "Waxing gibbous", "Full moon",       "Waning gibbous",
                                               "Last quarter",   "Waning crescent", "New moon"};
    EXPECT_EQ(names, expected);
}

TEST(Astronomy, MoonRiseAndSet)
{
    const MoonTimes portland = moonRiseSet(45.5, -122.3, utcMs(2025, 3, 20, 0, 0));
    EXPECT_EQ(utcText(portland.rise), "2025-03-20 08:35:29");
    EXPECT_EQ(utcText(portland.set), "2025-03-20 16:51:19");
    EXPECT_FALSE(portland.alwaysUp || portland.alwaysDown);

    // Far north the moon stays up or down for whole days at a time.
    int always = 0;
    // With neither a rise nor a set exactly one flag must be true, which comparing the two with NE
    // checks; with either of them present, both flags must be false.
    for (int day = 1; day <= 28; ++day) {
        const MoonTimes t = moonRiseSet(80, 0, utcMs(2025, 1, day, 0, 0));
        if (!t.rise && !t.set) {
            EXPECT_NE(t.alwaysUp, t.alwaysDown) << day;
            ++always;
        } else {
            EXPECT_FALSE(t.alwaysUp || t.alwaysDown) << day;
        }
    }
    EXPECT_GT(always, 5);
}

TEST(Astronomy, JulianDays)
{
    EXPECT_DOUBLE_EQ(toDays(946728000000.0), 0); // 2000-01-01 12:00 UTC, J2000.0
    EXPECT_DOUBLE_EQ(fromJulian(2451545.0), 946728000000.0);
    // Near this Julian day a double steps by about 0.04 ms, so the added 0.4 ms survives the sum
    // and it is fromJulian that drops it.
    EXPECT_DOUBLE_EQ(fromJulian(2451545.0 + 0.4 / 86400000.0), 946728000000.0); // truncated
}

TEST(Astronomy, RefractionStaysBoundedBelowTheHorizon)
{
    constexpr double kRad = 0.017453292519943295;
    // The formula itself where it is sound: 1.02' / tan(10.26 / 5.10 degrees)
    // at the horizon, 1.02' / tan(10 + 10.26 / 15.10 degrees) at 10 degrees,
    // and more just below the horizon.
    EXPECT_NEAR(atmosphericRefraction(0) / kRad * 60, 29.038, 0.001);
    EXPECT_NEAR(atmosphericRefraction(10 * kRad) / kRad * 60, 5.409, 0.001);
    EXPECT_GT(atmosphericRefraction(-0.5 * kRad), atmosphericRefraction(0));
    // Near -5.1 degrees the formula has a pole; the result never leaves the
    // formula's own range (at most about 0.75 degrees).
    double largest = 0;
    // About 3.1 million heights from straight down to straight up. The step is fine enough to come
    // close to the pole, and ASSERT stops at the first bad value instead of reporting thousands.
    for (double h = -90 * kRad; h <= 90 * kRad; h += 1e-6) {
        const double r = atmosphericRefraction(h);
        ASSERT_TRUE(std::isfinite(r)) << h;
        largest = std::max(largest, std::fabs(r));
    }
    EXPECT_LT(largest, 0.76 * kRad);
    // The first height is -5.1 degrees, the pole itself; the second is about -5.04 degrees. Both
    // must give exactly 0, so the cut covers a stretch around the pole and not one point.
    EXPECT_EQ(atmosphericRefraction(-0.0890117918517108), 0);
    EXPECT_EQ(atmosphericRefraction(-0.088), 0);
}
