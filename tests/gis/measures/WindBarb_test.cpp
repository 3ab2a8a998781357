/*
 * Runs a table of speeds through windBarbParts and checks the split: speeds round to the nearest
 * 5, then give 50s as pennants, 10s as barbs and a last 5 as a half barb.
 */
#include <gtest/gtest.h>

#include <limits>

#include "gis/measures/WindBarb.h"

using vesk::gis::measures::windBarbParts;

TEST(WindBarb, SplitsRoundedSpeedsIntoPennantsAndBarbs)
{
    struct Case {
        double speed;
        bool calm;
        int speedOut, pennants, barbs, halfBarbs;
    };
    // 67 becomes 65 = 50 + 10 + 5. 2.9 is calm although 5 is its nearest step; 3 is not.
    const Case cases[] = {
        {2.9, true, 0, 0, 0, 0},
        {2.4, true, 0, 0, 0, 0},
        {-4, true, 0, 0, 0, 0},
        {3, false, 5, 0, 0, 1},
        {7.4, false, 5, 0, 0, 1},
        {7.5, false, 10, 0, 1, 0},
        {50, false, 50, 1, 0, 0},
        {67, false, 65, 1, 1, 1},
        {148, false, 150, 3, 0, 0},
        {std::numeric_limits<double>::quiet_NaN(), true, 0, 0, 0, 0},
        {std::numeric_limits<double>::infinity(), true, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        const auto barb = windBarbParts(c.speed);
        EXPECT_EQ(barb.calm, c.calm) << c.speed;
        EXPECT_EQ(barb.speed, c.speedOut) << c.speed;
        EXPECT_EQ(barb.pennants, c.pennants) << c.speed;
        EXPECT_EQ(barb.barbs, c.barbs) << c.speed;
        EXPECT_EQ(barb.halfBarbs, c.halfBarbs) << c.speed;
    }
}
