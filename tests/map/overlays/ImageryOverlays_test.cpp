/*
 * Checks imagery overlays at three depths: names, options and URLs read from what a factory
 * returns, tiles loaded through a provider, and layers added to a whole CesiumMap. The fixture
 * tests turn an overlay into a provider with providerOf, then call load, which runs main-thread
 * tasks until the tile leaves the Loading state or time runs out. Tile data comes from an
 * in-memory FakeArchive or a LoopbackHttpServer, whose request count shows what was really asked.
 * Those counts add up within a test, so the order of its loads matters. The breaker reads a clock
 * the test passes in, so five-minute blocks need no waiting.
 */
#include "map/engine/facade/CesiumMap.h"
#include "map/engine/io/AssetContext.h"
#include "map/overlays/OverlayFactories.h"
#include "map/tiles/assets/CurlAssetAccessor.h"
#include "map/tiles/raster/UrlTemplateRasterOverlay.h"
#include "tests/map/engine/terrain/TerrainFixtures.h"
#include "tests/map/overlays/OverlayTestFixtures.h"
#include "tests/map/tiles/TestTaskProcessor.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/EngineServicesFixture.h"

#include <cstring>
#include <gtest/gtest.h>

#include <array>
#include <span>
#include <sys/resource.h>
#include <chrono>
#include <thread>

using namespace vesk::map::tiles;
using namespace vesk::map::engine;
using vesk::test::LoopbackHttpServer;
using vesk::test::terrain::FakeArchive;
using vesk::test::terrain::solidPng;
using vesk::test::terrain::withStatedSize;

namespace {

using vesk::test::overlays::mercatorTile;
using vesk::test::overlays::pixel;
using vesk::test::overlays::Rgba;

using OverlayTest = vesk::test::overlays::OverlayProviderTest;

} // namespace

// A minimum zoom of 0 or below yields a plain UrlTemplateRasterOverlay with a translated URL; a
// minimum above 0 yields another overlay type, the gated one.
TEST(ImageryFactories, TemplatesInTheEnginesDialectOrGated)
{
    struct Case {
        std::string urlTemplate;
        int32_t minZoom, maxZoom;
        // True when the factory must return something other than a UrlTemplateRasterOverlay.
        bool gated;
        std::string url; // as the URL-template overlay receives it
        // Compared only for plain overlays, like url, so the gated rows leave both at filler
        // values.
        uint32_t maximumLevel;
    };
    // The two dialects count rows from opposite ends, so {y} turns into {reverseY} and {-y} into
    // {y}; the third row holds both and shows that neither replacement touches the result of the
    // other. A bare path becomes a file URL with its space escaped. The last row has a maximum
    // zoom below its minimum and must still give a gated overlay.
    const Case cases[] = {
        {"https://t.example/{z}/{x}/{-y}.png", 0, 12, false, "https://t.example/{z}/{x}/{y}.png", 12},
        {"https://t.example/{z}/{x}/{y}.png", -3, 12, false, "https://t.example/{z}/{x}/{reverseY}.png", 12},
        {"https://t.example/{z}/{x}/{y}/{-y}", 0, 9, false, "https://t.example/{z}/{x}/{reverseY}/{y}", 9},
        {"https://t.example/e?bbox={bbox-epsg-3857}&f=image", 0, 5, false,
         "https://t.example/e?bbox={minimumX},{minimumY},{maximumX},{maximumY}&f=image", 5},
        {"/maps/my tiles/{z}/{x}/{y}.png", 0, 3, false, "file:///maps/my%20tiles/{z}/{x}/{reverseY}.png", 3},
        {"https://t.example/{z}/{x}/{y}.png", 3, 12, true, "", 0},
        {"https://t.example/{z}/{x}/{y}.png", 3, 2, true, "", 0},
    };
    for (const Case &c : cases) {
        // The zoom is part of the trace because several rows share one template.
        SCOPED_TRACE(c.urlTemplate + " " + std::to_string(c.minZoom));
        const vesk::map::overlays::OverlayPtr overlay =
            vesk::map::overlays::makeTemplateOverlay("T", c.urlTemplate, c.minZoom, c.maxZoom, 256);
        ASSERT_TRUE(overlay);
        EXPECT_EQ(overlay->getName(), "T");
        EXPECT_EQ(overlay->getOptions().maximumScreenSpaceError, 1.0);
        // The cast gives null for a gated overlay, which is how the two kinds are told apart here.
        const auto *plain = dynamic_cast<const UrlTemplateRasterOverlay *>(overlay.get());
        EXPECT_EQ(plain == nullptr, c.gated);
        // Gated overlays may load 4 tiles at once, plain ones 20.
        EXPECT_EQ(overlay->getOptions().maximumSimultaneousTileLoads, c.gated ? 4 : 20);
        if (plain) {
            EXPECT_EQ(plain->getUrl(), c.url);
            EXPECT_EQ(plain->getUrlOptions().maximumLevel, c.maximumLevel);
        }
    }
}

// A refusal carries no overlay and an exact sentence. The sentence has no full stop of its own:
// the engine adds one when it builds its "Refused layer" message, as
// KindsZeroAndNineThroughTheEngine expects.
TEST(ImageryFactories, KeyedSourcesAreRefusedWithTheirReason)
{
    const std::pair<std::string, std::string> noKey[] = {
        {"bing:Aerial", "\"bing:Aerial\" needs the provider's key"},
        {"nothing", "\"nothing\" needs the provider's key"},
    };
    for (const auto &[source, reason] : noKey) {
        const auto made = vesk::map::overlays::makeKeyedOverlay("K", source, "", nullptr);
        EXPECT_EQ(made.valueOrDefault(), nullptr);
        EXPECT_EQ(made.error(), reason);
    }
    // An ion asset must be a positive number, so 0, -4 and abc are all refused. Prefixes are
    // case-sensitive: "Bing:" is not "bing:".
    const std::pair<std::string, std::string> withKey[] = {
        {"ion:0", "\"ion:0\" does not name a Cesium ion asset"},
        {"ion:-4", "\"ion:-4\" does not name a Cesium ion asset"},
        {"ion:abc", "\"ion:abc\" does not name a Cesium ion asset"},
        {"Bing:Aerial", "\"Bing:Aerial\" is not a keyed imagery source"},
        {"wms:x", "\"wms:x\" is not a keyed imagery source"},
    };
    for (const auto &[source, reason] : withKey) {
        const auto made = vesk::map::overlays::makeKeyedOverlay("K", source, "secret", nullptr);
        EXPECT_EQ(made.valueOrDefault(), nullptr);
        EXPECT_EQ(made.error(), reason);
    }
}

TEST_F(OverlayTest, ArchiveCoverageLevelsAndRows)
{
    struct Case {
        double west, south, east, north;
        int32_t minZoom, maxZoom;
        // Expected coverage in projected Web Mercator units, not degrees.
        Rectangle coverage;
        uint32_t minimumLevel, maximumLevel;
    };
    // Tile (0, 0, 0) is the whole Web Mercator square, the coverage expected when an archive's
    // bounds are of no use.
    const Rectangle square = mercatorTile(0, 0, 0);
    // The archive states latitudes of -90 to 90, but the projection ends at about 85.05 degrees,
    // so the expected band is cut there.
    const Rectangle band =
        projectRectangleSimple(WebMercatorProjection(), GlobeRectangle::fromDegrees(10, -85.0511287798066, 20, 85.0511287798066));
    // Negative zooms are raised to 0, so -1 to 14 becomes 0 to 14 and -3 to -3 becomes 0 to 0.
    // Bounds that are all zero, have no width (5 to 5) or run backwards (20 to 10) fall back to
    // the whole square, while the zooms are still kept.
    const Case cases[] = {
        {10, -90, 20, 90, -1, 14, band, 0, 14},
        {0, 0, 0, 0, -3, -3, square, 0, 0},
        {5, 0, 5, 10, 2, 9, square, 2, 9},
        {20, 0, 10, 10, 0, 4, square, 0, 4},
    };
    for (const Case &c : cases) {
        auto archive = std::make_shared<FakeArchive>();
        // The archive lists its bounds as south, west, north, east, whereas Case starts with west;
        // keep the swap when adding rows.
        archive->info = {2, c.minZoom, c.maxZoom, {c.south, c.west, c.north, c.east}};
        auto provider = providerOf(vesk::map::overlays::makeArchiveOverlay("A", archive));
        // A cast to a reference throws if the provider is not a quadtree one, so a wrong type
        // fails the test here.
        const auto &quadtree = dynamic_cast<const QuadtreeRasterOverlayTileProvider &>(*provider);
        EXPECT_NEAR(provider->getCoverageRectangle().minimumX, c.coverage.minimumX, 1e-6);
        EXPECT_NEAR(provider->getCoverageRectangle().maximumX, c.coverage.maximumX, 1e-6);
        EXPECT_NEAR(provider->getCoverageRectangle().minimumY, c.coverage.minimumY, 1e-6);
        EXPECT_NEAR(provider->getCoverageRectangle().maximumY, c.coverage.maximumY, 1e-6);
        EXPECT_EQ(quadtree.getMinimumLevel(), c.minimumLevel);
        EXPECT_EQ(quadtree.getMaximumLevel(), c.maximumLevel);
    }

    // Quadtree tile (3, 2, 1 from the south) is archive tile (3, 2, 6); a
    // missing or broken tile fails the overlay tile.
    auto archive = std::make_shared<FakeArchive>();
    archive->info = {2, 0, 5, {0, 0, 0, 0}};
    // Level 3 has 8 rows, so row 1 from the south is row 8 - 1 - 1 = 6 from the north.
    archive->tiles[{3, 2, 6}] = solidPng(256, {200, 10, 20, 255});
    archive->tiles[{3, 3, 6}] = "not an image";
    auto provider = providerOf(vesk::map::overlays::makeArchiveOverlay("A", archive));
    auto tile = load(*provider, mercatorTile(3, 2, 1));
    ASSERT_EQ(tile->getState(), RasterOverlayTile::LoadState::Done);
    EXPECT_EQ(pixel(tile->getImage(), 100, 100), (Rgba{200, 10, 20, 255}));
    // Level 3 lies below the archive's maximum zoom of 5, so finer tiles can still follow.
    EXPECT_TRUE(tile->isMoreDetailAvailable());
    EXPECT_EQ(archive->readsOf(3, 2, 6), 1);
    // Column 3 holds bytes that do not decode, and column 4 is absent from the archive; both end
    // as Failed.
    EXPECT_EQ(load(*provider, mercatorTile(3, 3, 1))->getState(), RasterOverlayTile::LoadState::Failed);
    EXPECT_EQ(load(*provider, mercatorTile(3, 4, 1))->getState(), RasterOverlayTile::LoadState::Failed);
}

TEST_F(OverlayTest, GatedTemplateFromLoopbackServer)
{
    // The handler reads this flag while the test body changes it, hence the atomic. It and png are
    // captured by reference, so both must be declared before the server to outlive it.
    std::atomic<bool> failing{false};
    const std::string png = solidPng(256, {0, 120, 255, 255});
    LoopbackHttpServer server([&](const LoopbackHttpServer::Request &) {
        LoopbackHttpServer::Response response;
        if (failing) {
            response.status = 404;
            response.body = "missing";
        } else {
            response.headers.push_back({"Content-Type", "image/png"});
            response.body = png;
        }
        return response;
    });
    // The clock is shared with the lambda given to the overlay: moving the value forward here
    // moves time for the breaker, and the lambda's copy of the pointer keeps it alive.
    auto now =
        std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::time_point(std::chrono::hours(1)));
    auto provider = providerOf(vesk::map::overlays::makeGatedTemplateOverlay("G", server.url("/{z}/{x}/{y}/{-y}.png"), 5, 8, 256,
                                                                             [now] { return *now; }));

    // Below the gate: transparent, more detail, no request.
    auto shallow = load(*provider, mercatorTile(3, 2, 1));
    ASSERT_EQ(shallow->getState(), RasterOverlayTile::LoadState::Done);
    EXPECT_EQ(pixel(shallow->getImage(), 0, 0), (Rgba{0, 0, 0, 0}));
    EXPECT_TRUE(shallow->isMoreDetailAvailable());
    EXPECT_EQ(server.requestCount(), 0u);

    auto tile = load(*provider, mercatorTile(6, 2, 1));
    ASSERT_EQ(tile->getState(), RasterOverlayTile::LoadState::Done);
    EXPECT_EQ(pixel(tile->getImage(), 10, 10), (Rgba{0, 120, 255, 255}));
    ASSERT_EQ(server.requestCount(), 1u);
    // Level 6 has 64 rows, so southern row 1 fills {y} with 64 - 1 - 1 = 62 and {-y} with 1.
    EXPECT_EQ(server.requests()[0].path, "/6/2/62/1.png");

    // Six failures block the server for five minutes.
    failing = true;
    // Each pass asks for another column, 10 to 15. A failed request still ends as Done with a
    // transparent image, unlike a failed archive tile, and it reports no more detail, unlike a
    // tile below the gate.
    for (uint32_t x = 0; x < 6; ++x) {
        auto failed = load(*provider, mercatorTile(6, 10 + x, 1));
        ASSERT_EQ(failed->getState(), RasterOverlayTile::LoadState::Done);
        EXPECT_EQ(pixel(failed->getImage(), 0, 0), (Rgba{0, 0, 0, 0}));
        EXPECT_FALSE(failed->isMoreDetailAvailable());
    }
    // One earlier success plus six failures makes 7, so a failed tile is not asked for again.
    EXPECT_EQ(server.requestCount(), 7u);
    failing = false;
    // The server would answer properly by now, so the transparent image and the unchanged count
    // can only come from the block.
    auto blocked = load(*provider, mercatorTile(6, 30, 1));
    EXPECT_EQ(pixel(blocked->getImage(), 0, 0), (Rgba{0, 0, 0, 0}));
    EXPECT_EQ(server.requestCount(), 7u);
    *now += std::chrono::seconds(301);
    // The clock now stands 301 seconds on, past the 300-second block, and a new column goes out as
    // request 8.
    auto again = load(*provider, mercatorTile(6, 31, 1));
    EXPECT_EQ(pixel(again->getImage(), 0, 0), (Rgba{0, 120, 255, 255}));
    EXPECT_EQ(server.requestCount(), 8u);
}

TEST_F(OverlayTest, EachProviderOfAGatedTemplateHasItsOwnBreaker)
{
    LoopbackHttpServer server([&](const LoopbackHttpServer::Request &request) {
        LoopbackHttpServer::Response response;
        // A search from the end limited to position 0 is a prefix test, so only paths that begin
        // with /bad/ fail.
        if (request.path.rfind("/bad/", 0) == 0)
            response.status = 500;
        else
            response.body = solidPng(256, {1, 2, 3, 255});
        return response;
    });
    // This clock stands still, so a block cannot run out during the test; a later request must
    // come from a different breaker, not from time passing.
    const auto now = [] { return std::chrono::steady_clock::time_point(std::chrono::hours(3)); };
    const vesk::map::overlays::OverlayPtr overlay =
        vesk::map::overlays::makeGatedTemplateOverlay("G", server.url("/{x}/{z}/{y}.png"), 1, 8, 256, now);
    auto first = providerOf(overlay);
    auto second = providerOf(overlay);
    // Six failing tiles trip the breaker of a provider whose server fails.
    const vesk::map::overlays::OverlayPtr failing =
        vesk::map::overlays::makeGatedTemplateOverlay("F", server.url("/bad/{z}/{x}/{y}.png"), 1, 8, 256, now);
    auto broken = providerOf(failing);
    for (uint32_t x = 0; x < 6; ++x)
        load(*broken, mercatorTile(4, x, 1));
    EXPECT_EQ(server.requestCount(), 6u);
    // The seventh load adds no request, which proves the breaker has tripped before the other
    // providers are tried.
    load(*broken, mercatorTile(4, 9, 1));
    EXPECT_EQ(server.requestCount(), 6u); // blocked
    // The other overlay's two providers still ask their server.
    EXPECT_EQ(pixel(load(*first, mercatorTile(4, 1, 1))->getImage(), 0, 0), (Rgba{1, 2, 3, 255}));
    EXPECT_EQ(pixel(load(*second, mercatorTile(4, 2, 1))->getImage(), 0, 0), (Rgba{1, 2, 3, 255}));
    // Six failures plus one request from each of the two other providers makes 8.
    EXPECT_EQ(server.requestCount(), 8u);
    // A second provider of the tripped overlay starts with a breaker of its own.
    auto fresh = providerOf(failing);
    load(*fresh, mercatorTile(4, 10, 1));
    // The count rises from 8 to 9 although broken, made from the same overlay, is still blocked:
    // the state belongs to the provider, not to the overlay.
    EXPECT_EQ(server.requestCount(), 9u);
}

TEST(SourceBreaker, CountsFailuresSinceTheLastSuccess)
{
    auto now = std::chrono::steady_clock::time_point(std::chrono::hours(2));
    // The breaker reads the local clock by reference, so now must be declared before it.
    vesk::map::overlays::SourceBreaker breaker([&] { return now; });
    for (int i = 0; i < 5; ++i)
        breaker.recordFailure();
    // Without this reset the second run of five would bring the total to ten, well past the limit
    // of six.
    breaker.recordSuccess();
    for (int i = 0; i < 5; ++i)
        breaker.recordFailure();
    EXPECT_FALSE(breaker.isBlocked());
    breaker.recordFailure();
    EXPECT_TRUE(breaker.isBlocked());
    // Pins the edge of the block: still closed at 299 seconds, open at exactly 300.
    now += std::chrono::seconds(299);
    EXPECT_TRUE(breaker.isBlocked());
    now += std::chrono::seconds(1);
    EXPECT_FALSE(breaker.isBlocked());
    // An expired block leaves no old failures behind; if the six still counted, this one would
    // block again at once.
    breaker.recordFailure();
    EXPECT_FALSE(breaker.isBlocked());
}

TEST_F(OverlayTest, ServiceTilesRequestGetMapOrExport)
{
    const std::string png = solidPng(256, {9, 8, 7, 255});
    LoopbackHttpServer server([&](const LoopbackHttpServer::Request &request) {
        LoopbackHttpServer::Response response;
        // Answers with a body that is no image, to show that a reply which cannot be decoded
        // counts as a failure.
        if (request.path.find("broken") != std::string::npos)
            response.body = "<html>not a map</html>";
        else
            response.body = png;
        return response;
    });
    // The flag before the zooms picks the protocol: true gives WMS GetMap requests, false an
    // export request in the MapServer style.
    auto wms = providerOf(vesk::map::overlays::makeServiceOverlay("W", server.url("/wms"), "a b", "", true, 2, 10));
    // Level 1 is below the minimum of 2, so the tile is answered without asking the server.
    auto shallow = load(*wms, mercatorTile(1, 0, 0));
    EXPECT_TRUE(shallow->isMoreDetailAvailable());
    EXPECT_EQ(server.requestCount(), 0u);
    auto tile = load(*wms, mercatorTile(2, 1, 2));
    ASSERT_EQ(tile->getState(), RasterOverlayTile::LoadState::Done);
    EXPECT_EQ(pixel(tile->getImage(), 5, 5), (Rgba{9, 8, 7, 255}));
    ASSERT_EQ(server.requestCount(), 1u);
    // At level 2 a tile is 40075016.69 / 4 = 10018754.17 wide. Column 1 therefore runs from
    // -10018754.17 to 0 and row 2, from the south, from 0 to 10018754.17. The comma in bbox stays
    // plain here, while the export request below escapes it as %2C.
    EXPECT_EQ(server.requests()[0].target,
              "/wms?" + std::string("service=WMS&version=1.1.1&request=GetMap&srs=EPSG%3A3857&width=256&"
                                    "height=256&format=image%2Fpng&transparent=true&styles=&layers=a%20b"
                                    "&bbox=-10018754.171394622,0,0,10018754.171394622"));

    auto arcgis = providerOf(vesk::map::overlays::makeServiceOverlay("E", server.url("/MapServer/"), "show:1", "", false, 0, 10));
    load(*arcgis, mercatorTile(1, 0, 1));
    ASSERT_EQ(server.requestCount(), 2u);
    // The address ends in a slash and the target must not double it. Tile (1, 0, 1) is the
    // north-west quarter, so x runs from -20037508.34 to 0 and y from 0 to 20037508.34.
    EXPECT_EQ(server.requests()[1].target,
              "/MapServer/export?bbox=-20037508.342789244%2C0%2C0%2C20037508.342789244&bboxSR=3857&imageSR=3857"
              "&size=256%2C256&dpi=96&format=png32&transparent=true&f=image&layers=show%3A1");

    auto broken = providerOf(vesk::map::overlays::makeServiceOverlay("B", server.url("/broken"), "", "", false, 0, 10));
    auto failed = load(*broken, mercatorTile(1, 0, 1));
    // The undecodable answer ends like a 404 does for a gated template: Done, transparent, and no
    // finer tiles to try.
    ASSERT_EQ(failed->getState(), RasterOverlayTile::LoadState::Done);
    EXPECT_EQ(pixel(failed->getImage(), 0, 0), (Rgba{0, 0, 0, 0}));
    EXPECT_FALSE(failed->isMoreDetailAvailable());
}

TEST_F(OverlayTest, ImageIsResampledPerTile)
{
    auto image = std::make_shared<GeoImage>();
    image->width = 2;
    image->height = 2;
    // Four bytes per pixel, row by row, so both rows hold red and then a fully transparent pixel;
    // the result varies only from west to east.
    image->pixels = {255, 0, 0, 255, 0, 0, 0, 0, 255, 0, 0, 255, 0, 0, 0, 0}; // red west, transparent east
    image->west = 10;
    image->east = 11;
    image->south = 50;
    image->north = 51;
    auto provider = providerOf(vesk::map::overlays::makeImageOverlay("I", image));
    const Rectangle box = projectRectangleSimple(GeographicProjection(), GlobeRectangle::fromDegrees(10, 50, 11, 51));
    EXPECT_EQ(provider->getCoverageRectangle(), box);

    // Four output columns over two source pixels, so each output pixel covers half a source pixel.
    auto tile = load(*provider, box, {4, 4});
    ASSERT_EQ(tile->getState(), RasterOverlayTile::LoadState::Done);
    ASSERT_EQ(tile->getImage().width, 4);
    // Red fading out towards the transparent side, never darkened; the
    // last column sees only transparent samples.
    EXPECT_EQ(pixel(tile->getImage(), 0, 1), (Rgba{255, 0, 0, 255}));
    // Output centres fall at 0.25, 0.75, 1.25 and 1.75 source pixels, which weights the red one by
    // 1, 0.75, 0.25 and 0. Alpha follows as 255 x 0.75 = 191 and 255 x 0.25 = 64. Red itself stays
    // 255 because colour is weighted by alpha; a plain average would darken it.
    EXPECT_EQ(pixel(tile->getImage(), 1, 1), (Rgba{255, 0, 0, 191}));
    EXPECT_EQ(pixel(tile->getImage(), 2, 1), (Rgba{255, 0, 0, 64}));
    EXPECT_EQ(pixel(tile->getImage(), 3, 1), (Rgba{0, 0, 0, 0}));

    // Sizes are cut to whole pixels and held between 1 and 2048 on each side: 300.7 gives 300,
    // while 0.4 and -3 give 1.
    const std::pair<glm::dvec2, std::pair<int32_t, int32_t>> sizes[] = {
        {{300.7, 0.4}, {300, 1}}, {{5000, 5000}, {2048, 2048}}, {{-3, 17}, {1, 17}}};
    for (const auto &[pixels, expected] : sizes) {
        auto sized = load(*provider, box, pixels);
        EXPECT_EQ(sized->getImage().width, expected.first);
        EXPECT_EQ(sized->getImage().height, expected.second);
    }
}

TEST(ImageryLayers, KindsZeroAndNineThroughTheEngine)
{
    vesk::map::engine::CesiumMap map{vesk::test::engineServicesWithOverlays()};
    std::vector<std::string> messages;
    map.setMessageHandler([&](const std::string &text) { messages.push_back(text); });
    vesk::map::engine::LayerOptions options;
    options.maxZoom = 12;
    const uint64_t imagery =
        map.addLayer(vesk::map::engine::LayerKind::Imagery, "Topo", "https://t.example/{z}/{x}/{y}.png", options);
    // An id of 0 means the layer was refused, so later lookups need a nonzero one.
    ASSERT_NE(imagery, 0u);
    ASSERT_NE(map.layerRegistry().find(imagery), nullptr);
    EXPECT_TRUE(map.layerRegistry().find(imagery)->overlay);
    const uint64_t service = map.addLayer(vesk::map::engine::LayerKind::MapService, "Trails", "https://m.example/MapServer", {});
    ASSERT_NE(service, 0u);
    EXPECT_TRUE(map.layerRegistry().find(service)->overlay);
    // Naming WMS layers is what turns an Imagery address into a WMS overlay instead of a URL
    // template.
    options.wmsLayers = "roads";
    const uint64_t wms = map.addLayer(vesk::map::engine::LayerKind::Imagery, "Roads", "https://w.example/wms?x=1", options);
    ASSERT_NE(wms, 0u);
    EXPECT_TRUE(dynamic_cast<const WebMapServiceRasterOverlay *>(map.layerRegistry().find(wms)->overlay.get()));
    // Must come before the refused layer below, which adds the first message.
    EXPECT_TRUE(messages.empty());

    EXPECT_EQ(map.addLayer(vesk::map::engine::LayerKind::Imagery, "Aerial", "bing:Aerial", {}), 0u);
    EXPECT_EQ(messages, std::vector<std::string>{"Refused layer \"Aerial\": \"bing:Aerial\" needs the provider's key."});
}

TEST(ImageryLayers, WmsAddressesKeepTheirOwnQueryItems)
{
    vesk::map::engine::CesiumMap map{vesk::test::engineServicesWithOverlays()};
    vesk::map::engine::LayerOptions options;
    options.wmsLayers = "roads";
    struct Case {
        const char *source;
        const char *start; // the GetMap URL up to the items the request adds
    };
    // Query items that the request sets itself are dropped from the address whatever their letter
    // case, and so is the part after #. Foreign items such as map and token stay, in their order,
    // ahead of the added ones. An address that ends in a bare ? gains no second one.
    const Case cases[] = {
        {"https://w.example/wms", "https://w.example/wms?request=GetMap&"},
        {"https://w.example/wms?", "https://w.example/wms?request=GetMap&"},
        {"https://w.example/cgi?map=/srv/a.map", "https://w.example/cgi?map=/srv/a.map&request=GetMap&"},
        {"https://w.example/cgi?map=/srv/a.map&REQUEST=GetCapabilities&Service=WMS&version=1.1.1&LAYERS=x&styles=&"
         "crs=EPSG:3857&SRS=a&bbox=1,2,3,4&WIDTH=9&height=9&Format=image/jpeg&transparent=false&token=t1#top",
         "https://w.example/cgi?map=/srv/a.map&token=t1&request=GetMap&"},
        {"https://w.example/wms?request=GetMap", "https://w.example/wms?request=GetMap&"},
        {"https://w.example/wms#part", "https://w.example/wms?request=GetMap&"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.source);
        const uint64_t id = map.addLayer(vesk::map::engine::LayerKind::Imagery, "Roads", c.source, options);
        ASSERT_NE(id, 0u);
        const auto *wms = dynamic_cast<const WebMapServiceRasterOverlay *>(map.layerRegistry().find(id)->overlay.get());
        ASSERT_TRUE(wms);
        const std::string url = wms->getMapUrl(QuadtreeTileID(0, 0, 0));
        EXPECT_EQ(url.substr(0, std::strlen(c.start)), c.start) << url;
        // The layers come from the options: the LAYERS=x in one of the addresses must not win.
        EXPECT_NE(url.find("&layers=roads&"), std::string::npos) << url;
        // The overlay pointer was taken from this layer's registry entry, so wms must not be used
        // after this; url is a string of its own.
        map.removeLayer(id);
    }
}

namespace {

// The highest resident memory of the process so far, in kilobytes on Linux. It never falls, so two
// readings differ only when memory rose past its earlier peak between them. If the call fails, the
// zeroed struct gives 0.
long peakResidentKb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace

// Archive tiles that claim 16384 x 16384 pixels, or that would decode to
// 100 MB, are refused by their header, each alone, with the decoder's
// sentence; no pixel memory is taken for them, and the tiles beside them
// are drawn.
TEST_F(OverlayTest, ArchiveTilesTooLargeToDecodeAreRefusedAlone)
{
    // Only the stated size is huge: decoding it as claimed would take 16384 x 16384 x 4 bytes, or
    // 1 GiB.
    const std::string claimsHuge = withStatedSize(solidPng(256, {10, 200, 10, 255}), 16384, 16384);
    const std::string hundredMegabytes = solidPng(5000, {10, 10, 200, 255}); // 5000 x 5000 x 4 bytes
    struct Case {
        const char *what;
        const std::string *bytes;
        const char *sentence;
    };
    const Case cases[] = {
        {"a header of 16384 x 16384", &claimsHuge, "The image is 16384 by 16384 pixels, more than can be decoded."},
        {"a tile of 100 MB decoded", &hundredMegabytes, "The image is 5000 by 5000 pixels, more than can be decoded."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Reads the bytes directly first, because the overlay tile below shows only a Failed state
        // and not the sentence.
        const vesk::map::tiles::ImageReaderResult read = vesk::map::tiles::readImage(
            std::as_bytes(std::span(c.bytes->data(), c.bytes->size())), vesk::map::tiles::overlaySourceTileLimits());
        EXPECT_FALSE(read.image);
        ASSERT_FALSE(read.errors.empty());
        EXPECT_EQ(read.errors.front(), c.sentence);

        auto archive = std::make_shared<FakeArchive>();
        archive->info = {2, 0, 3, {0, 0, 0, 0}};
        // Rows are counted from the north here, so the two neighbours in row 6 are loaded below as
        // row 1 from the south.
        archive->tiles[{3, 2, 6}] = *c.bytes;
        archive->tiles[{3, 3, 6}] = solidPng(256, {200, 10, 20, 255});
        auto provider = providerOf(vesk::map::overlays::makeArchiveOverlay("A", archive));
        // Taken after the images and the provider exist, so their cost is not charged to the load.
        const long before = peakResidentKb();
        EXPECT_EQ(load(*provider, mercatorTile(3, 2, 1))->getState(), RasterOverlayTile::LoadState::Failed);
        EXPECT_LT(peakResidentKb() - before, 32 * 1024) << "no pixel memory for the refused tile";
        // Loaded from the same provider after the refusal, to show that one refused tile does not
        // stop the next.
        auto beside = load(*provider, mercatorTile(3, 3, 1));
        ASSERT_EQ(beside->getState(), RasterOverlayTile::LoadState::Done);
        EXPECT_EQ(pixel(beside->getImage(), 100, 100), (Rgba{200, 10, 20, 255}));
    }
}
