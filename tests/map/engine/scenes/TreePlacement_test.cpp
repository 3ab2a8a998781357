#include "map/engine/scenes/TreePlacement.h"
#include "map/engine/terrain/TerrainLoader.h"

#include "base/WebMercator.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <numbers>

using namespace vesk::map::engine;

namespace {

constexpr double kDeg = 180.0 / std::numbers::pi;

struct TileBox {
    double west, south, east, north;
};

TileBox box(int z, int64_t x, int64_t y)
{
    const auto r = tileRectangle(z, x, y);
    return {r.getWest() * kDeg, r.getSouth() * kDeg, r.getEast() * kDeg, r.getNorth() * kDeg};
}

SceneFeature wood(std::vector<std::vector<std::array<double, 2>>> rings, const std::string &cls = "wood")
{
    SceneFeature f;
    f.rings = std::move(rings);
    if (!cls.empty())
        f.properties["class"] = cls;
    return f;
}

// A rectangle covering the given fractions of the tile box.
std::vector<std::array<double, 2>> part(const TileBox &b, double u0, double v0, double u1, double v1)
{
    const double w = b.east - b.west, h = b.north - b.south;
    return {{b.west + u0 * w, b.south + v0 * h},
            {b.west + u1 * w, b.south + v0 * h},
            {b.west + u1 * w, b.south + v1 * h},
            {b.west + u0 * w, b.south + v1 * h}};
}

} // namespace

TEST(TreePlacement, RepeatableAndTiedToTheTile)
{
    const int z = 15;
    const int64_t x = 17000, y = 11000;
    const auto b = box(z, x, y);
    const std::vector<SceneFeature> features = {wood({part(b, 0.1, 0.1, 0.9, 0.9)})};
    const auto first = placeTrees(z, x, y, features);
    const auto second = placeTrees(z, x, y, features);
    ASSERT_FALSE(first.empty());
    ASSERT_EQ(first.size(), second.size());
    for (size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(first[i].lat, second[i].lat);
        EXPECT_EQ(first[i].lon, second[i].lon);
        EXPECT_EQ(first[i].height, second[i].height);
        EXPECT_EQ(first[i].rotation, second[i].rotation);
    }
    // Another tile seeds another generator.
    const auto b2 = box(z, x + 1, y);
    const auto other = placeTrees(z, x + 1, y, {wood({part(b2, 0.1, 0.1, 0.9, 0.9)})});
    ASSERT_FALSE(other.empty());
    EXPECT_NE((first[0].lon - b.west) / (b.east - b.west), (other[0].lon - b2.west) / (b2.east - b2.west));
    // Every tree in range.
    for (const auto &t : first) {
        EXPECT_GE(t.brightness, 0.85f);
        EXPECT_LE(t.brightness, 1.10f);
        EXPECT_GE(t.rotation, 0.0f);
        EXPECT_LE(t.rotation, static_cast<float>(2 * std::numbers::pi));
        EXPECT_GE(t.height, t.doubleCone ? 8.0f : 9.0f);
        EXPECT_LE(t.height, t.doubleCone ? 18.0f : 22.0f);
    }
}

TEST(TreePlacement, OnlyWoodPlantsAndOnlyInsideTheTileAndPolygon)
{
    const int z = 15;
    const int64_t x = 17000, y = 11000;
    const auto b = box(z, x, y);
    for (const std::string cls : {"forest", "Wood", "", "wood "})
        EXPECT_TRUE(placeTrees(z, x, y, {wood({part(b, 0, 0, 1, 1)}, cls)}).empty()) << cls;
    EXPECT_TRUE(placeTrees(z, x, y, {wood({})}).empty());

    // A wood reaching far beyond the tile, with a hole in its middle.
    const auto trees = placeTrees(z, x, y, {wood({part(b, -3, -3, 4, 4), part(b, 0.25, 0.25, 0.75, 0.75)})});
    ASSERT_GT(trees.size(), 1000u);
    for (const auto &t : trees) {
        EXPECT_GE(t.lon, b.west);
        EXPECT_LE(t.lon, b.east);
        EXPECT_GE(t.lat, b.south);
        EXPECT_LE(t.lat, b.north);
        const double u = (t.lon - b.west) / (b.east - b.west), v = (t.lat - b.south) / (b.north - b.south);
        EXPECT_FALSE(u > 0.25 && u < 0.75 && v > 0.25 && v < 0.75) << u << " " << v;
    }
    // A triangle: nothing in the empty half of its box.
    const double w = b.east - b.west, h = b.north - b.south;
    const auto half = placeTrees(z, x, y, {wood({{{b.west, b.south}, {b.east, b.south}, {b.west, b.north}}})});
    ASSERT_FALSE(half.empty());
    for (const auto &t : half)
        EXPECT_LE((t.lon - b.west) / w + (t.lat - b.south) / h, 1.0 + 1e-12);
}

TEST(TreePlacement, CountsAreBounded)
{
    // A wood over the whole world at zoom 0 and 3: at most 15,000 trees and
    // a bounded amount of work, however large the box.
    for (int z : {0, 3, 10}) {
        const auto b = box(z, 0, 0);
        const auto start = std::chrono::steady_clock::now();
        const auto trees = placeTrees(z, 0, 0, {wood({part(b, 0, 0, 1, 1)}), wood({part(b, 0, 0, 1, 1)})});
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(trees.size(), kMaxTreesPerTile) << z;
        EXPECT_LT(took, std::chrono::seconds(5)) << z;
    }
    // A wood whose box holds many candidates but almost no area of its own
    // (a thin diagonal sliver) draws no more than the tile's budget.
    const auto b = box(0, 0, 0);
    const auto start = std::chrono::steady_clock::now();
    const auto sliver = placeTrees(0, 0, 0, {wood({{{b.west, b.south}, {b.east, b.north - 1e-9}, {b.east, b.north}}})});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_LT(sliver.size(), kMaxTreesPerTile);
}

TEST(TreeMesh, TwentyVerticesAndEighteenTrianglesPerTreeStandingOnTheGround)
{
    const int z = 16;
    const int64_t x = 34000, y = 22000;
    const auto b = box(z, x, y);
    auto trees = placeTrees(z, x, y, {wood({part(b, 0.2, 0.2, 0.4, 0.4)})});
    ASSERT_GE(trees.size(), 2u);
    trees.resize(2);
    trees[0].doubleCone = true;
    trees[1].doubleCone = false;
    const glm::dvec3 centre = enuFrame((b.south + b.north) / 2, (b.west + b.east) / 2, 0.0).origin;
    const auto mesh = buildTreeMesh(trees, {120.0, std::nan("")}, centre);
    EXPECT_EQ(mesh.mesh.positions.size(), 2u * 20u * 3u);
    EXPECT_EQ(mesh.mesh.colours.size(), 2u * 20u * 4u);
    EXPECT_EQ(mesh.mesh.indices.size(), 2u * 18u * 3u);
    EXPECT_TRUE(mesh.mesh.normals.empty());
    EXPECT_FALSE(mesh.mesh.blend);
    // The tree without a ground height stands on 0.
    EXPECT_DOUBLE_EQ(mesh.minimumHeight, 0.0);
    EXPECT_DOUBLE_EQ(mesh.maximumHeight, std::max(120.0 + trees[0].height, 0.0 + trees[1].height));
    for (uint32_t i : mesh.mesh.indices)
        ASSERT_LT(i, 40u);

    // Each tree's topmost vertex is its apex: `height` above its ground
    // along the local up axis.
    for (int t = 0; t < 2; ++t) {
        const auto frame = enuFrame(trees[t].lat, trees[t].lon, t == 0 ? 120.0 : 0.0);
        double highest = -1e9;
        for (int v = 0; v < 20; ++v) {
            const size_t k = (t * 20 + v) * 3;
            const glm::dvec3 p =
                centre + glm::dvec3(mesh.mesh.positions[k], mesh.mesh.positions[k + 1], mesh.mesh.positions[k + 2]);
            highest = std::max(highest, glm::dot(p - frame.origin, frame.up));
        }
        EXPECT_NEAR(highest, trees[t].height, 0.05) << t;
    }
    // Trunk colour 88, 66, 48 scaled by the baked light, never brighter
    // than the brightness allows.
    const double f = mesh.mesh.colours[0] / 88.0;
    EXPECT_NEAR(mesh.mesh.colours[1], 66.0 * f, 1.0);
    EXPECT_NEAR(mesh.mesh.colours[2], 48.0 * f, 1.0);
    EXPECT_EQ(mesh.mesh.colours[3], 255);
    EXPECT_LE(f, trees[0].brightness + 0.02);
}
