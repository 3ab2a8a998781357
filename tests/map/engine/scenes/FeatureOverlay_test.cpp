// The "features" overlay through the tile provider machinery: its options,
// a provider made at once, tiles painted on workers at their target size,
// and far tiles answered with a 1 × 1 transparent image.
#include "map/engine/scenes/FeatureOverlay.h"
#include "map/tiles/raster/RasterOverlayTileProvider.h"
#include "tests/map/tiles/TestTaskProcessor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace vesk::map::engine;
using namespace vesk::tiles;

namespace {

// The pool is declared before async because members are initialised in declaration order and async
// is built from it. The tests first call provider and then hand its result to load, which also
// runs the main-thread tasks itself.
class FeatureOverlayTest : public ::testing::Test {
protected:
    std::shared_ptr<test::TestTaskProcessor> pool = std::make_shared<test::TestTaskProcessor>(2);
    vesk::map::tiles::AsyncSystem async{pool};

    // Blocks until the overlay has answered. The result is a variant, so an answer that holds
    // something other than a provider comes back as null, and the test has to check for that
    // before it dereferences.
    std::shared_ptr<vesk::map::tiles::RasterOverlayTileProvider>
    provider(const std::shared_ptr<vesk::map::tiles::RasterOverlay> &overlay)
    {
        vesk::map::tiles::CreateRasterOverlayTileProviderParameters parameters{async, nullptr, nullptr, nullptr, nullptr};
        const vesk::map::tiles::CreateTileProviderResult result = overlay->createTileProvider(parameters).wait();
        const auto *made = std::get_if<std::shared_ptr<vesk::map::tiles::RasterOverlayTileProvider>>(&result);
        return made ? *made : nullptr;
    }
    // Projects the rectangle from degrees, starts the load and polls until the state leaves
    // Loading. After ten seconds it gives up and still returns the tile, so a caller has to check
    // the state itself. EXPECT is used since ASSERT cannot stand in a function that returns a
    // value.
    std::shared_ptr<vesk::map::tiles::RasterOverlayTile> load(vesk::map::tiles::RasterOverlayTileProvider &p, double west,
                                                              double south, double east, double north, glm::dvec2 target)
    {
        const vesk::map::tiles::Rectangle r = vesk::map::tiles::GeographicProjection().project(
            vesk::map::tiles::GlobeRectangle::fromDegrees(west, south, east, north));
        auto tile = p.getTile(r, target);
        EXPECT_TRUE(tile);
        if (!tile)
            return nullptr;
        EXPECT_TRUE(p.loadTile(tile));
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Nothing else in the test runs main-thread tasks, so a load that finishes on the main
        // thread would stay in Loading without the dispatch here.
        while (tile->getState() == vesk::map::tiles::RasterOverlayTile::LoadState::Loading &&
               std::chrono::steady_clock::now() < until) {
            async.dispatchMainThreadTasks();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return tile;
    }
};

// Pixels are four bytes each, stored row by row with row 0 at the north edge. In a 16-pixel-wide
// image, (2, 13) starts at byte (13 × 16 + 2) × 4 = 840.
std::array<int, 4> px(const vesk::map::tiles::ImageAsset &image, int x, int y)
{
    const size_t at = (size_t(y) * size_t(image.width) + size_t(x)) * 4u;
    return {int(image.pixelData[at]), int(image.pixelData[at + 1]), int(image.pixelData[at + 2]), int(image.pixelData[at + 3])};
}

TEST_F(FeatureOverlayTest, PaintsTilesAtTheirTargetSizeOnWorkers)
{
    EXPECT_EQ(makeFeatureOverlay({}), nullptr);
    MapFeature square;
    // Points are latitude first, then longitude. The ring is left open, without a repeat of its
    // first corner.
    square.parts.push_back(FeaturePart{2, {{GeoPoint{0, 0, {}}, GeoPoint{0, 8, {}}, GeoPoint{8, 8, {}}, GeoPoint{8, 0, {}}}}});
    square.fill.colour = {255, 0, 0, 255};
    square.stroke.width = 0;
    const std::vector<MapFeature> features{square};
    const auto overlay = makeFeatureOverlay({FeatureLayerPaint{&features, 1.0}});
    ASSERT_NE(overlay, nullptr);
    EXPECT_EQ(overlay->getName(), "features");
    EXPECT_EQ(overlay->getOptions().maximumScreenSpaceError, 1.0);
    EXPECT_EQ(overlay->getOptions().maximumTextureSize, 2048);
    EXPECT_EQ(overlay->getOptions().maximumSimultaneousTileLoads, 20);
    EXPECT_EQ(overlay->getOptions().subTileCacheBytes, 16 * 1024 * 1024);

    const auto p = provider(overlay);
    ASSERT_NE(p, nullptr);
    auto tile = load(*p, 0, 0, 16, 16, {16, 16});
    ASSERT_TRUE(tile);
    // Compared as integers, so a state that comes after Loaded passes too.
    ASSERT_GE(int(tile->getState()), int(vesk::map::tiles::RasterOverlayTile::LoadState::Loaded));
    const vesk::map::tiles::ImageAsset &image = tile->getImage();
    ASSERT_EQ(image.width, 16);
    ASSERT_EQ(image.height, 16);
    // One pixel covers one degree here. Pixel (2, 13) has its centre at longitude 2.5, latitude 16
    // − 13.5 = 2.5, inside the square; (12, 2) lies at 12.5, 13.5, outside it.
    EXPECT_EQ(px(image, 2, 13), (std::array<int, 4>{255, 0, 0, 255}));
    EXPECT_EQ(px(image, 12, 2), (std::array<int, 4>{0, 0, 0, 0}));
    EXPECT_TRUE(tile->isMoreDetailAvailable());

    // The square ends at 8 degrees, far from this tile, so the requested 256 pixels shrink to one
    // and no finer tiles are offered.
    tile = load(*p, 40, 40, 60, 60, {256, 256});
    ASSERT_TRUE(tile);
    EXPECT_EQ(tile->getImage().width, 1);
    EXPECT_FALSE(tile->isMoreDetailAvailable());

    // The two sides are limited separately: 5000 is cut to the 2048 of the options while 3 stays,
    // so the aspect ratio of the target is not kept.
    tile = load(*p, 0, 0, 16, 16, {5000, 3});
    ASSERT_TRUE(tile);
    EXPECT_EQ(tile->getImage().width, 2048);
    EXPECT_EQ(tile->getImage().height, 3);
}

} // namespace
