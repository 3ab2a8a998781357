// Summaries of elevation profiles from (distance, height) pairs.
#include "app/globe/Profile.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using vesk::app::globe::summarizeProfile;

// Runs summarizeProfile over a table of hand-worked profiles and compares whether a summary was
// made, its length, climb, descent, extremes and number of kept samples.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(ProfileSummary, Table)
{
    // The third row climbs 10 and then 2 for a gain of 12, and drops from 110 to 95 for a loss of
    // 15. The fourth keeps the heights 50, 40 and 45, so it loses 10 and gains 5 straight across
    // the infinite one.
    const struct {
        const char *what;
        std::vector<std::pair<double, double>> pairs;
        bool made;
        double length, gain, loss, min, max;
        std::size_t kept;
    } cases[] = {
        {"nothing", {}, false, 0, 0, 0, 0, 0, 0},
        {"one height", {{0, 10}, {50, kNaN}}, false, 0, 0, 0, 0, 0, 0},
        {"up, flat and down", {{0, 100}, {10, 110}, {20, 110}, {30, 95}, {40, 97}}, true, 40, 12, 15, 95, 110, 5},
        {"gaps are skipped, the end without height still counts",
         {{0, kNaN}, {10, 50}, {20, kInf}, {30, 40}, {40, 45}, {50, kNaN}},
         true,
         50,
         5,
         10,
         40,
         50,
         3},
        {"below sea level", {{0, -20}, {100, -5}}, true, 100, 15, 0, -20, -5, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const auto summary = summarizeProfile(c.pairs);
        ASSERT_EQ(summary.has_value(), c.made);
        // Rows refused as expected have no fields to compare.
        if (!summary)
            continue;
        EXPECT_DOUBLE_EQ(summary->lengthM, c.length);
        EXPECT_DOUBLE_EQ(summary->gainM, c.gain);
        EXPECT_DOUBLE_EQ(summary->lossM, c.loss);
        EXPECT_DOUBLE_EQ(summary->minM, c.min);
        EXPECT_DOUBLE_EQ(summary->maxM, c.max);
        EXPECT_EQ(summary->samples.size(), c.kept);
    }
}

} // namespace
