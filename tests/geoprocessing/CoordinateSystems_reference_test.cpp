// Point conversions against PROJ's cs2cs, at and beyond the area a system
// is meant for, and buffer vertices against GeographicLib's GeodSolve: every
// vertex of a point buffer lies at the buffer distance on the ellipsoid.
#include "geoprocessing/engine/Buffer.h"
#include "geoprocessing/engine/CoordinateSystems.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <sstream>

#include "tests/geoprocessing/OverlayFixtures.h"
#include "tests/gis/GisTestTools.h"
#include "tests/support/TestEnvironment.h"

using namespace vesk::gis;
using namespace vesk::test;
using namespace vesk::test::overlay;

namespace {

// Fixed notation with twelve decimals, so 7.44 becomes "7.440000000000" and no exponent reaches
// the tools. std::to_chars ignores the locale and writes no terminating NUL, so the string ends at
// the pointer it returns.
std::string number(double v)
{
    char text[64];
    return std::string(text, std::to_chars(text, text + sizeof text, v, std::chars_format::fixed, 12).ptr);
}

// Every line of `input` through a tool; the numbers of each answer line.
std::vector<std::vector<double>> runLines(const std::string &command, const std::string &input)
{
    const auto folder = makeTempDir("io");
    writeFile(folder / "in.txt", input);
    std::string out;
    // LC_ALL=C keeps a decimal point in the tool's output, the only separator std::from_chars
    // accepts below. A failed run is an EXPECT because ASSERT cannot be used in a function that
    // returns a value.
    EXPECT_EQ(
        runCommand("LC_ALL=C PROJ_DATA=/usr/share/proj " + command + " < " + shellQuote((folder / "in.txt").string()), &out), 0);
    std::vector<std::vector<double>> rows;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<double> row;
        std::istringstream words(line);
        std::string word;
        while (words >> word) {
            double v = 0;
            // A word that is not a number, such as the "*" cs2cs prints for a point it cannot
            // convert, becomes NaN rather than being dropped, so later numbers keep their column
            // and a comparison with the NaN fails.
            if (std::from_chars(word.data(), word.data() + word.size(), v).ec == std::errc())
                row.push_back(v);
            else
                row.push_back(std::nan(""));
        }
        // Every output line makes a row, even an empty one, so row i still answers input line i.
        rows.push_back(row);
    }
    return rows;
}

class Reference : public ::testing::Test {
protected:
    static void SetUpTestSuite() { vesk::test::gis::useSystemGdalData(); }
};

} // namespace

TEST_F(Reference, PointConversionsMatchCs2cs)
{
    if (!haveProgram("cs2cs"))
        VESK_MISSING_TOOL() << "cs2cs (proj-bin) is not installed";
    // The inside points include corners of an area: (12, 0) and (18, 84) bound UTM zone 33N.
    // EPSG:3832 runs across the antimeridian, so 179.9 and -179.9 both lie within it while 0 does
    // not.
    const struct {
        const char *system;
        std::vector<std::pair<double, double>> inside; // lon, lat: at and within the area
        std::vector<std::pair<double, double>> beyond;
    } cases[] = {
        {"EPSG:32633", {{12, 0}, {18, 84}, {15, 45}, {13.25, 60.5}}, {{11.9, 45}, {18.1, 45}, {15, 84.1}, {15, -1}}},
        {"EPSG:3857", {{0, 0}, {179.9, 85.05}, {-120, -60}}, {{0, 86}, {10, -89}}},
        {"EPSG:2056", {{7.44, 46.95}, {8.55, 47.37}}, {{2.35, 48.85}, {13.4, 52.5}}},
        {"EPSG:3832", {{179.9, 10}, {-179.9, -10}, {120, 0}}, {{0, 0}, {-60, 0}}},
    };
    for (const auto &c : cases) {
        // cs2cs reads EPSG:4326 in its authority order, latitude first.
        std::string flipped;
        for (const auto &[lon, lat] : c.inside)
            flipped += number(lat) + " " + number(lon) + "\n";
        // One run converts all points of a system, and answers[i] belongs to inside[i] because the
        // input keeps their order. Six decimals leave a rounding error far below the 1e-3
        // tolerance.
        const auto answers = runLines(std::string("cs2cs -f %.6f EPSG:4326 ") + c.system, flipped);
        for (std::size_t i = 0; i < c.inside.size(); ++i) {
            const auto converted = vesk::geoprocessing::transformPoint(c.inside[i].first, c.inside[i].second, c.system);
            const auto &xy = converted.value();
            ASSERT_TRUE(xy && answers[i].size() >= 2);
            // Projected systems answer easting, northing (EPSG:2056 too).
            EXPECT_NEAR(xy->first, answers[i][0], 1e-3) << c.system << " " << i;
            EXPECT_NEAR(xy->second, answers[i][1], 1e-3) << c.system << " " << i;
            // The way back starts from our own easting and northing, not from those of cs2cs, so
            // this checks that the two conversions undo each other. 1e-7 degrees is about a
            // centimetre on the ground.
            const auto placed = vesk::geoprocessing::pointToWgs84(xy->first, xy->second, c.system);
            const auto &back = placed.value();
            ASSERT_TRUE(back) << placed.error();
            EXPECT_NEAR(back->lon, c.inside[i].first, 1e-7);
            EXPECT_NEAR(back->lat, c.inside[i].second, 1e-7);
        }
        // Beyond the area cs2cs still prints numbers; those are refused here.
        for (const auto &[lon, lat] : c.beyond) {
            // Some of these miss the area by very little: 11.9 lies a tenth of a degree west of
            // the 12°E edge. Each must give no value, together with the error that names the
            // system as typed.
            const auto converted = vesk::geoprocessing::transformPoint(lon, lat, c.system);
            EXPECT_FALSE(converted.value()) << c.system << " " << lon << " " << lat;
            EXPECT_EQ(converted.error(), std::string("the point is outside the area ") + c.system + " covers");
        }
    }
}

TEST_F(Reference, BufferVerticesLieAtTheDistanceOnTheEllipsoid)
{
    if (!haveProgram("GeodSolve"))
        VESK_MISSING_TOOL() << "GeodSolve (geographiclib-tools) is not installed";
    // The centres are chosen where a buffer is hard to get right. At 80°N a degree of longitude is
    // short; from 179.99 the antimeridian is only about 1.1 km away, so a 5 km buffer crosses it;
    // at 89.9 the pole is about 11 km off, so a 3 km buffer stays clear of it but spans many
    // degrees of longitude.
    const struct {
        double lon, lat, distance;
    } cases[] = {{10, 50, 1000}, {10, 80, 1000}, {-70, -33, 25000}, {179.99, 0, 5000}, {0, 89.9, 3000}};
    for (const auto &c : cases) {
        const FeatureSet one = layer("p", GeometryKind::Point, {}, {feature(1, makePoint(c.lon, c.lat))});
        const vesk::geoprocessing::OpResult r = vesk::geoprocessing::buffer(one, c.distance, 8, false);
        ASSERT_TRUE(r.value() && r.value()->features.size() == 1) << r.error();
        std::string input;
        std::size_t vertices = 0;
        // A buffer cut at the antimeridian can come back as several polygons of the one feature,
        // so all of them are walked. Of each polygon only the first ring is read.
        for (const auto &polygon : r.value()->features[0].geometry.polygons)
            for (const Coord &v : polygon[0]) {
                // Vertices put on the antimeridian or at the pole by the cut
                // are not buffer vertices.
                if (std::fabs(std::fabs(v.lon) - 180.0) < 1e-9 || std::fabs(std::fabs(v.lat) - 90.0) < 1e-9)
                    continue;
                input += number(c.lat) + " " + number(c.lon) + " " + number(v.lat) + " " + number(v.lon) + "\n";
                ++vertices;
            }
        // Guards against an empty check: were nearly all vertices skipped above, the loop over the
        // rows would have little or nothing to compare.
        ASSERT_GE(vertices, 16u);
        // With -i GeodSolve solves the inverse problem: each line holds latitude and longitude of
        // the centre and then of the vertex, and the answer is the azimuth at either end followed
        // by the distance in metres. Hence three numbers a row, with the distance in row[2].
        const auto rows = runLines("GeodSolve -i -p 6", input);
        ASSERT_EQ(rows.size(), vertices);
        for (const auto &row : rows) {
            ASSERT_EQ(row.size(), 3u);
            EXPECT_NEAR(row[2], c.distance, 0.01) << c.lon << " " << c.lat;
        }
    }
}
