// The engine's WGS84 conversions and local frames against GeographicLib's
// CartConvert, over a table of places from the poles to the antimeridian.
#include "tests/support/TestEnvironment.h"
#include "map/engine/render/FrameView.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cstring>
#include <unistd.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace vesk::map::engine;

bool haveCartConvert() { return std::system("command -v CartConvert >/dev/null 2>&1") == 0; }

// Runs CartConvert with `args` over the input lines and returns the numbers
// of each output line.
std::vector<std::vector<double>> cartConvert(const std::string &args, const std::vector<std::string> &lines)
{
    // The process number keeps test programs running at once out of each other's file; within one
    // process the calls follow one another and each removes its file at the end.
    const auto input = std::filesystem::temp_directory_path() / ("cartconvert-" + std::to_string(::getpid()) + ".txt");
    {
        // The inner block closes the stream, and so flushes it, before the tool reads the file.
        std::ofstream out(input);
        for (const auto &line : lines)
            out << line << '\n';
    }
    // The C locale gives a point as the decimal sign, the only one from_chars reads, and the
    // quotes let the path hold spaces.
    const std::string command = "LC_ALL=C CartConvert " + args + " < '" + input.string() + "'";
    // If the pipe cannot be opened this stays empty, and the callers' check of the row count fails
    // the test.
    std::vector<std::vector<double>> rows;
    FILE *pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return rows;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) {
        std::vector<double> numbers;
        const char *p = buffer;
        const char *end = buffer + std::strlen(buffer);
        while (p < end) {
            // from_chars does not step over leading blanks itself and would report an error at the
            // first one.
            while (p < end && (*p == ' ' || *p == '\n'))
                ++p;
            double v = 0.0;
            const auto r = std::from_chars(p, end, v);
            if (r.ec != std::errc())
                break;
            numbers.push_back(v);
            p = r.ptr;
        }
        // A line without numbers still adds a row, an empty one, so rows keep step with the input
        // lines and the callers' size checks catch it.
        rows.push_back(numbers);
    }
    ::pclose(pipe);
    std::filesystem::remove(input);
    return rows;
}

// to_chars writes the shortest text that reads back as the same double, whatever the locale, so
// the tool and the engine start from equal numbers. It adds no terminating zero, hence the end
// pointer.
std::string text(double v)
{
    char buffer[64];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, v);
    return std::string(buffer, r.ptr);
}

struct Place {
    double lat, lon, height;
};

const Place kPlaces[] = {
    {0, 0, 0},           {45, 9, 1000},           {-33.9, 151.2, -20},  {89.9, -179, 0},
    {-89.5, 30, 4000},   {47.3, 8.5, 3500},       {0.001, 179.999, 12}, {-0.5, -180, 0},
    {64.1, -21.9, 8848}, {35.7, 139.7, 36000000}, {-45, -70, -400},     {12.5, 100, 100000},
};

TEST(FrameViewReference, GeodeticToEarthFixedMatchesCartConvert)
{
    if (!haveCartConvert())
        VESK_MISSING_TOOL() << "CartConvert (geographiclib-tools) is not installed";
    std::vector<std::string> lines;
    for (const Place &p : kPlaces)
        lines.push_back(text(p.lat) + " " + text(p.lon) + " " + text(p.height));
    const auto rows = cartConvert("-p 6", lines);
    ASSERT_EQ(rows.size(), std::size(kPlaces));
    for (size_t i = 0; i < rows.size(); ++i) {
        ASSERT_EQ(rows[i].size(), 3u) << lines[i];
        const glm::dvec3 ecef = geodeticToEcef(kPlaces[i].lat, kPlaces[i].lon, kPlaces[i].height);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(ecef[k], rows[i][size_t(k)], 1e-4) << lines[i] << " axis " << k;
    }
}

TEST(FrameViewReference, EarthFixedToGeodeticMatchesCartConvert)
{
    if (!haveCartConvert())
        VESK_MISSING_TOOL() << "CartConvert (geographiclib-tools) is not installed";
    std::vector<std::string> lines;
    std::vector<glm::dvec3> points;
    for (const Place &p : kPlaces) {
        // Points a little off the engine's own forward conversion, so the
        // inverse is checked on its own.
        const glm::dvec3 e = geodeticToEcef(p.lat, p.lon, p.height) + glm::dvec3(12.5, -7.25, 3.0);
        // Keeps the very doubles written to the tool, so both sides invert the same point.
        points.push_back(e);
        lines.push_back(text(e.x) + " " + text(e.y) + " " + text(e.z));
    }
    const auto rows = cartConvert("-r -p 9", lines);
    ASSERT_EQ(rows.size(), points.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        ASSERT_EQ(rows[i].size(), 3u) << lines[i];
        const auto g = ecefToGeoPoint(points[i]);
        ASSERT_TRUE(g.has_value()) << lines[i];
        ASSERT_TRUE(g->height.has_value());
        // 1e-8 degrees is about 1 mm on the ground. The longitude below goes through remainder
        // because 180 and -180 name one meridian: a difference of 360 becomes 0.
        EXPECT_NEAR(g->lat, rows[i][0], 1e-8) << lines[i];
        // Longitude is meaningless at a pole; compare it elsewhere.
        if (std::abs(rows[i][0]) < 89.99)
            EXPECT_NEAR(std::remainder(g->lon - rows[i][1], 360.0), 0.0, 1e-8) << lines[i];
        EXPECT_NEAR(*g->height, rows[i][2], 1e-3) << lines[i];
    }
    EXPECT_FALSE(ecefToGeoPoint(glm::dvec3(0.0)).has_value()) << "the Earth's centre has no geodetic position";
}

TEST(FrameViewReference, LocalFrameMatchesCartConvertLocalCoordinates)
{
    if (!haveCartConvert())
        VESK_MISSING_TOOL() << "CartConvert (geographiclib-tools) is not installed";
    const Place origins[] = {{46, 7, 0}, {-33.9, 151.2, 0}, {0, -180, 0}, {80, 45, 0}};
    for (const Place &o : origins) {
        // For the origin at -180 the second target has longitude -180.01, so the conversion must
        // take values outside the usual range.
        const Place targets[] = {{o.lat + 0.01, o.lon + 0.02, 150}, {o.lat - 0.03, o.lon - 0.01, -40}};
        std::vector<std::string> lines;
        for (const Place &t : targets)
            lines.push_back(text(t.lat) + " " + text(t.lon) + " " + text(t.height));
        // The tool's local origin is at height 0, as is the engine's origin below; its three
        // numbers are east, north and up.
        const auto rows = cartConvert("-p 6 -l " + text(o.lat) + " " + text(o.lon) + " 0", lines);
        ASSERT_EQ(rows.size(), 2u);
        const LocalFrame frame = localFrame(o.lat, o.lon);
        const glm::dvec3 origin = geodeticToEcef(o.lat, o.lon, 0);
        for (size_t i = 0; i < 2; ++i) {
            const glm::dvec3 d = geodeticToEcef(targets[i].lat, targets[i].lon, targets[i].height) - origin;
            // The frame's axes are earth-fixed directions, so the dot product with the offset
            // gives the metres along each.
            EXPECT_NEAR(glm::dot(d, frame.east), rows[i][0], 1e-3) << lines[i];
            EXPECT_NEAR(glm::dot(d, frame.north), rows[i][1], 1e-3) << lines[i];
            EXPECT_NEAR(glm::dot(d, frame.up), rows[i][2], 1e-3) << lines[i];
        }
    }
}

} // namespace
