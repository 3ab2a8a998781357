/*
 * Checks how the JSON that plugins hand over becomes map shapes and points, and how views and
 * positions are turned back into JSON. Most GeoJSON cases go through read(), which parses a text
 * and sorts the resulting shapes into points, lines and areas. Malformed input is never expected
 * to raise an error: it gives fewer shapes, or shapes without usable coordinates. The JSON results
 * are compared as compact text, which works because QJsonObject keeps its keys sorted.
 */
#include "plugins/api/PluginGeoJson.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>

using namespace vesk::gis::document;

namespace {

struct Shapes {
    std::vector<LiveShape> points, lines, areas;
};

// The text is wrapped in an array and unwrapped again because a QJsonDocument holds only an object
// or an array at the top. This lets a case be a bare string such as "Point".
Shapes read(const char *text)
{
    Shapes s;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray("[") + text + "]");
    vesk::plugins::readPluginGeoJson(doc.array().first(), QJsonObject(), s.points, s.lines, s.areas);
    return s;
}

} // namespace

TEST(PluginGeoJson, ReadsShapesAndTheirTextsLeniently)
{
    const struct {
        const char *geojson;
        std::size_t points, lines, areas;
    } cases[] = {
        {R"({"type":"Point","coordinates":[1,2]})", 1, 0, 0},
        {R"({"type":"point","coordinates":[1,2]})", 0, 0, 0},
        {R"({"type":"featurecollection","features":[]})", 0, 0, 0},
        {R"([{"type":"Point","coordinates":[1,2]}])", 0, 0, 0},
        {R"({"type":"Point","coordinates":["1","2"]})", 0, 0, 0},
        {R"({"type":"Feature","geometry":null})", 0, 0, 0},
        {R"({"type":"MultiPoint","coordinates":[[1,2],[3],[4,5]]})", 2, 0, 0},
        {R"({"type":"LineString"})", 0, 1, 0},
        {R"({"type":"LineString","coordinates":[[1,2]]})", 0, 1, 0},
        {R"({"type":"Polygon","coordinates":[[[0,0],[1,0],[1,1]],[[0.2,0.2],[0.3,0.2],[0.3,0.3]]]})", 0, 0, 1},
        {R"({"type":"MultiPolygon","coordinates":[[[[0,0],[1,0],[1,1]]],7]})", 0, 0, 2},
        {R"({"type":7,"coordinates":[1,2]})", 0, 0, 0},
        {R"({"type":"Point","coordinates":[null,2]})", 0, 0, 0},
        {R"("Point")", 0, 0, 0},
        {R"({"type":"FeatureCollection","features":{"type":"Point"}})", 0, 0, 0},
    };
    // The counts show where leniency ends. Type names must match in case, and a point without two
    // numbers is dropped, so the MultiPoint with [3] gives 2. Lines and areas are counted even
    // when their coordinates are missing or wrong: a LineString without any gives 1, and the 7
    // inside the MultiPolygon gives a second area.
    for (const auto &c : cases) {
        const Shapes s = read(c.geojson);
        EXPECT_EQ(s.points.size(), c.points) << c.geojson;
        EXPECT_EQ(s.lines.size(), c.lines) << c.geojson;
        EXPECT_EQ(s.areas.size(), c.areas) << c.geojson;
    }

    // Texts: name before title (also when empty), colour before color before
    // stroke; only strings count; properties on a bare geometry are ignored.
    Shapes s = read(R"({"type":"Feature","properties":{"title":"T","stroke":"#00f"},
                      "geometry":{"type":"LineString","coordinates":[[1,2],[3,4]]}})");
    ASSERT_EQ(s.lines.size(), 1u);
    EXPECT_EQ(s.lines[0].name, "T");
    EXPECT_EQ(s.lines[0].colour, "#00f");
    // Pairs keep the order of the JSON, first value first, with no swap to latitude and longitude.
    EXPECT_EQ(s.lines[0].parts, (std::vector<std::vector<std::pair<double, double>>>{{{1, 2}, {3, 4}}}));
    s = read(
        R"({"type":"Feature","properties":{"name":"","title":"T","description":"D"},"geometry":{"type":"Point","coordinates":[1,2]}})");
    EXPECT_EQ(s.points[0].name, "");
    EXPECT_EQ(s.points[0].description, "D");
    s = read(R"({"type":"Feature","properties":{"name":5,"title":"T"},"geometry":{"type":"Point","coordinates":[1,2]}})");
    EXPECT_EQ(s.points[0].name, "T");
    s = read(R"({"type":"Point","properties":{"name":"X"},"coordinates":[1,2]})");
    EXPECT_EQ(s.points[0].name, "");
    s = read(R"({"type":"Feature","properties":{"name":"Both"},"geometry":{"type":"GeometryCollection",
              "geometries":[{"type":"Point","coordinates":[9,9,100]},{"type":"LineString","coordinates":[[9,9],[10,10]]}]}})");
    ASSERT_EQ(s.points.size(), 1u);
    ASSERT_EQ(s.lines.size(), 1u);
    // A Feature's name goes to every shape made from its geometry collection, not just the first.
    EXPECT_EQ(s.points[0].name, "Both");
    EXPECT_EQ(s.lines[0].name, "Both");
    // The third value of the position, 100, is dropped.
    EXPECT_EQ(s.points[0].parts, (std::vector<std::vector<std::pair<double, double>>>{{{9, 9}}}));
    s = read(R"({"type":"MultiPoint","coordinates":[[1,2],[3],[4,5]]})");
    // The invalid [3] leaves no gap, so [4,5] moves up to index 1.
    EXPECT_EQ(s.points[1].parts[0][0], (std::pair<double, double>{4, 5}));
}

TEST(PluginGeoJson, AMillionCoordinatesAreReadWithoutTrouble)
{
    QJsonArray line;
    // The array is built from values instead of parsed from text, so only the reader has to cope
    // with the size. The first coordinate runs from 0 to 99.9999.
    for (int i = 0; i < 1000000; ++i)
        line.append(QJsonArray{i * 1e-4, 45.0});
    QJsonObject geometry{{"type", "LineString"}, {"coordinates", line}};
    Shapes s;
    vesk::plugins::readPluginGeoJson(geometry, QJsonObject(), s.points, s.lines, s.areas);
    ASSERT_EQ(s.lines.size(), 1u);
    EXPECT_EQ(s.lines[0].parts[0].size(), 1000000u);
}

TEST(PluginGeoJson, PointsViewsAndPositionsCrossAsTheScriptSeesThem)
{
    const struct {
        const char *json;
        bool read;
    } points[] = {{"[1,2]", true},
                  {"[1,2,3]", true},
                  {"[1]", false},
                  {"[\"1\",2]", false},
                  {"{\"lat\":1,\"lon\":2}", true},
                  {"{\"lat\":1}", false},
                  {"{\"lat\":1,\"lng\":2}", false},
                  {"null", false}};
    for (const auto &p : points) {
        const QJsonDocument doc = QJsonDocument::fromJson(QByteArray("[") + p.json + "]");
        EXPECT_EQ(vesk::plugins::readPluginPoint(doc.array().first()).has_value(), p.read) << p.json;
    }
    // The array form keeps its order in the resulting pair.
    EXPECT_EQ(vesk::plugins::readPluginPoint(QJsonArray{1, 2}), (std::pair<double, double>{1, 2}));

    // The nine numbers differ, so two swapped fields would show. In order they come out as lat,
    // lon, zoom, bearing, pitch, north, south, east and west.
    const QJsonObject view = vesk::plugins::mapViewJson({1, 2, 3, 4, 5, 6, 7, 8, 9});
    EXPECT_EQ(QJsonDocument(view).toJson(QJsonDocument::Compact),
              R"({"bearing":4,"bounds":{"east":8,"north":6,"south":7,"west":9},"lat":1,"lon":2,"pitch":5,"zoom":3})");
    // Values that are not set are left out of the JSON entirely and not written as null.
    vesk::plugins::PluginPosition device{47.5, 8.25, std::nullopt, std::nullopt, std::nullopt, std::nullopt, "device"};
    EXPECT_EQ(QJsonDocument(vesk::plugins::positionJson(device)).toJson(QJsonDocument::Compact),
              R"({"lat":47.5,"lon":8.25,"source":"device"})");
    // A speed of 0 is a real reading and must appear, while the unset value before it must not. A
    // test for zero in place of a test for presence would lose it.
    vesk::plugins::PluginPosition receiver{1, 2, 400.5, 3, std::nullopt, 0, "receiver"};
    EXPECT_EQ(QJsonDocument(vesk::plugins::positionJson(receiver)).toJson(QJsonDocument::Compact),
              R"({"accuracy":3,"altitude":400.5,"lat":1,"lon":2,"source":"receiver","speed":0})");
}
