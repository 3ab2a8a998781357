/*
 * Tests vector overlays from style to painted pixels: a hand-encoded tile comes from a loopback
 * server, an archive or a folder, and the provider made from the overlay paints it. The provider
 * tests build a style, turn the overlay into a provider and load rectangles whose rows count from
 * the south, while the sources count theirs from the north. Green pixels show that the source tile
 * was found and decoded, blue ones that just the background was drawn, clear ones that the style
 * has no background. Request and read counts show when deep tiles share one source tile.
 */
#include "map/engine/io/AssetContext.h"
#include "map/engine/io/LocalSources.h"
#include "map/overlays/OverlayFactories.h"
#include "map/overlays/vector/VectorOverlayTiles.h"
#include "map/tiles/assets/CurlAssetAccessor.h"
#include "map/tiles/raster/QuadtreeRasterOverlayTileProvider.h"
#include "tests/map/engine/terrain/TerrainFixtures.h"
#include "tests/map/overlays/OverlayTestFixtures.h"
#include "tests/map/overlays/VectorTileFixtures.h"
#include "tests/map/tiles/TestTaskProcessor.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace vesk::map::tiles;
using namespace vesk::map::engine;
using vesk::test::LoopbackHttpServer;
using vesk::test::terrain::FakeArchive;
namespace vt = vesk::test::vector;

namespace {

using vesk::test::overlays::mercatorTile;
using vesk::test::overlays::pixel;
using vesk::test::overlays::Rgba;

// Land over the whole tile, in green, on a blue background.
const std::string kLand =
    vt::encodeTile({{"land", {{3, {{{-64, -64}, {4160, -64}, {4160, 4160}, {-64, 4160}, {-64, -64}}}, {}}}}});

// The source argument is pasted unquoted into the source object, so it must be one or more
// complete JSON members: "tiles" with a template, or "url" for a TileJSON document. The fill layer
// reads source-layer "land", which has to stay equal to the layer name in kLand or nothing turns
// green.
std::shared_ptr<const vesk::style::VectorStyle> landStyle(bool background = true,
                                                          const std::string &source = R"("tiles": ["x/{z}/{x}/{y}"])")
{
    std::string text = R"({"sources": {"t": {"type": "vector", )" + source + R"(}}, "layers": [)";
    // Listed before the fill so that the fill covers it. Leaving it out is how the tests get clear
    // pixels instead of blue.
    if (background)
        text += R"({"id": "bg", "type": "background", "paint": {"background-color": "#0000ff"}}, )";
    text += R"({"id": "f", "type": "fill", "source": "t", "source-layer": "land", "paint": {"fill-color": "#00ff00"}}]})";
    return std::make_shared<const vesk::style::VectorStyle>(vt::styleOf(text));
}

constexpr Rgba kGreen{0, 255, 0, 255}, kBlue{0, 0, 255, 255}, kClear{0, 0, 0, 0};

class VectorOverlayTest : public vesk::test::overlays::OverlayProviderTest {
protected:
    // The overlay's provider, or null after failing the test with the reason.
    std::shared_ptr<RasterOverlayTileProvider> providerOf(const vesk::map::overlays::OverlayPtr &overlay)
    {
        CreateTileProviderResult result = create(overlay);
        if (auto *failure = std::get_if<RasterOverlayLoadFailureDetails>(&result))
            ADD_FAILURE() << failure->message;
        // ADD_FAILURE does not end the test, so a failed creation comes back as null and the
        // caller still has to stop before using the provider.
        return std::holds_alternative<std::shared_ptr<RasterOverlayTileProvider>>(result)
                   ? std::get<std::shared_ptr<RasterOverlayTileProvider>>(result)
                   : nullptr;
    }

    // Vector tiles are painted at 512 pixels.
    std::shared_ptr<RasterOverlayTile> load(RasterOverlayTileProvider &provider, const Rectangle &rectangle)
    {
        // The qualified name is needed because this two-argument load hides the one in the base
        // class.
        return OverlayProviderTest::load(provider, rectangle, {512, 512});
    }
};

} // namespace

TEST(VectorSourceCache, LeastRecentlyUsedOf96)
{
    vesk::map::overlays::VectorSourceCache cache;
    EXPECT_EQ(vesk::map::overlays::VectorSourceCache::key(14, 2620, 6331), "14/2620/6331");
    // Fills the cache exactly to its limit with keys 14/0/0 to 14/95/0, each holding one byte
    // equal to its number. Afterwards 14/0/0 is the oldest entry.
    for (int i = 0; i < 96; ++i)
        cache.store(vesk::map::overlays::VectorSourceCache::key(14, i, 0),
                    std::make_shared<const std::vector<uint8_t>>(1, uint8_t(i)));
    ASSERT_NE(cache.lookup("14/0/0"), nullptr); // now the most recently used
    // This lookup also counts as a use, and it keeps the old bytes alive in the test while the
    // entry is replaced below.
    const vesk::map::overlays::VectorSourceCache::Bytes held = cache.lookup("14/1/0");
    cache.store("14/1/0", std::make_shared<const std::vector<uint8_t>>(1, uint8_t(200))); // replaced, moved to the front
    // The 97th distinct key. With 0 and 1 used again above, 14/2/0 is the oldest entry and the one
    // that must go. The checks below look entries up, which reorders the cache, so the size is
    // read first.
    cache.store("15/0/0", std::make_shared<const std::vector<uint8_t>>(1, uint8_t(7)));
    EXPECT_EQ(cache.size(), 96u);
    EXPECT_EQ(cache.lookup("14/2/0"), nullptr); // the least recently used went
    ASSERT_NE(cache.lookup("14/0/0"), nullptr);
    EXPECT_EQ((*cache.lookup("14/1/0"))[0], 200);
    EXPECT_EQ((*held)[0], 1); // bytes handed out stay valid
    // The next oldest entry is still there: one store over the limit removes one entry, not
    // several.
    EXPECT_NE(cache.lookup("14/3/0"), nullptr);
}

TEST(VectorOverlayTiles, MissingTilesShowTheBackground)
{
    const Rectangle rectangle = mercatorTile(3, 2, 1);
    // A painted tile without pixels is turned into a single background pixel, which is enough for
    // a plain colour stretched over the whole rectangle.
    const LoadedRasterOverlayImage coloured =
        vesk::map::overlays::finishVectorTile(vesk::map::overlays::PaintedTile{}, rectangle, true, *landStyle(true));
    ASSERT_TRUE(coloured.image);
    EXPECT_EQ(coloured.image->width, 1);
    EXPECT_EQ(pixel(*coloured.image, 0, 0), kBlue);
    EXPECT_TRUE(coloured.moreDetailAvailable);
    // A size of 512 with no pixel data is also treated as nothing painted. The third argument is
    // true in both calls, yet more detail is reported for the first result and not for this one.
    const LoadedRasterOverlayImage clear =
        vesk::map::overlays::finishVectorTile(vesk::map::overlays::PaintedTile{512, {}}, rectangle, true, *landStyle(false));
    ASSERT_TRUE(clear.image);
    EXPECT_EQ(pixel(*clear.image, 0, 0), kClear);
    EXPECT_FALSE(clear.moreDetailAvailable);
}

TEST_F(VectorOverlayTest, TemplateTilesOverZoomedThroughTheCache)
{
    // The length is given explicitly because the bytes contain zeros; without it the string would
    // end after the first three.
    const std::string gzip("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\x01\x02", 12);
    // The path alone decides the answer: level 14 and the one level-3 tile give land, level 4
    // gives bytes that do not decode, and everything else is a 404. The rfind call with position 0
    // is a prefix test.
    LoopbackHttpServer server([&](const LoopbackHttpServer::Request &request) {
        LoopbackHttpServer::Response response;
        if (request.path.rfind("/t/14/", 0) == 0 || request.path == "/t/3/2/6.pbf") {
            response.body = kLand;
        } else if (request.path.rfind("/t/4/", 0) == 0) {
            response.body = gzip; // still compressed: does not decode
        } else {
            response.status = 404;
            response.body = "missing";
        }
        return response;
    });
    auto provider = providerOf(
        vesk::map::overlays::makeVectorOverlay("V", landStyle(), server.url("/t/{z}/{x}/{y}.pbf"), nullptr, 2, 14, 1.0));
    ASSERT_TRUE(provider);
    const auto &quadtree = dynamic_cast<const QuadtreeRasterOverlayTileProvider &>(*provider);
    EXPECT_EQ(quadtree.getMinimumLevel(), 2u);
    // The source ends at level 14, but the provider offers levels up to 20 and magnifies source
    // tiles for the levels between.
    EXPECT_EQ(quadtree.getMaximumLevel(), 20u);

    // Quadtree tile (3, 2, 1 from the south) is source row 6.
    auto shallow = load(*provider, mercatorTile(3, 2, 1));
    ASSERT_EQ(shallow->getState(), RasterOverlayTile::LoadState::Done);
    EXPECT_EQ(pixel(shallow->getImage(), 100, 100), kGreen);
    ASSERT_EQ(server.requestCount(), 1u);
    EXPECT_EQ(server.requests()[0].path, "/t/3/2/6.pbf");

    // Sixteen output tiles of level 16 inside source tile (14, 100, 200):
    // one request.
    const uint32_t rows16 = 1u << 16;
    // Columns 400 to 403 and northern rows 800 to 803 all divide by 4 to column 100 and row 200
    // two levels up. Subtracting from rows16 - 1 turns the northern row into the southern one that
    // mercatorTile takes.
    for (uint32_t dx = 0; dx < 4; ++dx) {
        for (uint32_t dy = 0; dy < 4; ++dy) {
            auto tile = load(*provider, mercatorTile(16, 400 + dx, rows16 - 1 - (800 + dy)));
            ASSERT_EQ(tile->getState(), RasterOverlayTile::LoadState::Done);
            EXPECT_EQ(pixel(tile->getImage(), 10, 10), kGreen);
        }
    }
    // One request from the level-3 tile plus one for all sixteen tiles here. A higher count would
    // mean that the source tile was fetched again.
    ASSERT_EQ(server.requestCount(), 2u);
    EXPECT_EQ(server.requests()[1].path, "/t/14/100/200.pbf");

    // A 404 and a body still gzip-compressed: the background colour.
    auto missing = load(*provider, mercatorTile(5, 1, 1));
    // Source row 32 - 1 - 1 = 30 falls through to the 404. The load must still end as Done, so a
    // gap in the source does not become a failed tile.
    ASSERT_EQ(missing->getState(), RasterOverlayTile::LoadState::Done);
    EXPECT_EQ(pixel(missing->getImage(), 3, 3), kBlue);
    auto compressed = load(*provider, mercatorTile(4, 1, 1));
    ASSERT_EQ(compressed->getState(), RasterOverlayTile::LoadState::Done);
    EXPECT_EQ(pixel(compressed->getImage(), 3, 3), kBlue);

    // Without a background in the style: transparent.
    auto clearProvider = providerOf(
        vesk::map::overlays::makeVectorOverlay("V", landStyle(false), server.url("/t/{z}/{x}/{y}.pbf"), nullptr, 0, 22, 1.0));
    // A source maximum above 20 is kept: 22 stays 22.
    EXPECT_EQ(dynamic_cast<const QuadtreeRasterOverlayTileProvider &>(*clearProvider).getMaximumLevel(), 22u);
    auto clear = load(*clearProvider, mercatorTile(5, 1, 1));
    ASSERT_EQ(clear->getState(), RasterOverlayTile::LoadState::Done);
    EXPECT_EQ(pixel(clear->getImage(), 3, 3), kClear);
}

TEST_F(VectorOverlayTest, ArchivesAndLocalFiles)
{
    auto archive = std::make_shared<FakeArchive>();
    archive->info = {1, 0, 6, {-85, -180, 85, 180}};
    // Archive keys are level, column and row from the north, the same numbering as in the URLs.
    archive->tiles[{6, 10, 20}] = kLand;
    // The template is empty here because the archive supplies the tiles.
    auto provider = providerOf(vesk::map::overlays::makeVectorOverlay("A", landStyle(), "", archive, 0, 6, 2.0));
    // Level 8 paints from its level-6 ancestor.
    auto tile = load(*provider, mercatorTile(8, 40, (1u << 8) - 1 - 80));
    // Column 40 and northern row 80 at level 8 lead to column 10 and row 20 at level 6, the tile
    // stored above.
    ASSERT_EQ(tile->getState(), RasterOverlayTile::LoadState::Done);
    EXPECT_EQ(pixel(tile->getImage(), 200, 200), kGreen);
    EXPECT_EQ(archive->readsOf(6, 10, 20), 1);
    auto absent = load(*provider, mercatorTile(6, 11, 1));
    ASSERT_EQ(absent->getState(), RasterOverlayTile::LoadState::Done);
    EXPECT_EQ(pixel(absent->getImage(), 0, 0), kBlue);

    // A local template the user gave, read through the engine's accessor.
    const auto folder = vesk::test::makeTempDir("vector-files");
    std::filesystem::create_directories(folder / "2" / "1");
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // provider reads it. Binary mode keeps the encoded bytes unchanged.
    std::ofstream(folder / "2" / "1" / "1.pbf", std::ios::binary) << kLand;
    const auto services = makeEngineServices(accessor, 2);
    // The template is allowed with its placeholders still in it, exactly as it is handed to the
    // overlay below. The fixture's accessor is then replaced before the provider is created.
    services->localSources->allow((folder / "{z}/{x}/{y}.pbf").string());
    accessor = services->accessor;
    auto local = providerOf(
        vesk::map::overlays::makeVectorOverlay("L", landStyle(), (folder / "{z}/{x}/{y}.pbf").string(), nullptr, 0, 2, 1.0));
    // Southern row 2 of the 4 rows at level 2 is northern row 1, hence the file 2/1/1.pbf.
    auto file = load(*local, mercatorTile(2, 1, 2));
    ASSERT_EQ(file->getState(), RasterOverlayTile::LoadState::Done);
    EXPECT_EQ(pixel(file->getImage(), 100, 100), kGreen);
}

TEST_F(VectorOverlayTest, TileJsonNamesTheTiles)
{
    struct Case {
        int status;
        std::string body;
        std::string failure; // empty when a provider is made
        uint32_t minimumLevel, maximumLevel;
    };
    // The first entry of "tiles" must be a string, so [7, "x"] fails although a string follows. In
    // the accepted cases 3.7 is cut to 3, and a missing or non-numeric zoom falls back to the
    // overlay's own 1 and 9; a maximum below 20 is then reported as 20.
    const Case cases[] = {
        {200, R"({"tiles": []})", "the style's TileJSON names no tiles", 0, 0},
        {200, "<html>", "the style's TileJSON names no tiles", 0, 0},
        {200, R"({"tiles": [7, "x"]})", "the style's TileJSON names no tiles", 0, 0},
        {200, R"(["tiles"])", "the style's TileJSON names no tiles", 0, 0},
        {404, R"({"tiles": ["x"]})", "the style's TileJSON could not be read", 0, 0},
        {304, R"({"tiles": ["x"]})", "the style's TileJSON could not be read", 0, 0},
        {200, R"({"tiles": ["TEMPLATE", "other"], "minzoom": 3.7, "maxzoom": 2})", "", 3, 20},
        {200, R"({"tiles": ["TEMPLATE"], "maxzoom": 24})", "", 1, 24},
        {200, R"({"tiles": ["TEMPLATE"], "minzoom": "5"})", "", 1, 20},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body);
        // Declared before the server because the handler captures it by reference, and filled in
        // once the server can give its URL. No request arrives before that, since the overlay is
        // created later.
        std::string tilesUrl;
        LoopbackHttpServer server([&](const LoopbackHttpServer::Request &request) {
            LoopbackHttpServer::Response response;
            if (request.path == "/tiles.json") {
                response.status = c.status;
                std::string body = c.body;
                if (const size_t at = body.find("TEMPLATE"); at != std::string::npos)
                    body.replace(at, 8, tilesUrl);
                response.body = body;
            } else {
                response.body = kLand;
            }
            return response;
        });
        tilesUrl = server.url("/v/{z}/{x}/{y}");
        auto style = landStyle(true, R"("url": ")" + server.url("/tiles.json") + "\"");
        const CreateTileProviderResult result =
            create(vesk::map::overlays::makeVectorOverlay("J", style, "", nullptr, 1, 9, 1.0));
        if (!c.failure.empty()) {
            ASSERT_TRUE(std::holds_alternative<RasterOverlayLoadFailureDetails>(result));
            const auto &failure = std::get<RasterOverlayLoadFailureDetails>(result);
            EXPECT_EQ(failure.message, c.failure);
            EXPECT_EQ(failure.type, RasterOverlayLoadType::TileProvider);
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<std::shared_ptr<RasterOverlayTileProvider>>(result));
        auto provider = std::get<std::shared_ptr<RasterOverlayTileProvider>>(result);
        const auto &quadtree = dynamic_cast<const QuadtreeRasterOverlayTileProvider &>(*provider);
        EXPECT_EQ(quadtree.getMinimumLevel(), c.minimumLevel);
        EXPECT_EQ(quadtree.getMaximumLevel(), c.maximumLevel);
        // Level 3 is within the range of every accepted case. In the one with minzoom 3.7 and
        // maxzoom 2 the tile is still requested at level 3, not at level 2.
        auto tile = load(*provider, mercatorTile(3, 1, 1));
        ASSERT_EQ(tile->getState(), RasterOverlayTile::LoadState::Done);
        EXPECT_EQ(pixel(tile->getImage(), 9, 9), kGreen);
        EXPECT_EQ(server.requests().back().path, "/v/3/1/6");
    }
}
