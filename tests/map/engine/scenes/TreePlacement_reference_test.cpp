// Tree placement checked against the npm mersenne-twister library: the
// tile's seed and the order of the six draws per candidate.
#include "map/engine/scenes/TreePlacement.h"
#include "map/engine/terrain/TerrainLoader.h"
#include "tests/map/engine/scenes/SceneReference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

using namespace vesk::map::engine;
using namespace vesk::map::engine::test;

TEST(TreePlacementReference, DrawsFollowTheTileSeededTwister)
{
    VESK_REQUIRE_TOOL(haveScenePackage("mersenne-twister"), "node with npm mersenne-twister (tests/reference/scenes)");
    struct Tile {
        int z;
        int64_t x, y;
    };
    const std::vector<Tile> tiles = {
        {15, 17000, 11000}, {16, 65535, 9000}, {14, 0, 10000}, {12, 2000, 1400}, {22, 4000000, 3000000}};
    constexpr double kDeg = 180.0 / std::numbers::pi;
    std::vector<std::string> lines;
    std::vector<uint64_t> seeds;
    for (const Tile &t : tiles) {
        const uint64_t seed = ((static_cast<uint64_t>(t.y) * 19349663ull) ^ (static_cast<uint64_t>(t.z) * 83492791ull) ^
                               (static_cast<uint64_t>(t.x) * 73856093ull)) &
                              0xFFFFFFFFull;
        seeds.push_back(seed);
        lines.push_back(std::to_string(seed) + " 1200");
    }
    const auto answers = runSceneScript("mt.mjs", lines);
    ASSERT_TRUE(answers.has_value()) << "node did not run";
    ASSERT_EQ(answers->size(), tiles.size());

    size_t checked = 0;
    for (size_t k = 0; k < tiles.size(); ++k) {
        const Tile &t = tiles[k];
        EXPECT_EQ(treeSeed(t.z, t.x, t.y), seeds[k]);
        std::vector<double> draws;
        for (const auto &w : vesk::geo::test::words((*answers)[k]))
            draws.push_back(std::stod(w) * std::ldexp(1.0, -32));
        ASSERT_EQ(draws.size(), 1200u);

        // A wood covering a small square of the tile: few enough candidates
        // to stay within the 1200 draws, each candidate inside.
        const auto r = tileRectangle(t.z, t.x, t.y);
        const double west = r.getWest() * kDeg, south = r.getSouth() * kDeg;
        // About 180 m a side (some 100 candidates), or a quarter of a
        // smaller tile.
        const double midLat = (r.getSouth() + r.getNorth()) / 2;
        const double latSpan = std::min(180.0 / 111319.49, (r.getNorth() - r.getSouth()) * kDeg / 4);
        const double lonSpan = std::min(180.0 / (111319.49 * std::cos(midLat)), (r.getEast() - r.getWest()) * kDeg / 4);
        const double lat0 = south + latSpan, lon0 = west + lonSpan;
        // The spans as the box gives them: its upper minus its lower end.
        const double boxLonSpan = (lon0 + lonSpan) - lon0, boxLatSpan = (lat0 + latSpan) - lat0;
        SceneFeature wood;
        wood.properties["class"] = std::string("wood");
        wood.rings = {{{lon0, lat0}, {lon0 + lonSpan, lat0}, {lon0 + lonSpan, lat0 + latSpan}, {lon0, lat0 + latSpan}}};
        const double area = std::cos((lat0 + (lat0 + latSpan)) / 2 / kDeg) * (boxLonSpan / kDeg * 6378137.0) *
                            (boxLatSpan / kDeg * 6378137.0) / 1e6;
        const size_t candidates = static_cast<size_t>(std::floor(area * 3000));
        const auto trees = placeTrees(t.z, t.x, t.y, {wood});
        if (candidates * 6 > draws.size() || candidates == 0)
            continue; // too small a square for the table; its seed was still checked
        ++checked;
        ASSERT_EQ(trees.size(), candidates) << k;
        for (size_t i = 0; i < candidates; ++i) {
            const double *u = &draws[i * 6];
            const bool doubleCone = u[2] < 0.3;
            EXPECT_EQ(trees[i].lon, lon0 + u[0] * boxLonSpan) << k << " " << i;
            EXPECT_EQ(trees[i].lat, lat0 + u[1] * boxLatSpan) << k << " " << i;
            EXPECT_EQ(trees[i].doubleCone, doubleCone);
            EXPECT_EQ(trees[i].height, static_cast<float>(doubleCone ? 8 + 10 * u[3] : 9 + 13 * u[3]));
            EXPECT_EQ(trees[i].brightness, static_cast<float>(0.85 + 0.25 * u[4]));
            EXPECT_EQ(trees[i].rotation, static_cast<float>(2 * std::numbers::pi * u[5]));
        }
    }
    EXPECT_GE(checked, 4u);
}
