#pragma once

// What the overlay provider tests share: reading a pixel of a decoded tile,
// the rectangle of a Web Mercator tile, and a fixture that makes a provider
// of an overlay and loads its tiles to the end.

#include "map/overlays/OverlayFactories.h"
#include "map/tiles/assets/CurlAssetAccessor.h"
#include "map/tiles/raster/RasterOverlayTileProvider.h"
#include "tests/map/tiles/TestTaskProcessor.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <variant>

namespace vesk::test::overlays {

using Rgba = std::array<uint8_t, 4>;

// The RGBA of (`x`, `y`) in an 8-bit RGBA image; both inside the image.
inline Rgba pixel(const vesk::map::tiles::ImageAsset &image, int32_t x, int32_t y)
{
    const size_t at = (size_t(y) * size_t(image.width) + size_t(x)) * 4;
    return {uint8_t(image.pixelData[at]), uint8_t(image.pixelData[at + 1]), uint8_t(image.pixelData[at + 2]),
            uint8_t(image.pixelData[at + 3])};
}

// The projected rectangle of quadtree tile (`level`, `x`, `y`), rows from the south.
inline vesk::map::tiles::Rectangle mercatorTile(uint32_t level, uint32_t x, uint32_t y)
{
    using namespace vesk::map::tiles;
    const Rectangle square = projectRectangleSimple(WebMercatorProjection(), WebMercatorProjection::MAXIMUM_GLOBE_RECTANGLE);
    return QuadtreeTilingScheme(square, 1, 1).tileToRectangle(QuadtreeTileID(level, x, y));
}

class OverlayProviderTest : public ::testing::Test {
protected:
    std::shared_ptr<vesk::tiles::test::TestTaskProcessor> pool = std::make_shared<vesk::tiles::test::TestTaskProcessor>(4);
    vesk::map::tiles::AsyncSystem async{pool};
    std::shared_ptr<vesk::map::tiles::IAssetAccessor> accessor = std::make_shared<vesk::map::tiles::CurlAssetAccessor>();

    vesk::map::tiles::CreateTileProviderResult create(const vesk::map::overlays::OverlayPtr &overlay)
    {
        vesk::map::tiles::CreateRasterOverlayTileProviderParameters parameters{async, accessor, nullptr, nullptr, nullptr};
        return overlay->createTileProvider(parameters).waitInMainThread();
    }

    // The overlay's provider; a failure to make one fails the test.
    std::shared_ptr<vesk::map::tiles::RasterOverlayTileProvider> providerOf(const vesk::map::overlays::OverlayPtr &overlay)
    {
        vesk::map::tiles::CreateTileProviderResult result = create(overlay);
        EXPECT_TRUE(std::holds_alternative<std::shared_ptr<vesk::map::tiles::RasterOverlayTileProvider>>(result));
        return std::get<std::shared_ptr<vesk::map::tiles::RasterOverlayTileProvider>>(result);
    }

    // Loads an overlay tile of `rectangle` shown at `pixels` and waits for
    // it (at most 20 s).
    std::shared_ptr<vesk::map::tiles::RasterOverlayTile> load(vesk::map::tiles::RasterOverlayTileProvider &provider,
                                                              const vesk::map::tiles::Rectangle &rectangle,
                                                              glm::dvec2 pixels = {256, 256})
    {
        using vesk::map::tiles::RasterOverlayTile;
        auto tile = provider.getTile(rectangle, pixels);
        if (!tile || !provider.loadTile(tile))
            return tile;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (tile->getState() == RasterOverlayTile::LoadState::Loading && std::chrono::steady_clock::now() < until) {
            async.dispatchMainThreadTasks();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return tile;
    }
};

} // namespace vesk::test::overlays
