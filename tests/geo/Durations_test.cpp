/*
 * Pins the wording of durations given in hours and in milliseconds, and the travel time estimate,
 * at rounding edges and for negative and NaN input.
 */
#include "geo/Durations.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vesk::geo;

TEST(Durations, HoursAndMinutes)
{
    // Minutes are rounded before hours are split off: 59.6 minutes become 60 and read 1 h. The
    // tiny 0.001 h, 0.06 minutes, still shows as 1 min.
    const struct {
        double hours;
        const char *text;
    } cases[] = {
        {0, "0 min"},  {0.001, "1 min"},        {0.5, "30 min"},       {1, "1 h"},         {1.5, "1 h 30 min"},    {2.999, "3 h"},
        {-1, "0 min"}, {std::nan(""), "0 min"}, {59.4 / 60, "59 min"}, {59.6 / 60, "1 h"}, {25.25, "25 h 15 min"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(formatHoursMinutes(c.hours), c.text) << c.hours;
}

TEST(Durations, Milliseconds)
{
    // Here zero minutes stay visible after the hours, as in 1h 0m.
    const struct {
        double ms;
        const char *text;
    } cases[] = {
        {0, "0m"},     {90000, "2m"}, {5400000, "1h 30m"},  {3599999, "1h 0m"}, {-5, "0m"}, {std::nan(""), "0m"},
        {29999, "0m"}, {30000, "1m"}, {86400000, "24h 0m"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(formatDurationMs(c.ms), c.text) << c.ms;
}

TEST(Durations, WalkingTime)
{
    // 5 km at 4 km/h take 1.25 h; the other two arguments add the remaining hour.
    EXPECT_DOUBLE_EQ(estimatedTravelHours(5000, 300, 100, 4), 2.25);
    EXPECT_DOUBLE_EQ(estimatedTravelHours(5000, -50, 0, 0), 0);
    EXPECT_DOUBLE_EQ(estimatedTravelHours(5000, -50, -10, 5), 1);
    EXPECT_DOUBLE_EQ(estimatedTravelHours(-100, 0, 0, 5), 0);
    // An unusable speed gives zero, not infinity or NaN.
    EXPECT_DOUBLE_EQ(estimatedTravelHours(1000, 0, 0, -3), 0);
    EXPECT_DOUBLE_EQ(estimatedTravelHours(1000, 0, 0, std::nan("")), 0);
}
