/*
 * Checks survey lines, camera rays, ground hits, terrain queries and the flight track against
 * figures worked out by hand or with spherical formulas. Positions are mostly laid out in metres
 * around an origin with local(), and toLocal() turns results back into metres for comparison.
 * Terrain is a plain list of heights, one for each sample or query point, and time is a number
 * passed in, so nothing here waits or depends on real elevation data.
 */
#include "uas/CameraModel.h"
#include "uas/FlightTrack.h"
#include "uas/SightQueries.h"
#include "tests/geo/MeanSphere.h"
#include "uas/SurveyLines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace vesk::uas;
using namespace vesk::geo::test;

namespace {

// One degree of arc on a sphere of radius 6,371,008.8 m: the radius times pi / 180. The level-ray
// test divides by twice the same radius, so the two figures belong together.
constexpr double kMetresPerDegree = 111195.0802335329;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A point `north` and `east` metres from (lat0, lon0) in the layout's local metres.
std::pair<double, double> local(double lat0, double lon0, double north, double east)
{
    // Degrees of longitude shrink with the cosine of the latitude: at -33.86 one is about 92.3 km
    // instead of 111.2 km.
    return {lat0 + north / kMetresPerDegree, lon0 + east / (kMetresPerDegree * std::cos(lat0 * M_PI / 180))};
}

std::pair<double, double> toLocal(double lat0, double lon0, std::pair<double, double> p)
{
    // Takes the cosine at lat0, not at the point's own latitude, exactly as local() does. That
    // makes the two inverse to each other for the same origin, which the tolerances of a
    // micrometre below rely on.
    return {(p.first - lat0) * kMetresPerDegree, (p.second - lon0) * kMetresPerDegree * std::cos(lat0 * M_PI / 180)};
}

} // namespace

TEST(SurveyLines, SpacingFollowsHeightFieldOfViewAndOverlap)
{
    // The strip seen on the ground is 2 * 60 * tan(33°) = 77.93 m wide, and 30 % overlap leaves 70
    // % of it, 54.55 m.
    EXPECT_NEAR(surveyLineSpacing(60, 66, 0.30), 54.55, 0.005);
    EXPECT_NEAR(surveyLineSpacing(60, 66, 0), 2 * 60 * std::tan(33 * M_PI / 180), 1e-9);
    // Overlap is clamped to 95 %, and the spacing never drops below a metre.
    EXPECT_NEAR(surveyLineSpacing(60, 66, 2.0), surveyLineSpacing(60, 66, 0.95), 1e-12);
    EXPECT_NEAR(surveyLineSpacing(60, 66, -1.0), surveyLineSpacing(60, 66, 0), 1e-12);
    // The formula alone would give 2 * 2 * tan(0.5°) * 0.1, about 3.5 mm, so this result is the
    // one-metre floor itself and can be compared exactly.
    EXPECT_EQ(surveyLineSpacing(2, 1, 0.9), 1.0);
}

TEST(SurveyLines, SquareGivesTwoSerpentineLinesCentredOnTheArea)
{
    const double lat0 = -33.86, lon0 = 151.21;
    const std::vector<std::pair<double, double>> square = {local(lat0, lon0, -50, -50), local(lat0, lon0, 50, -50),
                                                           local(lat0, lon0, 50, 50), local(lat0, lon0, -50, 50)};
    const double spacing = surveyLineSpacing(60, 66, 0.30);
    // The square is 100 m wide and 100 / 54.55 is 1.83, which rounds up to two lines. With a start
    // and an end for each, the route has four points.
    const auto route = surveyLines(square, spacing, 0);
    ASSERT_EQ(route.size(), 4u);
    const auto p0 = toLocal(lat0, lon0, route[0]), p1 = toLocal(lat0, lon0, route[1]);
    const auto p2 = toLocal(lat0, lon0, route[2]), p3 = toLocal(lat0, lon0, route[3]);
    const double offset = spacing / 2; // 27.275 m either side of the centre
    // Western line south to north, then the eastern line north to south.
    EXPECT_NEAR(p0.first, -50, 1e-6);
    EXPECT_NEAR(p0.second, -offset, 1e-6);
    EXPECT_NEAR(p1.first, 50, 1e-6);
    EXPECT_NEAR(p1.second, -offset, 1e-6);
    EXPECT_NEAR(p2.first, 50, 1e-6);
    EXPECT_NEAR(p2.second, offset, 1e-6);
    EXPECT_NEAR(p3.first, -50, 1e-6);
    EXPECT_NEAR(p3.second, offset, 1e-6);
    EXPECT_NEAR(p0.second + 50, 22.725, 0.001);
    EXPECT_NEAR(p2.second - p0.second, 54.55, 0.005);
}

TEST(SurveyLines, LinesAtAnAngleRunAlongThatBearing)
{
    const double lat0 = 47.0, lon0 = 8.0;
    const std::vector<std::pair<double, double>> square = {local(lat0, lon0, -200, -200), local(lat0, lon0, 200, -200),
                                                           local(lat0, lon0, 200, 200), local(lat0, lon0, -200, 200)};
    const auto route = surveyLines(square, 50, 45);
    ASSERT_GE(route.size(), 4u);
    // Points come in pairs, one pair per line. The step of two skips the legs that join one line
    // to the next, which have another bearing.
    for (size_t i = 0; i + 1 < route.size(); i += 2) {
        const double b = bearingDegrees(route[i].first, route[i].second, route[i + 1].first, route[i + 1].second);
        // Neighbouring lines are flown in opposite directions, so a bearing of 225 has to fold to
        // 45 before the comparison.
        const double folded = std::fmod(b, 180.0);
        EXPECT_NEAR(folded, 45, 0.05) << "line " << i / 2;
    }
}

TEST(SurveyLines, ConcaveAreaIsSpannedEndToEnd)
{
    const double lat0 = 10.0, lon0 = 20.0;
    // A U shape opening north: one line through both arms gets four crossings.
    const std::vector<std::pair<double, double>> u = {
        local(lat0, lon0, 0, 0),     local(lat0, lon0, 0, 300),   local(lat0, lon0, 300, 300), local(lat0, lon0, 300, 200),
        local(lat0, lon0, 100, 200), local(lat0, lon0, 100, 100), local(lat0, lon0, 300, 100), local(lat0, lon0, 300, 0)};
    // Lines run east (bearing 90), spaced north-south.
    const auto route = surveyLines(u, 60, 90);
    // Without this check an empty route would pass, as the loop would have nothing to compare.
    ASSERT_FALSE(route.empty());
    for (size_t i = 0; i + 1 < route.size(); i += 2) {
        const double length = haversineMetres(route[i].first, route[i].second, route[i + 1].first, route[i + 1].second);
        // The full width of the U is 300 m. A line cut at the notch would come out as two pieces
        // of 100 m, one in each arm, and fail here.
        EXPECT_NEAR(length, 300, 0.5) << "line " << i / 2;
    }
}

TEST(SurveyLines, RefusesWhatCannotBeLaidOut)
{
    const std::vector<std::pair<double, double>> line = {{0, 0}, {0.001, 0.001}};
    EXPECT_TRUE(surveyLines(line, 10, 0).empty());
    // This triangle has a real area, so the three refusals that follow come from the spacing:
    // zero, negative and NaN.
    const std::vector<std::pair<double, double>> tri = {{0, 0}, {0.01, 0}, {0, 0.01}};
    EXPECT_TRUE(surveyLines(tri, 0, 0).empty());
    EXPECT_TRUE(surveyLines(tri, -5, 0).empty());
    EXPECT_TRUE(surveyLines(tri, kNaN, 0).empty());
    // 2,001 lines of a metre over a 2 km wide area are too many; 2,000 are not.
    const double lat0 = 0, lon0 = 0;
    // The lines run north and the width lies east, so at a spacing of one metre the width in
    // metres is also the number of lines.
    const auto wide = [&](double width) {
        return std::vector<std::pair<double, double>>{local(lat0, lon0, 0, 0), local(lat0, lon0, 0, width),
                                                      local(lat0, lon0, 10, width), local(lat0, lon0, 10, 0)};
    };
    EXPECT_TRUE(surveyLines(wide(2001), 1, 0).empty());
    // 1999.9 rounds up to 2,000 lines of two points each. Staying just short of 2000 keeps a
    // rounding error in the coordinates from tipping the count to 2,001.
    EXPECT_EQ(surveyLines(wide(1999.9), 1, 0).size(), 4000u);
    // NaN vertices give no line rather than a huge count.
    const std::vector<std::pair<double, double>> broken = {{0, 0}, {kNaN, 0}, {0, 0.01}};
    EXPECT_TRUE(surveyLines(broken, 10, 0).empty());
}

TEST(CameraRays, DirectionsFollowTiltHeadingAndGimbal)
{
    CameraView down;
    down.tilt = -90;
    EXPECT_NEAR(cameraRay(down, 0, 0).elevation, -90, 1e-9);

    CameraView level;
    level.tilt = 0;
    // The centre ray comes first, then the two upper corners, left before right, then the two
    // lower ones. Bearings run from 0 to 360, so a ray a little left of north is just below 360,
    // which is why the check for left is "above 180".
    const auto rays = footprintRays(level);
    EXPECT_NEAR(rays[0].elevation, 0, 1e-9);
    EXPECT_NEAR(rays[1].elevation, 17.4, 0.05);
    EXPECT_NEAR(rays[2].elevation, 17.4, 0.05);
    EXPECT_NEAR(rays[3].elevation, -17.4, 0.05);
    EXPECT_NEAR(rays[4].elevation, -17.4, 0.05);
    // Left corners to the left of the heading, right ones to the right.
    EXPECT_GT(rays[1].bearing, 180);
    EXPECT_LT(rays[2].bearing, 180);

    // An absolute gimbal yaw is the bearing itself, 30, whatever the heading. A relative one is
    // added to the heading: 200 + 30 = 230.
    const struct {
        bool absolute;
        double expected;
    } cases[] = {{true, 30}, {false, 230}};
    for (const auto &c : cases) {
        CameraView v;
        v.heading = 200;
        v.gimbalYaw = 30;
        v.gimbalYawAbsolute = c.absolute;
        EXPECT_NEAR(cameraRay(v, 0, 0).bearing, c.expected, 1e-9) << c.absolute;
    }
}

TEST(CameraRays, SamplesRunOutToTheRangeOverTheCurvedEarth)
{
    // No samples, no range or a NaN range each give an empty list.
    EXPECT_TRUE(raySamples(0, 0, 100, {0, -10}, 1000, 0).empty());
    EXPECT_TRUE(raySamples(0, 0, 100, {0, -10}, 0, 160).empty());
    EXPECT_TRUE(raySamples(0, 0, 100, {0, -10}, kNaN, 160).empty());
    const auto level = raySamples(0, 0, 100, {90, 0}, 8000, 160);
    ASSERT_EQ(level.size(), 160u);
    // The samples are 8000 / 160 = 50 m apart. The first lies one step out, not at the camera, and
    // the last falls exactly on the range.
    EXPECT_NEAR(level.front().slantRange, 50, 1e-9);
    EXPECT_NEAR(level.back().slantRange, 8000, 1e-9);
    // A level ray rises above the curved earth by h²/2R: 5.02 m at 8 km.
    EXPECT_NEAR(level.back().height, 100 + 8000.0 * 8000.0 / 12742017.6, 1e-9);
    EXPECT_NEAR(haversineMetres(0, 0, level.back().latitude, level.back().longitude), 8000, 1e-6);
}

TEST(CameraRays, StraightDownFromAHundredMetresHitsUnderTheAircraft)
{
    CameraView view;
    view.latitude = -33.86;
    view.longitude = 151.21;
    view.altitude = 100;
    view.tilt = -90;
    const RayDirection centre = footprintRays(view)[0];
    // Three times the height along the ray, held between 300 m and 8 km. Straight down the sine is
    // 1, so the range is 300 m.
    const double range = std::clamp(3 * 100 / std::sin(-centre.elevation * M_PI / 180), 300.0, 8000.0);
    EXPECT_NEAR(range, 300, 1e-6);
    // The step is 300 / 160 = 1.875 m, so the ground at 100 m falls between the samples at 99.375
    // m and 101.25 m. The hit is exact only if it is interpolated.
    const auto samples = raySamples(view.latitude, view.longitude, view.altitude, centre, range, 160);
    const std::vector<double> flat(samples.size(), 0.0);
    const auto hit = groundHit(view.latitude, view.longitude, samples, flat);
    ASSERT_TRUE(hit);
    EXPECT_NEAR(hit->slantRange, 100, 1e-6);
    EXPECT_NEAR(hit->groundDistance, 0, 1e-3);
    EXPECT_NEAR(hit->elevation, 0, 1e-9);
}

TEST(GroundHit, InterpolatesBetweenSamplesAndHonoursUnknownGround)
{
    // Each sample is latitude, longitude, height and slant range. The ray loses 10 m of height
    // over each 10 m of range.
    const std::vector<RaySample> samples = {
        {0.0, 0.000, 30, 10}, {0.0, 0.001, 20, 20}, {0.0, 0.002, 10, 30}, {0.0, 0.003, 0, 40}};
    // Terrain at 15 m everywhere: the ray crosses it halfway from sample 1 to 2.
    auto hit = groundHit(0, 0, samples, {15, 15, 15, 15});
    ASSERT_TRUE(hit);
    // Sample 1 is 5 m above the ground and sample 2 is 5 m below it, so the fraction is 5 / (5 +
    // 5) = 0.5: range 20 + 0.5 * 10 = 25, and longitude midway between 0.001 and 0.002.
    EXPECT_NEAR(hit->slantRange, 25, 1e-9);
    EXPECT_NEAR(hit->longitude, 0.0015, 1e-12);
    EXPECT_NEAR(hit->elevation, 15, 1e-12);
    EXPECT_NEAR(hit->groundDistance, haversineMetres(0, 0, 0, 0.0015), 1e-9);

    // A NaN just before the crossing: the sample after it is the hit itself.
    hit = groundHit(0, 0, samples, {15, kNaN, 12, 12});
    ASSERT_TRUE(hit);
    // Sample 2 is at height 10 under ground at 12. The clearance before it is unknown, so there is
    // nothing to interpolate from and its own range and ground height are returned.
    EXPECT_NEAR(hit->slantRange, 30, 1e-12);
    EXPECT_NEAR(hit->elevation, 12, 1e-12);

    // The first sample already under ground.
    hit = groundHit(0, 0, samples, {40, 0, 0, 0});
    ASSERT_TRUE(hit);
    // The ground at 40 m is above the first sample's 30 m, and no earlier sample exists, so the
    // hit is at that sample's range.
    EXPECT_NEAR(hit->slantRange, 10, 1e-12);

    // Ground at -5 m is below the ray's lowest sample at 0 m, so the ray ends before it gets
    // there. The others have no usable ground: all unknown, a list one short of the samples, and
    // no samples.
    EXPECT_FALSE(groundHit(0, 0, samples, {-5, -5, -5, -5}));
    EXPECT_FALSE(groundHit(0, 0, samples, {kNaN, kNaN, kNaN, kNaN}));
    EXPECT_FALSE(groundHit(0, 0, samples, {15, 15, 15}));
    EXPECT_FALSE(groundHit(0, 0, {}, {}));
}

TEST(SightQueries, OneInFlightGivenUpWhenLateAndAskedAgainAsTheAircraftMoves)
{
    // 100 m above flat ground at 30 m, the camera straight down.
    CameraView view;
    view.latitude = 47;
    view.longitude = 8;
    view.altitude = 130;
    view.tilt = -90;
    // Answers a query with the same height for each of its points; arrived() needs the list to
    // match the query's length.
    const auto flat = [](const SightQueries::Query &q, double h) { return std::vector<double>(q.points.size(), h); };
    SightQueries sight;
    EXPECT_FALSE(sight.due(view, 0)) << "nothing is due before the first query";
    auto first = sight.begin(view, 100.0, 0);
    ASSERT_TRUE(first);
    // The count fits one point under the aircraft, checked to be the first, and five rays of 160
    // samples: 1 + 5 * 160 = 801.
    EXPECT_EQ(first->points.size(), 801u);
    EXPECT_EQ(first->points.front(), std::make_pair(47.0, 8.0));
    EXPECT_EQ(first->resolution, 5.0);
    EXPECT_NEAR(sight.elevation(), -90, 1e-9);
    EXPECT_TRUE(sight.busy());
    // One millisecond before the limit the query still blocks a new one. Further down, a query
    // begun exactly kGiveUpMs after the slow one replaces it, which pins the limit from both
    // sides.
    EXPECT_FALSE(sight.begin(view, 100.0, SightQueries::kGiveUpMs - 1)) << "one query in flight";

    const auto answer = sight.arrived(first->id, flat(*first, 30));
    ASSERT_TRUE(answer && answer->centre);
    // The camera is at 130 m and the ground at 30 m, so the sight line straight down is 100 m
    // long.
    EXPECT_NEAR(answer->centre->slantRange, 100, 1e-3);
    EXPECT_EQ(answer->footprint.size(), 4u);
    EXPECT_EQ(sight.groundUnderAircraft(), 30.0);
    EXPECT_FALSE(sight.busy());

    // Asked for again by the aircraft's telemetry only once it moved, and a
    // gap after the last query.
    CameraView moved = view;
    // About 11 m north.
    moved.latitude += 1e-4;
    // The first query began at 0, so nowMs is also the time since it. The gap is counted from
    // there, as arrived() is given no time. The entries hold references to the two views, which
    // outlive the loop.
    const struct {
        const char *what;
        const CameraView &at;
        int64_t nowMs;
        bool due;
    } cases[] = {
        {"still", view, 5000, false},
        {"moved within the gap", moved, SightQueries::kGapMs - 1, false},
        {"moved a gap later", moved, SightQueries::kGapMs, true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(sight.due(c.at, c.nowMs), c.due) << c.what;

    // A query the terrain does not answer in time is given up: its late
    // answer is dropped and leaves the newer one in flight.
    auto slow = sight.begin(moved, 100.0, 1000);
    ASSERT_TRUE(slow);
    auto next = sight.begin(moved, 100.0, 1000 + SightQueries::kGiveUpMs);
    ASSERT_TRUE(next);
    // The id is what lets arrived() tell a late answer from the one it is waiting for, so the two
    // must differ.
    EXPECT_NE(next->id, slow->id);
    EXPECT_FALSE(sight.arrived(slow->id, flat(*slow, 30)));
    EXPECT_TRUE(sight.busy());
    // No terrain: no centre, corners at the rays' far ends, the ground under
    // the aircraft as it was; a list of the wrong length gives nothing.
    const auto unknown = sight.arrived(next->id, flat(*next, std::numeric_limits<double>::quiet_NaN()));
    ASSERT_TRUE(unknown);
    EXPECT_FALSE(unknown->centre);
    EXPECT_EQ(unknown->footprint.size(), 4u);
    EXPECT_EQ(sight.groundUnderAircraft(), 30.0);
    auto shortOne = sight.begin(moved, 100.0, 5000);
    ASSERT_TRUE(shortOne);
    EXPECT_FALSE(sight.arrived(shortOne->id, std::vector<double>(shortOne->points.size() - 1, 30.0)));
    // An answer of the wrong length still ends its query; otherwise new ones would be held up
    // until the limit ran out.
    EXPECT_FALSE(sight.busy());
}

TEST(FlightTrack, KeepsPointsThreeMetresApartAndAtMostTwentyThousand)
{
    std::vector<std::pair<double, double>> track;
    const double lat = 47.0, lon = 8.0;
    EXPECT_TRUE(addTrackPoint(track, lat, lon));
    EXPECT_FALSE(addTrackPoint(track, lat, lon));
    const auto north = [&](double metres) { return destinationPoint(lat, lon, 0, metres); };
    EXPECT_FALSE(addTrackPoint(track, north(2.9).first, north(2.9).second));
    // The refused point at 2.9 m was not stored, so the distance is still measured from the first
    // point. The extra 0.1 mm keeps rounding from putting this one just under three metres.
    EXPECT_TRUE(addTrackPoint(track, north(3.0001).first, north(3.0001).second));
    EXPECT_EQ(track.size(), 2u);
    EXPECT_FALSE(addTrackPoint(track, kNaN, lon));
    EXPECT_FALSE(addTrackPoint(track, lat, std::numeric_limits<double>::infinity()));

    track.clear();
    for (int i = 0; i < 20000; ++i) {
        // Points 4 m apart clear the three-metre rule, so all 20,000 are stored and the list is
        // exactly full.
        const auto p = north(4.0 * i);
        ASSERT_TRUE(addTrackPoint(track, p.first, p.second));
    }
    EXPECT_EQ(track.size(), 20000u);
    const auto first = track.front();
    const auto next = north(4.0 * 20000);
    EXPECT_TRUE(addTrackPoint(track, next.first, next.second));
    // Going over the bound drops the oldest 2,000 points together: 20,000 + 1 - 2,000 = 18,001.
    // The new front is therefore the point with index 2000, 8 km from the start.
    EXPECT_EQ(track.size(), 18001u);
    EXPECT_NE(track.front(), first);
    EXPECT_EQ(track.front(), north(4.0 * 2000));
    EXPECT_EQ(track.back(), next);
}
