/*
 * Follows a measurement from its start through added points, undo and finish, and checks the
 * prompt and total text that can be read at each stage. Operations return a new measurement and
 * leave the old one alone, so the tests branch several cases from one value. The later tests check
 * the parts under those texts: bearing readout, distances, areas and even sampling along a path.
 * Expected lengths come mostly from one degree of the equator, 111.19 km or 69.09 miles.
 */
#include "geo/Geodesy.h"
#include "geo/MagneticModel.h"
#include "geo/Measurement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace vesk::geo;

namespace {

class MeasurementTest : public ::testing::Test {
protected:
    // 2026-07-01 00:00 UTC, inside the magnetic model's span.
    const vesk::base::ManualClock clock{1782864000000};
};

// A text shorter than the prefix compares as unequal, and position 0 is valid even for an empty
// text, so nothing is thrown.
bool startsWith(const std::string &text, const std::string &prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

} // namespace

TEST_F(MeasurementTest, OperationsReturnNewValues)
{
    const Measurement empty;
    // A default measurement belongs to no running tool. It must be made with start before it takes
    // points.
    EXPECT_FALSE(empty.active);
    EXPECT_EQ(empty.addPoint({1, 1}).points.size(), 0u); // inactive: unchanged

    const Measurement start = Measurement::start(MeasureMode::Distance);
    const Measurement one = start.addPoint({0, 0});
    EXPECT_TRUE(start.points.empty()); // the original stays as it was
    ASSERT_EQ(one.points.size(), 1u);
    EXPECT_EQ(one.undo().points.size(), 0u);
    // Undo with no points left is harmless.
    EXPECT_EQ(start.undo().points.size(), 0u);
    // One point is below the two that a distance needs, so finish leaves the measurement open.
    EXPECT_FALSE(one.finish().finished);
    const Measurement two = one.addPoint({0, 1});
    const Measurement done = two.finish();
    EXPECT_TRUE(done.finished);
    // Once finished, the points are frozen: neither adding nor undoing changes them.
    EXPECT_EQ(done.addPoint({1, 1}).points.size(), 2u);
    EXPECT_EQ(done.undo().points.size(), 2u);
    EXPECT_EQ(measurePointsNeeded(MeasureMode::Area), 3);
    EXPECT_EQ(measurePointsNeeded(MeasureMode::Profile), 2);
}

TEST_F(MeasurementTest, BearingLineFinishesAtItsSecondPoint)
{
    // The second point closes a bearing line by itself, without a call to finish. The points are
    // then frozen as after finish.
    const Measurement m = Measurement::start(MeasureMode::BearingLine).addPoint({0, 0}).addPoint({1, 0});
    EXPECT_TRUE(m.finished);
    EXPECT_EQ(m.addPoint({2, 0}).points.size(), 2u);
    EXPECT_EQ(m.undo().points.size(), 2u);
    const auto text = m.totalText(true, clock);
    ASSERT_TRUE(text.has_value());
    const double declination = magneticDeclination(0, 0);
    EXPECT_EQ(*text, bearingReadout({0, 0}, {1, 0}, declination, true));
    EXPECT_TRUE(startsWith(*text, "True bearing: 0.0\xC2\xB0  |  Magnetic: "));
}

TEST_F(MeasurementTest, AreaNeedsThreePoints)
{
    // Two points enclose no area, so finish is refused and there is no total to show.
    const Measurement two = Measurement::start(MeasureMode::Area).addPoint({0, 0}).addPoint({0, 1});
    EXPECT_FALSE(two.finish().finished);
    EXPECT_FALSE(two.totalText(true, clock).has_value());
    const Measurement three = two.addPoint({1, 1}).finish();
    EXPECT_TRUE(three.finished);
    const auto text = three.totalText(false, clock);
    ASSERT_TRUE(text.has_value());
    EXPECT_TRUE(startsWith(*text, "Area: ")) << *text;
}

TEST_F(MeasurementTest, Prompts)
{
    // The rows below all branch from this one empty measurement, which works because addPoint does
    // not change it.
    const auto distance = Measurement::start(MeasureMode::Distance);
    const struct {
        std::string prompt;
        std::string expected;
    } cases[] = {
        {distance.prompt(), "Click to add points \xC2\xB7 Double-click to finish the measurement"},
        {distance.addPoint({0, 0}).prompt(), "1 point \xE2\x80\x94 1 more for a measurement"},
        {distance.addPoint({0, 0}).addPoint({0, 1}).prompt(),
         "2 points \xE2\x80\x94 double-click or Done to finish the measurement"},
        {Measurement::start(MeasureMode::Area).addPoint({0, 0}).addPoint({0, 1}).prompt(),
         "2 points \xE2\x80\x94 1 more for an area"},
        {Measurement::start(MeasureMode::Area).addPoint({0, 0}).prompt(), "1 point \xE2\x80\x94 2 more for an area"},
        {Measurement::start(MeasureMode::Profile).prompt(), "Click to add points \xC2\xB7 Double-click to finish the profile"},
        {Measurement::start(MeasureMode::BearingLine).prompt(), "Click the start point for the bearing line"},
        {Measurement::start(MeasureMode::BearingLine).addPoint({0, 0}).prompt(), "Now click the second point"},
        {distance.addPoint({0, 0}).addPoint({0, 1}).finish().prompt(), ""},
        {Measurement().prompt(), ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.prompt, c.expected);
}

TEST_F(MeasurementTest, TotalTexts)
{
    // The label tells the state: Distance while points can still be added, Total distance after
    // finish. The first argument of totalText chooses between kilometres and miles.
    const auto two = Measurement::start(MeasureMode::Distance).addPoint({0, 0}).addPoint({0, 1});
    EXPECT_EQ(two.totalText(true, clock).value_or(""), "Distance: 111.19 km");
    EXPECT_EQ(two.finish().totalText(true, clock).value_or(""), "Total distance: 111.19 km");
    EXPECT_EQ(two.finish().totalText(false, clock).value_or(""), "Total distance: 69.09 mi");
    EXPECT_FALSE(Measurement::start(MeasureMode::Distance).addPoint({0, 0}).totalText(true, clock).has_value());
    // A profile gives no total text, even with enough points.
    EXPECT_FALSE(Measurement::start(MeasureMode::Profile).addPoint({0, 0}).addPoint({1, 1}).totalText(true, clock));
    EXPECT_FALSE(Measurement().totalText(true, clock).has_value());
}

TEST_F(MeasurementTest, SegmentText)
{
    // With no earlier point there is no segment to describe.
    EXPECT_FALSE(measureSegmentText({}, {0, 1}, true, clock).has_value());
    // The first argument holds the points already set, the second the end of the segment being
    // drawn. With one point set, segment and total are equal.
    const auto text = measureSegmentText({{0, 0}}, {0, 1}, true, clock);
    ASSERT_TRUE(text.has_value());
    const std::string prefix = "Seg: 111.19 km  Total: 111.19 km  TN: 90\xC2\xB0  MN: ";
    EXPECT_TRUE(startsWith(*text, prefix)) << *text;
    // Magnetic north: 90 less the declination at the last point, whole degrees.
    const double mn = std::fmod(90 - magneticDeclination(0, 0) + 360, 360);
    char expected[32];
    // Rounded before printing because %.0f usually takes an exact half to the even digit, while
    // std::round takes it away from zero: 94.5 would print as 94 instead of 95.
    std::snprintf(expected, sizeof expected, "%.0f\xC2\xB0", std::round(mn));
    EXPECT_EQ(text->substr(prefix.size()), expected);

    const auto longer = measureSegmentText({{0, 0}, {0, 1}}, {0, 2}, false, clock);
    ASSERT_TRUE(longer.has_value());
    // The total is summed first and rounded last: 138.187 miles show as 138.19, though twice the
    // rounded 69.09 would be 138.18.
    EXPECT_TRUE(startsWith(*longer, "Seg: 69.09 mi  Total: 138.19 mi  TN: 90\xC2\xB0")) << *longer;
}

TEST(BearingReadout, TwoLines)
{
    // Magnetic is true less declination, brought into 0 to 360: 0 - 10 gives 350, and with a
    // westerly declination 90 - (-4) gives 94.
    EXPECT_EQ(bearingReadout({0, 0}, {1, 0}, 10, true),
              "True bearing: 0.0\xC2\xB0  |  Magnetic: 350.0\xC2\xB0\nDistance: 111.19 km");
    EXPECT_EQ(bearingReadout({0, 0}, {0, 1}, -4, false),
              "True bearing: 90.0\xC2\xB0  |  Magnetic: 94.0\xC2\xB0\nDistance: 69.09 mi");
}

TEST(Geodesy, BearingsDistancesAndArea)
{
    // One degree of a great circle with a radius of 6,371,000 m.
    EXPECT_NEAR(greatCircleMetres(0, 0, 0, 1), 111194.93, 0.005);
    EXPECT_EQ(greatCircleMetres(12, 34, 12, 34), 0);
    EXPECT_DOUBLE_EQ(initialBearing({0, 0}, {0, 1}), 90);
    EXPECT_DOUBLE_EQ(initialBearing({0, 0}, {1, 0}), 0);
    EXPECT_DOUBLE_EQ(initialBearing({0, 0}, {-1, 0}), 180);
    EXPECT_DOUBLE_EQ(initialBearing({0, 0}, {0, -1}), 270);
    // 111,320 m squared, times the cosine of the mean latitude, here half a degree.
    EXPECT_NEAR(polygonAreaSquareMetres({{0, 0}, {0, 1}, {1, 1}, {1, 0}}), 12391670545.19, 0.005);
    // One square degree at a mean latitude of 60: 111,320 m squared, halved.
    EXPECT_NEAR(polygonAreaSquareMetres({{59.5, 0}, {59.5, 1}, {60.5, 1}, {60.5, 0}}), 6196071200.0, 0.01);
    EXPECT_EQ(polygonAreaSquareMetres({{0, 0}, {0, 1}}), 0);
    // Either winding gives the same area.
    EXPECT_DOUBLE_EQ(polygonAreaSquareMetres({{1, 0}, {1, 1}, {0, 1}, {0, 0}}),
                     polygonAreaSquareMetres({{0, 0}, {0, 1}, {1, 1}, {1, 0}}));
    EXPECT_EQ(polylineMetres({{0, 0}}), 0);
    EXPECT_NEAR(polylineMetres({{0, 0}, {0, 1}, {0, 2}}), 2 * 111194.93, 0.01);
    EXPECT_DOUBLE_EQ(normaliseDegrees360(-10), 350);
    EXPECT_DOUBLE_EQ(normaliseDegrees360(370), 10);
}

TEST(Geodesy, SamplePathEvenly)
{
    // The number counts intervals, so 4 gives five samples, a quarter of 111,194.93 m apart, both
    // ends included.
    const auto samples = samplePathEvenly({{0, 0}, {0, 1}}, 4);
    ASSERT_TRUE(samples.has_value());
    ASSERT_EQ(samples->size(), 5u);
    for (size_t i = 0; i < samples->size(); ++i)
        EXPECT_NEAR((*samples)[i].distance, 27798.73 * static_cast<double>(i), 0.01);
    EXPECT_DOUBLE_EQ((*samples)[2].lon, 0.5);
    EXPECT_DOUBLE_EQ(samples->back().lon, 1);

    // Zero intervals still return the two ends.
    const auto ends = samplePathEvenly({{0, 0}, {0, 1}}, 0);
    ASSERT_TRUE(ends.has_value());
    ASSERT_EQ(ends->size(), 2u);
    EXPECT_DOUBLE_EQ(ends->front().lon, 0);
    EXPECT_DOUBLE_EQ(ends->back().lon, 1);

    // Uneven segments, and a repeated point that adds no length.
    const auto bent = samplePathEvenly({{0, 0}, {0, 1}, {0, 1}, {1, 1}}, 8);
    ASSERT_TRUE(bent.has_value());
    ASSERT_EQ(bent->size(), 9u);
    // The path is two degrees long, so eight intervals step by a quarter degree: sample 4 falls on
    // the corner and sample 6 half way up the second leg. The repeated corner makes a segment of
    // zero length, which must not be divided by.
    EXPECT_NEAR((*bent)[4].lat, 0, 1e-9);
    EXPECT_NEAR((*bent)[4].lon, 1, 1e-9);
    EXPECT_NEAR((*bent)[6].lat, 0.5, 1e-9);
    EXPECT_DOUBLE_EQ(bent->back().lat, 1);

    // A single point, or points that all coincide, have no length to divide, so no samples come
    // back.
    EXPECT_FALSE(samplePathEvenly({{0, 0}}, 4).has_value());
    EXPECT_FALSE(samplePathEvenly({{5, 5}, {5, 5}}, 4).has_value());
}
