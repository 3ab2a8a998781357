#include "map/overlays/OverlayFactories.h"
#include "map/overlays/providers/SlopeTiles.h"
#include "map/terrain/TerrainShading.h"
#include "map/tiles/assets/CurlAssetAccessor.h"
#include "map/tiles/raster/QuadtreeRasterOverlayTileProvider.h"
#include "tests/map/engine/terrain/TerrainFixtures.h"
#include "tests/map/overlays/OverlayTestFixtures.h"
#include "tests/map/tiles/TestTaskProcessor.h"
#include "tests/support/LoopbackHttpServer.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <thread>

using namespace vesk::map::tiles;
using namespace vesk::map::engine;
using vesk::test::LoopbackHttpServer;
using vesk::test::terrain::encodePng;
using vesk::test::terrain::FakeArchive;
using vesk::test::terrain::solidPng;
using vesk::test::terrain::terrariumPixel;

namespace {

using vesk::test::overlays::mercatorTile;
using vesk::test::overlays::pixel;
using vesk::test::overlays::Rgba;

// A terrarium PNG of `size` pixels whose heights rise to the east by
// `rise` metres a pixel (3 channels, or 4 with `alpha`).
std::string rampPng(int size, double rise, bool alpha = false)
{
    std::vector<uint8_t> samples;
    for (int r = 0; r < size; ++r) {
        for (int c = 0; c < size; ++c) {
            std::vector<uint8_t> p = terrariumPixel(100.0 + rise * c);
            if (alpha)
                p.push_back(255);
            samples.insert(samples.end(), p.begin(), p.end());
        }
    }
    return encodePng(size, size, alpha ? 6 : 2, 8, samples);
}

std::span<const uint8_t> bytesOf(const std::string &text)
{
    return {reinterpret_cast<const uint8_t *>(text.data()), text.size()};
}

using SlopeOverlayTest = vesk::test::overlays::OverlayProviderTest;

} // namespace

TEST(SlopeTiles, DecodesOnlySquareEightBitColourDems)
{
    // 40 degrees everywhere at zoom 12 row 1500 for a 256 tile.
    const double m256 = vesk::map::terrain::tileRowMetresPerPixel(1500, 12, 256);
    const double rise = std::tan(40.0 * 3.141592653589793 / 180.0);
    const Rectangle rectangle = mercatorTile(12, 7, 4095 - 1500);
    SlopeOptions slope;
    struct Case {
        std::string name, bytes;
        bool computed;
    };
    std::vector<uint8_t> grey16(64 * 64 * 2, 0x40);
    std::vector<uint8_t> greyAlpha(64 * 64 * 2, 0x80);
    std::vector<uint8_t> wide(64 * 32 * 3, 0x80);
    const Case cases[] = {
        {"RGB 256", rampPng(256, rise * m256), true},
        {"RGBA 256", rampPng(256, rise * m256, true), true},
        {"RGB 512", rampPng(512, rise * m256 / 2), true},
        {"grey and alpha", encodePng(64, 64, 4, 8, greyAlpha), false},
        {"16-bit grey", encodePng(64, 64, 0, 16, grey16), false},
        {"not square", encodePng(64, 32, 2, 8, wide), false},
        {"not an image", "<html>404</html>", false},
        {"empty", "", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const LoadedRasterOverlayImage loaded =
            vesk::map::overlays::computeSlopeTile(bytesOf(c.bytes), rectangle, 12, 7, 1500, true, slope);
        EXPECT_EQ(loaded.rectangle.minimumX, rectangle.minimumX);
        ASSERT_EQ(loaded.image.has_value(), c.computed);
        if (!c.computed)
            continue;
        EXPECT_EQ(loaded.image->width, 256);
        EXPECT_EQ(loaded.image->height, 256);
        EXPECT_TRUE(loaded.moreDetailAvailable);
        EXPECT_EQ(pixel(*loaded.image, 128, 128), (Rgba{255, 40, 40, 160}));
    }

    // The other modes: colouring by bands with alpha 150, and sun shading.
    SlopeOptions bands;
    bands.mode = 7; // any mode but 0 and 1 colours by bands
    bands.bands = {vesk::map::terrain::kElevation, {{0, 200, "#0a0b0c"}}};
    const LoadedRasterOverlayImage tinted =
        vesk::map::overlays::computeSlopeTile(bytesOf(rampPng(64, 1.0)), rectangle, 12, 7, 1500, false, bands);
    ASSERT_TRUE(tinted.image);
    EXPECT_EQ(pixel(*tinted.image, 0, 0), (Rgba{10, 11, 12, 150}));
    EXPECT_FALSE(tinted.moreDetailAvailable);

    // Time 0 is midnight of 1970-01-01 in Greenwich: night over Europe.
    SlopeOptions sun;
    sun.mode = 1;
    const LoadedRasterOverlayImage night =
        vesk::map::overlays::computeSlopeTile(bytesOf(rampPng(64, 1.0)), rectangle, 4, 8, 5, true, sun);
    ASSERT_TRUE(night.image);
    EXPECT_EQ(pixel(*night.image, 255, 0), (Rgba{20, 30, 70, 170}));
    sun.timeMs = 43200000; // noon
    const LoadedRasterOverlayImage day =
        vesk::map::overlays::computeSlopeTile(bytesOf(rampPng(64, 0.0)), rectangle, 4, 8, 5, true, sun);
    ASSERT_TRUE(day.image);
    EXPECT_EQ(pixel(*day.image, 255, 0), (Rgba{255, 205, 40, 130}));
}

TEST(SlopeTiles, BleedingSpreadsColourButNotAlpha)
{
    // 5 × 5: one red opaque pixel in the middle and one blue at a corner.
    std::vector<uint8_t> pixels(5 * 5 * 4, 0);
    const auto set = [&](int r, int c, Rgba v) { std::copy(v.begin(), v.end(), pixels.begin() + (r * 5 + c) * 4); };
    const auto get = [&](int r, int c) {
        const size_t at = size_t(r * 5 + c) * 4;
        return Rgba{pixels[at], pixels[at + 1], pixels[at + 2], pixels[at + 3]};
    };
    set(2, 2, {200, 0, 0, 160});
    set(0, 0, {0, 0, 100, 150});
    vesk::map::overlays::bleedColours(pixels, 5);
    EXPECT_EQ(get(2, 2), (Rgba{200, 0, 0, 160}));
    EXPECT_EQ(get(2, 3), (Rgba{200, 0, 0, 0}));  // first pass: one known neighbour
    EXPECT_EQ(get(1, 1), (Rgba{100, 0, 50, 0})); // averages red and blue, truncating
    EXPECT_EQ(get(0, 1), (Rgba{0, 0, 100, 0}));  // only blue was known in the first pass
    EXPECT_EQ(get(4, 4), (Rgba{200, 0, 0, 0}));  // reached in the second pass
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 5; ++c)
            if (!((r == 2 && c == 2) || (r == 0 && c == 0)))
                EXPECT_EQ(get(r, c)[3], 0) << r << "," << c;

    // Nothing coloured: unchanged. A short buffer: left alone.
    std::vector<uint8_t> clear(16 * 16 * 4, 0);
    clear[5] = 77; // colour under alpha 0 is not known
    std::vector<uint8_t> before = clear;
    vesk::map::overlays::bleedColours(clear, 16);
    EXPECT_EQ(clear, before);
    std::vector<uint8_t> shortBuffer(10, 255);
    vesk::map::overlays::bleedColours(shortBuffer, 16);
    EXPECT_EQ(shortBuffer, std::vector<uint8_t>(10, 255));

    // At most 16 passes: a single pixel at a corner of a 40 × 40 tile
    // colours up to distance 16 only.
    std::vector<uint8_t> big(40 * 40 * 4, 0);
    big[3] = 255;
    big[0] = 90;
    vesk::map::overlays::bleedColours(big, 40);
    EXPECT_EQ(big[(16 * 40 + 16) * 4], 90);
    EXPECT_EQ(big[(17 * 40 + 0) * 4], 0);
}

TEST_F(SlopeOverlayTest, ArchiveLevelsRowsAndMissingTiles)
{
    const double m = vesk::map::terrain::tileRowMetresPerPixel(823, 10, 256);
    auto archive = std::make_shared<FakeArchive>();
    archive->info = {2, 8, 12, {0, 0, 0, 0}};
    archive->tiles[{10, 300, 823}] = rampPng(256, std::tan(32.0 * 3.141592653589793 / 180.0) * m);
    archive->tiles[{8, 1, 1}] = rampPng(64, 0.0);
    auto provider = providerOf(vesk::map::overlays::makeSlopeOverlay("Slope", archive, 8, 12, false, false));
    const auto &quadtree = dynamic_cast<const QuadtreeRasterOverlayTileProvider &>(*provider);
    EXPECT_EQ(quadtree.getMinimumLevel(), 0u);
    EXPECT_EQ(quadtree.getMaximumLevel(), 12u);

    // Below the DEM's minimum zoom: transparent 1 × 1, more detail, no read.
    auto shallow = load(*provider, mercatorTile(7, 1, 1));
    ASSERT_EQ(shallow->getState(), RasterOverlayTile::LoadState::Done);
    EXPECT_EQ(pixel(shallow->getImage(), 0, 0), (Rgba{0, 0, 0, 0}));
    EXPECT_TRUE(shallow->isMoreDetailAvailable());
    EXPECT_EQ(archive->totalReads, 0);

    // Quadtree tile (10, 300, 200 from the south) reads DEM tile (10, 300, 823).
    auto tile = load(*provider, mercatorTile(10, 300, 200));
    ASSERT_EQ(tile->getState(), RasterOverlayTile::LoadState::Done);
    EXPECT_EQ(archive->readsOf(10, 300, 823), 1);
    EXPECT_EQ(tile->getImage().width, 256);
    EXPECT_EQ(pixel(tile->getImage(), 100, 100), (Rgba{255, 165, 0, 140}));
    EXPECT_TRUE(tile->isMoreDetailAvailable());

    // A flat level-8 tile is computed (and wholly transparent); a tile the
    // archive lacks is transparent and reports no more detail.
    auto flat = load(*provider, mercatorTile(8, 1, 254));
    ASSERT_EQ(flat->getState(), RasterOverlayTile::LoadState::Done);
    EXPECT_EQ(flat->getImage().width, 256);
    auto missing = load(*provider, mercatorTile(10, 5, 5));
    ASSERT_EQ(missing->getState(), RasterOverlayTile::LoadState::Done);
    EXPECT_EQ(pixel(missing->getImage(), 128, 128), (Rgba{0, 0, 0, 0}));
    EXPECT_FALSE(missing->isMoreDetailAvailable());

    // Zooms repaired as by every factory.
    auto repaired = providerOf(vesk::map::overlays::makeSlopeOverlay("S", archive, 9, 3, true, true));
    EXPECT_EQ(dynamic_cast<const QuadtreeRasterOverlayTileProvider &>(*repaired).getMaximumLevel(), 9u);
}

TEST_F(SlopeOverlayTest, TemplateFromLoopbackServer)
{
    const std::string dem = rampPng(256, 0.0);
    LoopbackHttpServer server([&](const LoopbackHttpServer::Request &request) {
        LoopbackHttpServer::Response response;
        if (request.path.rfind("/dem/6/", 0) == 0) {
            response.headers.push_back({"Content-Type", "image/png"});
            response.body = dem;
        } else {
            response.status = 404;
            response.body = "missing";
        }
        return response;
    });
    auto provider =
        providerOf(vesk::map::overlays::makeSlopeTemplateOverlay("T", server.url("/dem/{z}/{x}/{y}.png"), 6, 9, true, false));
    auto tile = load(*provider, mercatorTile(6, 2, 1));
    ASSERT_EQ(tile->getState(), RasterOverlayTile::LoadState::Done);
    EXPECT_EQ(tile->getImage().width, 256);
    ASSERT_EQ(server.requestCount(), 1u);
    EXPECT_EQ(server.requests()[0].path, "/dem/6/2/62.png");
    // A 404 fails the overlay tile.
    EXPECT_EQ(load(*provider, mercatorTile(7, 2, 1))->getState(), RasterOverlayTile::LoadState::Failed);

    // The shade overlay over a template, at noon of the first day of 1970:
    // flat ground lit.
    SlopeOptions sun;
    sun.mode = 1;
    sun.timeMs = 43200000;
    auto shade = providerOf(vesk::map::overlays::makeShadeOverlay("Sun", server.url("/dem/{z}/{x}/{y}.png"), nullptr, 6, 9, sun));
    auto lit = load(*shade, mercatorTile(6, 32, 33));
    ASSERT_EQ(lit->getState(), RasterOverlayTile::LoadState::Done);
    EXPECT_EQ(pixel(lit->getImage(), 5, 5), (Rgba{255, 205, 40, 130}));
}
