/*
 * Converts a fixed list of latitude, longitude and height points both with the external
 * CartConvert program and with Ellipsoid::WGS84, then compares the results. The points go out as
 * one text file and the answers come back one line per point, so input and output are paired by
 * order alone. Each reference position is also put through the inverse conversion, which must
 * recover the original height.
 */
#include "map/tiles/geo/Ellipsoid.h"
#include "tests/support/TestEnvironment.h"

#include <charconv>
#include <gtest/gtest.h>
#include <sstream>

using namespace vesk::map::tiles;

// Geodetic to Earth-fixed conversions checked against GeographicLib's
// CartConvert on the WGS84 ellipsoid.
TEST(EllipsoidReference, MatchesCartConvert)
{
    VESK_REQUIRE_PROGRAM("CartConvert", "geographiclib-tools");
    const std::vector<std::array<double, 3>> points = {{45, 7, 100}, {-33.9, 151.2, 20},   {89.5, -120, 3000},  {-89.9, 10, -50},
                                                       {0, 180, 0},  {27.98, 86.92, 8848}, {60.1, 24.9, 400000}};
    const auto dir = vesk::test::makeTempDir("cart");
    // Without a precision argument, to_chars writes the shortest text that reads back as the same
    // double, so both sides convert identical inputs.
    auto text = [](double v) {
        char buffer[32];
        return std::string(buffer, std::to_chars(buffer, buffer + sizeof buffer, v).ptr);
    };
    std::string input;
    for (const auto &p : points)
        input += text(p[0]) + " " + text(p[1]) + " " + text(p[2]) + "\n";
    vesk::test::writeFile(dir / "in.txt", input);
    std::string out;
    ASSERT_EQ(vesk::test::runCommand("LC_ALL=C CartConvert -p 6 < " + (dir / "in.txt").string(), &out), 0);
    std::istringstream lines(out);
    for (const auto &p : points) {
        std::string line;
        ASSERT_TRUE(std::getline(lines, line));
        double expected[3];
        std::istringstream fields(line);
        std::string field;
        for (double &v : expected) {
            fields >> field;
            std::from_chars(field.data(), field.data() + field.size(), v);
        }
        // The points store latitude first, as CartConvert reads them, but fromDegrees takes
        // longitude first, hence p[1] before p[0].
        const Cartographic c = Cartographic::fromDegrees(p[1], p[0], p[2]);
        const glm::dvec3 mine = Ellipsoid::WGS84.cartographicToCartesian(c);
        EXPECT_NEAR(mine.x, expected[0], 1e-5) << line;
        EXPECT_NEAR(mine.y, expected[1], 1e-5) << line;
        EXPECT_NEAR(mine.z, expected[2], 1e-5) << line;
        const auto back = Ellipsoid::WGS84.cartesianToCartographic(glm::dvec3(expected[0], expected[1], expected[2]));
        ASSERT_TRUE(back);
        EXPECT_NEAR(back->height, p[2], 1e-4);
    }
}
