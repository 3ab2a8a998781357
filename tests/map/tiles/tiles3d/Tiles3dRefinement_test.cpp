// Levels of detail of a 3D Tiles tileset read from a folder: a tile's
// geometric error is in the metres of its own frame, so the selection
// scales it by the largest axis scale of the tile's accumulated transform.
// Three levels of one model (a low, a medium and a high version, with
// errors of 5 and 1 m and none) are seen from straight above at distances
// on either side of those where the rule refines.
#include "map/tiles/tiles3d/Tiles3dLoader.h"

#include "map/engine/io/AssetContext.h"
#include "map/engine/io/LocalSources.h"
#include "map/tiles/tileset/ViewState.h"
#include "tests/support/EngineServicesFixture.h"
#include "tests/support/GlbFixtures.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

using namespace vesk::map::tiles;
using nlohmann::json;

namespace {

constexpr double kViewportHeight = 600.0;
constexpr double kVerticalFov = 0.8;
constexpr double kMaximumSse = 16.0;
constexpr double kEarthRadius = 6378137.0;

// Where the tile's box is: 0° N, 0° E, where east is +y, north +z and up
// +x of the Earth-fixed frame.
json scaledFrame(const glm::dvec3 &scale)
{
    // Columns: the local x, y and z axes (east, north, up), each scaled,
    // then the translation.
    return json::array({0, scale.x, 0, 0, 0, 0, scale.y, 0, scale.z, 0, 0, 0, kEarthRadius, 0, 0, 1});
}

json box(double half) { return {{"box", {0, 0, 0, half, 0, 0, 0, half, 0, 0, 0, half}}}; }

struct Case {
    const char *name;
    glm::dvec3 rootScale;  // of the tileset's root
    glm::dvec3 modelScale; // of the tile holding the low model, under the root
    double largest;        // the largest axis scale the model's tiles end with
};

// The tileset: a root without content, always refined (its error is far
// above the others), whose one child holds the low model (error 5 m), in
// a box of 1 m each way of its own frame, with the medium (1 m) and the
// high model below it in the same frame.
std::string tilesetJson(const Case &c)
{
    const json high = {{"boundingVolume", box(1.0)}, {"geometricError", 0.0}, {"content", {{"uri", "high.glb"}}}};
    const json medium = {{"boundingVolume", box(1.0)},
                         {"geometricError", 1.0},
                         {"content", {{"uri", "medium.glb"}}},
                         {"children", json::array({high})}};
    json low = {{"boundingVolume", box(1.0)},
                {"geometricError", 5.0},
                {"content", {{"uri", "low.glb"}}},
                {"children", json::array({medium})}};
    if (c.modelScale != glm::dvec3(1.0))
        low["transform"] = json::array({c.modelScale.x, 0, 0, 0, 0, c.modelScale.y, 0, 0, 0, 0, c.modelScale.z, 0, 0, 0, 0, 1});
    const json root = {{"transform", scaledFrame(c.rootScale)},
                       {"boundingVolume", box(1.0)},
                       {"geometricError", 1.0e6},
                       {"refine", "REPLACE"},
                       {"children", json::array({low})}};
    return json{{"asset", {{"version", "1.1"}}}, {"geometricError", 1.0e7}, {"root", root}}.dump();
}

// The contents drawn once the tileset has settled, seen from `height`
// metres above the top of the tile's box, straight down.
std::set<std::string> drawnFrom(Tileset &tileset, double boxTop, double height)
{
    const glm::dvec3 eye(kEarthRadius + boxTop + height, 0.0, 0.0);
    const auto view = ViewState::create(eye, {-1.0, 0.0, 0.0}, {0.0, 0.0, 1.0}, {800.0, kViewportHeight}, 1.0, kVerticalFov);
    std::set<std::string> drawn;
    int quiet = 0;
    for (int i = 0; i < 3000 && quiet < 5; ++i) {
        const ViewUpdateResult &result = tileset.updateView({view});
        drawn.clear();
        for (const Tile *tile : result.tilesToRenderThisFrame)
            if (const auto *id = std::get_if<std::string>(&tile->getTileID()); id && tile->isRenderContent())
                drawn.insert(id->substr(id->rfind('/') + 1));
        const auto *loader = dynamic_cast<const Tiles3dLoader *>(tileset.getLoader());
        const bool idle = result.tilesLoading == 0 && result.workerThreadTileLoadQueueLength == 0 &&
                          result.mainThreadTileLoadQueueLength == 0 && loader && loader->pendingDocuments() == 0;
        quiet = idle ? quiet + 1 : 0;
        if (!idle)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return drawn;
}

} // namespace

TEST(Tiles3dRefinement, GeometricErrorIsScaledByTheLargestAxisOfTheAccumulatedTransform)
{
    const std::vector<Case> cases = {
        {"unscaled", glm::dvec3(1.0), glm::dvec3(1.0), 1.0},
        {"root scaled 100 times", glm::dvec3(100.0), glm::dvec3(1.0), 100.0},
        {"root scaled 100 times along one axis", glm::dvec3(1.0, 100.0, 1.0), glm::dvec3(1.0), 100.0},
        {"10 times at the root and 10 more below it", glm::dvec3(10.0), glm::dvec3(10.0), 100.0},
    };
    vesk::test::GlbMesh triangle;
    triangle.positions = {0, 0, 0, 0.5f, 0, 0, 0, 0.5f, 0};
    const std::string glb = vesk::test::glbOf(triangle);
    const auto &context = vesk::test::assetContext();
    const double perPixel = kViewportHeight / (kMaximumSse * 2.0 * std::tan(kVerticalFov / 2.0));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto dir = vesk::test::makeTempDir("tiles3d-refinement");
        for (const char *name : {"low.glb", "medium.glb", "high.glb"})
            std::ofstream(dir / name, std::ios::binary) << glb;
        std::ofstream(dir / "tileset.json") << tilesetJson(c);
        context.localSources->allow((dir / "tileset.json").string());
        auto tileset = makeTiles3dTileset({context.accessor, nullptr, context.asyncSystem, nullptr}, {},
                                          (dir / "tileset.json").string(), std::nullopt);
        // The top of the model's boxes, in metres above the ellipsoid: 1 m
        // of the frame's up axis, scaled as the boxes are.
        const double top = c.rootScale.z * c.modelScale.z;
        // A level gives way to the next within its error x the largest
        // scale x the pixels a metre makes at unit distance.
        const double lowRefines = 5.0 * c.largest * perPixel;
        const double mediumRefines = 1.0 * c.largest * perPixel;
        EXPECT_EQ(drawnFrom(*tileset, top, lowRefines * 1.1), (std::set<std::string>{"low.glb"})) << "beyond " << lowRefines;
        EXPECT_EQ(drawnFrom(*tileset, top, lowRefines * 0.9), (std::set<std::string>{"medium.glb"})) << "within " << lowRefines;
        EXPECT_EQ(drawnFrom(*tileset, top, mediumRefines * 1.1), (std::set<std::string>{"medium.glb"}))
            << "beyond " << mediumRefines;
        EXPECT_EQ(drawnFrom(*tileset, top, mediumRefines * 0.9), (std::set<std::string>{"high.glb"}))
            << "within " << mediumRefines;
        tileset.reset();
        std::filesystem::remove_all(dir);
    }
}
