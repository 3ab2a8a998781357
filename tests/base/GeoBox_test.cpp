/*
 * Checks that a box has an area only when north lies above south and east above west, with no edge
 * NaN.
 */
#include "base/GeoBox.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

using vesk::base::GeoBox;

TEST(GeoBox, OnlyABoxWithAnAreaHasOne)
{
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        GeoBox box; // south, west, north, east
        bool hasArea;
    };
    // West 20 with east -20 counts as no area, so a box is not read as wrapping across the 180
    // degree meridian.
    const std::vector<Case> cases = {
        {{-10, -20, 10, 20}, true},   {{0, 0, 0, 0}, false},        {{10, -20, -10, 20}, false},   {{-10, 20, 10, -20}, false},
        {{-10, -20, -10, 20}, false}, {{kNaN, -20, 10, 20}, false}, {{-10, -20, 10, kNaN}, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.box.hasArea(), c.hasArea) << c.box.south << " " << c.box.west << " " << c.box.north << " " << c.box.east;
}
