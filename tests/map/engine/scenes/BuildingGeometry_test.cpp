/*
 * Checks the path from GeoJSON building footprints to a mesh, one tile at a time. The helpers
 * write features in tile units, where 0 to 1 spans the tile, and decode them. extractBuildings
 * then clips the rings, settles the heights and lists the points that need a ground height. The
 * tests make up those ground heights in the same order and hand them to buildBuildingMesh, whose
 * vertices are relative to the centre passed in. Counts of vertices, indices and samples are
 * worked out by hand, so a change in how roofs or walls are split shows up here.
 */
#include "map/engine/scenes/BuildingGeometry.h"
#include "map/engine/scenes/TreePlacement.h"

#include "base/WebMercator.h"
#include "tests/map/engine/scenes/SceneTile.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <glm/geometric.hpp>

using namespace vesk::map::engine;

namespace {

using namespace vesk::map::engine::test;

using UV = std::array<double, 2>;

// A GeoJSON polygon feature from rings in tile units of the test tile.
std::string feature(const std::vector<std::vector<UV>> &rings, const std::string &properties)
{
    // Rings must have at least one point, since the closing step takes the index modulo the ring's
    // size. The properties go into the text as they are and must already be a JSON object.
    std::string coords = "[";
    for (size_t r = 0; r < rings.size(); ++r) {
        coords += r ? ",[" : "[";
        // Runs one past the last point, and the modulo brings the first one round again: four
        // corners are written as five positions.
        for (size_t i = 0; i <= rings[r].size(); ++i) {
            const UV &p = rings[r][i % rings[r].size()]; // closed, as GeoJSON writes rings
            coords += (i ? ",[" : "[") + tileLon(p[0]) + "," + tileLat(p[1]) + "]";
        }
        coords += "]";
    }
    coords += "]";
    return R"({"type":"Feature","properties":)" + properties + R"(,"geometry":{"type":"Polygon","coordinates":)" + coords + "}}";
}

std::string collection(const std::vector<std::string> &features)
{
    std::string out = R"({"type":"FeatureCollection","features":[)";
    for (size_t i = 0; i < features.size(); ++i)
        out += (i ? "," : "") + features[i];
    return out + "]}";
}

// A text that cannot be decoded fails the test but still returns an empty list, so the caller goes
// on without reading a missing value. The decoder is given a view of the text, not a copy.
std::vector<SceneFeature> decode(const std::string &text)
{
    auto features = decodeGeoJsonScene(std::as_bytes(std::span(text.data(), text.size())));
    EXPECT_TRUE(features.has_value());
    return features.value_or(std::vector<SceneFeature>{});
}

// Origin of the local frame at the middle of the tile, at height 0. The tests pass it as the mesh
// centre, and vertex() adds it back.
glm::dvec3 tileCentre()
{
    const double lon = vesk::base::tileColumnToLon(kX + 0.5, kZ), lat = vesk::base::tileRowToLat(kY + 0.5, kZ);
    return enuFrame(lat, lon, 0.0).origin;
}

// Position of a vertex in the earth-centred frame. The mesh keeps offsets from the tile's centre,
// and the sum is made in doubles because a float cannot hold coordinates of millions of metres to
// the centimetre.
glm::dvec3 vertex(const SceneMesh &m, uint32_t i)
{
    return tileCentre() + glm::dvec3(m.mesh.positions[3 * i], m.mesh.positions[3 * i + 1], m.mesh.positions[3 * i + 2]);
}

// Counter-clockwise, seen from above, in tile units (v grows south).
const std::vector<UV> kSquare = {{0.4, 0.6}, {0.6, 0.6}, {0.6, 0.4}, {0.4, 0.4}};

} // namespace

TEST(ClipRingToTile, CutsAndFlagsBorderEdges)
{
    struct Case {
        const char *name;
        std::vector<UV> ring;
        size_t points;
        size_t borderEdges;
    };
    // The ring across the east border is cut at x = 1 and keeps four points, with the new edge
    // along the border flagged. Over a corner, two of the four edges lie on borders. A ring around
    // the whole tile becomes the tile's own square, with all four edges flagged. In the last case
    // two points 1e-10 apart count as one.
    const std::vector<Case> cases = {
        {"inside", kSquare, 4, 0},
        {"across the east border", {{0.8, 0.4}, {1.2, 0.4}, {1.2, 0.6}, {0.8, 0.6}}, 4, 1},
        {"over a corner", {{0.8, -0.2}, {1.2, -0.2}, {1.2, 0.2}, {0.8, 0.2}}, 4, 2},
        {"outside", {{1.2, 0.2}, {1.4, 0.2}, {1.4, 0.4}}, 0, 0},
        {"covering the tile", {{-1, -1}, {2, -1}, {2, 2}, {-1, 2}}, 4, 4},
        {"touching points merged", {{0.2, 0.2}, {0.2 + 1e-10, 0.2}, {0.5, 0.2}, {0.5, 0.5}}, 3, 0},
    };
    for (const Case &c : cases) {
        const ClippedRing r = clipRingToTile(c.ring);
        EXPECT_EQ(r.points.size(), c.points) << c.name;
        // Flags belong to edges, and their number tells how many sides would be left without a
        // wall.
        EXPECT_EQ(static_cast<size_t>(std::count(r.borderEdge.begin(), r.borderEdge.end(), true)), c.borderEdges) << c.name;
        for (const auto &p : r.points) {
            EXPECT_GE(p[0], 0.0);
            EXPECT_LE(p[0], 1.0);
            EXPECT_GE(p[1], 0.0);
            EXPECT_LE(p[1], 1.0);
        }
    }
}

TEST(BuildingGeometry, HeightPropertiesDecideWhatStands)
{
    struct Case {
        const char *properties;
        bool stands;
        double minHeight, height;
    };
    // render_height wins over height, and a number written as a string is read too. A base below 0
    // is raised to 0, and a building whose base reaches its top does not stand. For hide_3d, true
    // and "1" hide the building while "TRUE" in capitals does not.
    const std::vector<Case> cases = {
        {R"({"height":30})", true, 0, 30},
        {R"({"render_height":25,"height":30})", true, 0, 25},
        {R"({"render_height":"18.5"})", true, 0, 18.5},
        {R"({"render_height":20,"render_min_height":10})", true, 10, 20},
        {R"({"render_height":20,"render_min_height":-5})", true, 0, 20},
        {R"({"render_height":10,"render_min_height":10})", false, 0, 0},
        {R"({"height":30,"hide_3d":true})", false, 0, 0},
        {R"({"height":30,"hide_3d":"1"})", false, 0, 0},
        {R"({"height":30,"hide_3d":"TRUE"})", true, 0, 30},
        {R"({})", false, 0, 0},
        {R"({"height":"tall"})", false, 0, 0},
    };
    for (const Case &c : cases) {
        const auto b = extractBuildings(kZ, kX, kY, decode(collection({feature({kSquare}, c.properties)})));
        ASSERT_EQ(b.footprints.size(), c.stands ? 1u : 0u) << c.properties;
        // A building that does not stand must not leave sample points behind, or ground heights
        // would be looked up for nothing.
        if (!c.stands) {
            EXPECT_TRUE(b.samples.empty());
            continue;
        }
        EXPECT_EQ(b.footprints[0].minHeight, c.minHeight) << c.properties;
        EXPECT_EQ(b.footprints[0].height, c.height) << c.properties;
        // Centroid, then the four corners.
        ASSERT_EQ(b.samples.size(), 5u);
        EXPECT_NEAR(b.samples[0].lon, vesk::base::tileColumnToLon(kX + 0.5, kZ), 1e-9);
        EXPECT_NEAR(b.samples[0].lat, vesk::base::tileRowToLat(kY + 0.5, kZ), 1e-9);
    }
}

TEST(BuildingGeometry, BoxBuildingVerticesHeightsAndFacing)
{
    // The ring is given in both directions, and every expectation is the same for both, so the
    // facing of roof and walls must not depend on the order of the input.
    for (bool clockwise : {false, true}) {
        std::vector<UV> ring = kSquare;
        if (clockwise)
            std::reverse(ring.begin(), ring.end());
        const auto buildings = extractBuildings(kZ, kX, kY, decode(collection({feature({ring}, R"({"height":30})")})));
        ASSERT_EQ(buildings.samples.size(), 5u);
        // The centroid's ground comes first and differs from two of the corners, at 99 and 101, so
        // the checks below can tell which height each part of the building uses.
        const std::vector<double> heights = {100, 100, 99, 101, 100};
        const SceneMesh m = buildBuildingMesh(kZ, kX, kY, buildings, heights, tileCentre());
        // Roof: 4 vertices, 2 triangles; four walls of 4 vertices, 2 triangles.
        ASSERT_EQ(m.mesh.positions.size(), 20u * 3u) << clockwise;
        ASSERT_EQ(m.mesh.indices.size(), 10u * 3u) << clockwise;
        EXPECT_TRUE(m.mesh.blend);
        EXPECT_NEAR(m.mesh.colour[3], 217.0 / 255.0, 1e-12);
        EXPECT_DOUBLE_EQ(m.minimumHeight, 98.5); // half a metre below the lowest corner
        // The roof stands on the centroid's ground, 100 + 30. Measured from the highest corner it
        // would be 131.
        EXPECT_DOUBLE_EQ(m.maximumHeight, 130.0);

        const auto centroidFrame = enuFrame(buildings.samples[0].lat, buildings.samples[0].lon, 0.0);
        for (size_t t = 0; t < m.mesh.indices.size(); t += 3) {
            const glm::dvec3 a = vertex(m, m.mesh.indices[t]), b = vertex(m, m.mesh.indices[t + 1]),
                             c = vertex(m, m.mesh.indices[t + 2]);
            const glm::dvec3 normal = glm::normalize(glm::cross(b - a, c - a));
            // The roof's two triangles come first in the index list, so the first six indices are
            // the roof and the rest are walls.
            if (t < 6) {
                EXPECT_GT(glm::dot(normal, centroidFrame.up), 0.999) << "roof faces up";
            } else {
                const glm::dvec3 out = (a + b + c) / 3.0 - centroidFrame.origin;
                // Takes the vertical part out of the direction from the centroid to the triangle,
                // leaving the way out along the ground. A wall triangle's middle lies a third of
                // the half side off the wall's centre line, so the cosine is about 1 / sqrt(1 +
                // 1/9) = 0.95, hence the limit of 0.9.
                const glm::dvec3 flatOut = out - glm::dot(out, centroidFrame.up) * centroidFrame.up;
                EXPECT_GT(glm::dot(normal, glm::normalize(flatOut)), 0.9) << "wall faces out";
                EXPECT_LT(std::abs(glm::dot(normal, centroidFrame.up)), 1e-3);
            }
        }
        // Roof colour as given, walls shaded between 0.66 and 0.90 (their
        // feet darker still).
        EXPECT_EQ(m.mesh.colours[0], 154);
        // Starts after the four roof vertices and looks at red only, against the roof's 154. One
        // step of a byte is about 0.0065 of that, which the margin of 0.01 covers.
        for (size_t v = 4; v < 20; ++v) {
            const double f = m.mesh.colours[4 * v] / 154.0;
            EXPECT_GE(f, 0.66 * 0.88 - 0.01);
            EXPECT_LE(f, 0.90 + 0.01);
        }
    }
}

TEST(BuildingGeometry, BasesAndMissingGround)
{
    const auto features = decode(collection(
        {feature({kSquare}, R"({"render_height":20,"render_min_height":10})"), feature({kSquare}, R"({"height":12})")}));
    const auto buildings = extractBuildings(kZ, kX, kY, features);
    ASSERT_EQ(buildings.footprints.size(), 2u);
    // The second building's samples follow the five of the first, so the heights below must be ten
    // values in that order.
    ASSERT_EQ(buildings.footprints[1].firstSample, 5u);
    // The first stands on its centroid ground + 10; the second has no ground
    // heights at all and stands on 0.
    const std::vector<double> heights = {50, 40, 60, 40, 60, std::nan(""), std::nan(""), INFINITY, std::nan(""), std::nan("")};
    const SceneMesh m = buildBuildingMesh(kZ, kX, kY, buildings, heights, tileCentre());
    // The lowest point comes from the second building, 0 less half a metre. An infinite height
    // counts as missing, just as NaN does.
    EXPECT_DOUBLE_EQ(m.minimumHeight, -0.5);
    // The first building's top: centroid ground 50 + 20. Its base is at 60, so its corner heights
    // of 40 and 60 play no part in either limit.
    EXPECT_DOUBLE_EQ(m.maximumHeight, 70.0);
    EXPECT_EQ(m.mesh.indices.size(), 2u * 10u * 3u);
}

TEST(BuildingGeometry, CutBuildingsGetNoWallOnTheBorderAndHolesSurvive)
{
    // Straddling the east border: four walls become three, the roof the
    // part inside the tile.
    const auto half = extractBuildings(
        kZ, kX, kY, decode(collection({feature({{{0.9, 0.6}, {1.1, 0.6}, {1.1, 0.4}, {0.9, 0.4}}}, R"({"height":10})")})));
    ASSERT_EQ(half.footprints.size(), 1u);
    const SceneMesh h = buildBuildingMesh(kZ, kX, kY, half, std::vector<double>(half.samples.size(), 0.0), tileCentre());
    // Two roof triangles and three walls of two make 8 triangles, 24 indices. A wall on the cut
    // would add six more.
    EXPECT_EQ(h.mesh.indices.size(), (2u + 3u * 2u) * 3u);

    // A courtyard: outer square and a hole; a second hole outside the tile
    // is dropped.
    const std::vector<UV> hole = {{0.45, 0.45}, {0.55, 0.45}, {0.55, 0.55}, {0.45, 0.55}};
    const std::vector<UV> away = {{1.5, 0.5}, {1.6, 0.5}, {1.6, 0.6}};
    const auto yard = extractBuildings(kZ, kX, kY, decode(collection({feature({kSquare, hole, away}, R"({"height":10})")})));
    ASSERT_EQ(yard.footprints.size(), 1u);
    EXPECT_EQ(yard.footprints[0].rings.size(), 2u);
    // The hole's corners are sampled as well, after the outer ring's, since its walls need a
    // ground height too.
    EXPECT_EQ(yard.samples.size(), 1u + 4u + 4u);
    const SceneMesh y = buildBuildingMesh(kZ, kX, kY, yard, std::vector<double>(yard.samples.size(), 0.0), tileCentre());
    // A roof of eight corners with one hole splits into 8 + 2 - 2 = 8 triangles, and the eight
    // edges, four outside and four around the yard, give 16 more.
    EXPECT_EQ(y.mesh.indices.size(), (8u + 8u * 2u) * 3u);

    // Entirely outside: nothing.
    const auto none = extractBuildings(kZ, kX, kY, decode(collection({feature({away}, R"({"height":10})")})));
    EXPECT_TRUE(none.footprints.empty());
    // With no footprints there are no samples, so an empty list of heights is the matching input.
    EXPECT_TRUE(buildBuildingMesh(kZ, kX, kY, none, {}, tileCentre()).empty());
}
