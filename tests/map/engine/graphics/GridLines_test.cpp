// Graticule and UTM grid geometry: label texts, intervals, the whole-globe
// view, zone boundary exceptions, cutting at zone edges, and where a label
// lands on screen.
#include "map/engine/graphics/GridLines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

using namespace vesk::map::engine;

namespace {

// The interval decides how many parts the text shows: whole degrees down to one degree, minutes
// below that, seconds below one minute. Parts stay even when zero, so -7 at a one-minute interval
// reads 7°00′W.
TEST(GridLabels, AngleAndUtmTextsAsATable)
{
    struct Case {
        double value, interval;
        const char *positive, *negative;
        const char *text;
    };
    // Rounding must happen before the value is split and the letter chosen: 59.999999999 has to
    // carry to 60°N, and 1e-10 has to end as a bare 0° without N. An interval of 1/120 degree is
    // 30 seconds, so 5.5 minutes reads 0°05′30″.
    const Case cases[] = {
        {45, 5, "N", "S", "45°N"},
        {-120.5, 0.5, "E", "W", "120°30′W"},
        {0.0 + 5.5 / 60.0, 1.0 / 120.0, "E", "W", "0°05′30″E"},
        {180, 30, "", "", "180°"},
        {0, 10, "N", "S", "0°"},
        {1e-10, 10, "N", "S", "0°"},
        {45.25, 0.25, "N", "S", "45°15′N"},
        {-33.5, 1.0 / 6.0, "N", "S", "33°30′S"},
        {10.0 + 1.0 / 720.0, 1.0 / 720.0, "E", "W", "10°00′05″E"},
        {59.999999999, 1, "N", "S", "60°N"},
        {-7, 1.0 / 60.0, "E", "W", "7°00′W"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(formatGridAngle(c.value, c.interval, c.positive, c.negative), c.text) << c.value;

    struct UtmCase {
        double value, interval;
        const char *letter, *text;
    };
    // Only the 100 km interval writes "km" and pads to three digits, hence 000kmE for zero. Finer
    // grids give the bare kilometre number, rounded: 9,999,600 m is 9999.6 km and becomes 10000N.
    const UtmCase utm[] = {
        {500'000, 100'000, "E", "500kmE"}, {4'512'000, 1'000, "N", "4512N"},  {4'500'000, 100'000, "N", "4500kmN"},
        {690'000, 10'000, "E", "690E"},    {9'999'600, 1'000, "N", "10000N"}, {0, 100'000, "E", "000kmE"},
    };
    for (const UtmCase &c : utm)
        EXPECT_EQ(formatUtmLabel(c.value, c.interval, c.letter), c.text) << c.value;
}

TEST(Graticule, WholeGlobeViewHasThirtyDegreeLinesPoleToPole)
{
    const auto lines = graticuleLines(10, 20, 7'000'000);
    std::vector<double> meridians, parallels;
    for (const GridLine &line : lines) {
        EXPECT_EQ(line.kind, 1);
        if (line.vertical) {
            meridians.push_back(line.points.front().first);
            EXPECT_DOUBLE_EQ(line.points.front().second, -85.0);
            EXPECT_DOUBLE_EQ(line.points.back().second, 85.0);
        } else {
            parallels.push_back(line.points.front().second);
        }
    }
    // From -180 to 180 in steps of 30 with both ends included makes 13, so the antimeridian
    // appears twice. The fixed indices below rely on this count and on meridians coming before
    // parallels.
    ASSERT_EQ(meridians.size(), 13u);
    for (size_t i = 0; i < meridians.size(); ++i)
        EXPECT_DOUBLE_EQ(meridians[i], -180.0 + 30.0 * double(i));
    // The next multiples, -90 and 90, lie beyond the 85 degree ends of the meridians and are not
    // drawn.
    EXPECT_EQ(parallels, (std::vector<double>{-60, -30, 0, 30, 60}));
    EXPECT_EQ(lines.front().label, "180°");
    EXPECT_EQ(lines[12].label, "180°");
    EXPECT_EQ(lines[6].label, "0°");
    EXPECT_EQ(lines[7].label, "30°E");
    // Index 13 is the first parallel after the 13 meridians, the southernmost one at -60.
    EXPECT_EQ(lines[13].label, "60°S");
}

TEST(Graticule, IntervalKeepsEightToSixteenLinesAcrossTheLatitudeSpan)
{
    // range -> expected interval in degrees
    const std::pair<double, double> cases[] = {{1'500'000, 5},       {500'000, 2},         {100'000, 0.5},
                                               {20'000, 1.0 / 12.0}, {2'000, 1.0 / 120.0}, {100, 1.0 / 720.0}};
    for (const auto &[range, interval] : cases) {
        const auto lines = graticuleLines(45, 7, range);
        std::vector<double> lats;
        for (const GridLine &line : lines)
            if (!line.vertical)
                lats.push_back(line.points.front().second);
        ASSERT_GE(lats.size(), 2u) << range;
        // The spacing is read from the first two parallels, which works only while they are listed
        // next to each other from south to north.
        EXPECT_NEAR(lats[1] - lats[0], interval, 1e-9) << range;
        // The 5-second interval is excused from the count limits; a view 100 m away only has to
        // show two parallels. The upper limit is 17 because 16 intervals have 17 bounding lines.
        if (interval > 1.0 / 720.0) {
            EXPECT_GE(lats.size(), 8u) << range;
            EXPECT_LE(lats.size(), 17u) << range;
        }
    }
    // Seconds appear below a one-minute interval.
    const auto fine = graticuleLines(45, 7, 2'000);
    const auto parallel = std::find_if(fine.begin(), fine.end(), [](const GridLine &l) { return !l.vertical; });
    ASSERT_NE(parallel, fine.end());
    EXPECT_NE(parallel->label.find("″N"), std::string::npos) << parallel->label;
}

std::set<int> boundariesInBand(double bandBottom, double lat)
{
    ViewExtent extent;
    extent.west = -2;
    extent.east = 44;
    extent.south = lat - 0.1;
    extent.north = lat + 0.1;
    std::set<int> found;
    // A boundary piece starts at the bottom of its band even when the view starts higher: for
    // latitude 78 the view begins at 77.9, yet the piece begins at 72. That is why the exact
    // comparison with bandBottom can select the band.
    for (const GridLine &line : utmZoneLines(extent))
        if (line.kind == 2 && line.points.front().first == line.points.back().first && line.points.front().second == bandBottom &&
            line.points.front().first >= 0 && line.points.front().first <= 42)
            found.insert(int(std::lround(line.points.front().first)));
    return found;
}

TEST(UtmZones, NorwayAndSvalbardBoundaryExceptions)
{
    // Within 0 .. 42 degrees east.
    EXPECT_EQ(boundariesInBand(72, 78), (std::set<int>{0, 9, 21, 33, 42}));
    // Zone 32 is widened westwards here, so its edge moves from 6 to 3 degrees.
    EXPECT_EQ(boundariesInBand(56, 60), (std::set<int>{0, 3, 12, 18, 24, 30, 36, 42}));
    EXPECT_EQ(boundariesInBand(48, 50), (std::set<int>{0, 6, 12, 18, 24, 30, 36, 42}));
    // Band edges crossing the view are drawn as parallels of kind 2.
    ViewExtent extent{0, 10, 55, 57, false};
    // Of the band edges, only 56 falls between 55 and 57. Unlike the boundary meridians, these
    // parallels are cut to the view, here 0 to 10 degrees.
    int parallels = 0;
    for (const GridLine &line : utmZoneLines(extent))
        if (line.points.front().second == line.points.back().second) {
            ++parallels;
            EXPECT_DOUBLE_EQ(line.points.front().second, 56.0);
            EXPECT_DOUBLE_EQ(line.points.front().first, 0.0);
            EXPECT_DOUBLE_EQ(line.points.back().first, 10.0);
        }
    EXPECT_EQ(parallels, 1);
}

TEST(UtmGrid, CloserViewsAddFinerGridsAndPolesGetNone)
{
    // Counts lines by kind, which serves as the array index and so must be 0, 1 or 2. Kind 2 is
    // the zone lines, kind 1 joins at 400 km range, and kind 0 needs a still closer view.
    const auto countKinds = [](double lat, double lon, double range) {
        std::array<int, 3> kinds{};
        std::set<std::string> labels;
        for (const GridLine &line : utmGridLines(lat, lon, range))
            ++kinds[size_t(line.kind)];
        return kinds;
    };
    const auto far = countKinds(45, 7, 600'000);
    EXPECT_GT(far[2], 0);
    EXPECT_EQ(far[1], 0);
    EXPECT_EQ(far[0], 0);
    EXPECT_GT(countKinds(45, 7, 400'000)[1], 0);
    EXPECT_EQ(countKinds(45, 7, 400'000)[0], 0);

    // At 4,000 m the 100 km, 10 km and 1 km grids are all there.
    const auto lines = utmGridLines(45.5, 7.3, 4'000);
    std::set<std::string> hundred, ten, one;
    for (const GridLine &line : lines) {
        if (line.label.empty())
            continue;
        // "km" marks the 100 km lines. For the others stoll reads the leading kilometres and stops
        // at the letter: 690E divides by 10 and counts as a 10 km line, 4512N as a 1 km line.
        if (line.label.find("km") != std::string::npos)
            hundred.insert(line.label);
        else if (line.kind == 0)
            (std::stoll(line.label) % 10 == 0 ? ten : one).insert(line.label);
    }
    EXPECT_FALSE(hundred.empty());
    EXPECT_FALSE(ten.empty());
    EXPECT_FALSE(one.empty());
    // The view centre lies 1.7 degrees west of zone 32's central meridian at 9°E, about 133 km,
    // which puts it near easting 367 km, between these two lines.
    EXPECT_TRUE(hundred.count("300kmE") || hundred.count("400kmE")) << *hundred.begin();

    // Beyond 84 degrees there are neither bands nor a finer grid.
    EXPECT_TRUE(utmGridLines(86, 10, 4'000).empty());
    // A non-finite camera draws nothing.
    EXPECT_TRUE(utmGridLines(NAN, 10, 4'000).empty());
    EXPECT_TRUE(graticuleLines(10, INFINITY, 4'000).empty());
}

TEST(UtmGrid, LinesAreCutWhereTheyLeaveTheirZone)
{
    // A 100 km grid across the 6-degree boundary between zones 31 and 32 at
    // 45 degrees north: every piece stays within its zone's band.
    ViewExtent extent = viewExtent(45, 6, 150'000);
    std::vector<GridLine> lines;
    utmZoneGrid(extent, 45, 100'000, 1, lines);
    ASSERT_FALSE(lines.empty());
    // Both flags must end up set, otherwise the test would also pass with the grid of just one
    // zone drawn.
    bool west = false, east = false;
    for (const GridLine &line : lines) {
        ASSERT_GE(line.points.size(), 2u);
        double lo = 1e9, hi = -1e9;
        for (const auto &[lon, lat] : line.points) {
            lo = std::min(lo, lon);
            hi = std::max(hi, lon);
        }
        // A piece may end on the boundary but not cross it; the 1e-9 degrees absorb rounding at
        // the cut point.
        EXPECT_TRUE(hi <= 6.0 + 1e-9 || lo >= 6.0 - 1e-9) << line.label << " " << lo << " " << hi;
        (hi <= 6.0 + 1e-9 ? west : east) = true;
    }
    EXPECT_TRUE(west);
    EXPECT_TRUE(east);
}

TEST(GridLabelPlace, TopCrossingForMeridiansLeftCrossingForParallels)
{
    using P = std::optional<LabelSpot>;
    // A meridian entering from above: labelled where it crosses y = 0.
    EXPECT_NEAR(placeGridLabel({P({100, -50}), P({100, 50}), P({100, 150})}, true, 200, 100)->y, 0.0, 1e-12);
    EXPECT_NEAR(placeGridLabel({P({100, -50}), P({100, 50}), P({100, 150})}, true, 200, 100)->x, 100.0, 1e-12);
    // A parallel running in from the left: at x = 0.
    const auto left = placeGridLabel({P({-40, 30}), P({60, 30}), P({260, 30})}, false, 200, 100);
    ASSERT_TRUE(left);
    EXPECT_NEAR(left->x, 0.0, 1e-12);
    EXPECT_NEAR(left->y, 30.0, 1e-12);
    // Diagonal: the first border met from the inside point.
    const auto corner = placeGridLabel({P({50, 50}), P({-50, -150})}, true, 200, 100);
    ASSERT_TRUE(corner);
    // Going from (50, 50) to (-50, -150), y reaches 0 after a quarter of the way, at x = 25. The
    // left border is met only halfway, at y = -50, which is already off screen.
    EXPECT_NEAR(corner->x, 25.0, 1e-9);
    EXPECT_NEAR(corner->y, 0.0, 1e-9);
    // Entirely outside, or broken chains around the view: no label.
    EXPECT_FALSE(placeGridLabel({P({-10, -10}), P({-20, 50})}, true, 200, 100));
    // The gap breaks the chain: joining its neighbours would make a line straight through the view
    // and give a label at the top.
    EXPECT_FALSE(placeGridLabel({P({100, -50}), std::nullopt, P({100, 150})}, true, 200, 100));
    // Wholly inside: the topmost point.
    EXPECT_NEAR(placeGridLabel({P({10, 80}), P({20, 20}), P({30, 60})}, true, 200, 100)->y, 20.0, 1e-12);
}

} // namespace
