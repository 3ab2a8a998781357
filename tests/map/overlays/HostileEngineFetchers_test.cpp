// The engine's fetchers other than terrain against the shared hostile
// server: 3D tileset documents and tile contents, imagery tiles, vector
// (scene) tiles, a vector style's TileJSON and a map provider's metadata.
// Each fetch runs in a child whose address space could not hold one whole
// hostile answer; it must fail with its own sentence, the child must live,
// and its memory must stay near the cap of that kind of fetch.
#include "base/FetchCaps.h"
#include "map/engine/io/AssetContext.h"
#include "map/engine/scenes/FeatureLoader.h"
#include "map/overlays/OverlayFactories.h"
#include "map/tiles/raster/UrlTemplateRasterOverlay.h"
#include "map/tiles/tiles3d/Tiles3dLoader.h"
#include "map/tiles/tileset/ViewState.h"
#include "tests/map/engine/FetchChild.h"
#include "tests/map/overlays/OverlayTestFixtures.h"
#include "tests/map/overlays/VectorTileFixtures.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/HostileHttpServer.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/EngineServicesFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

using namespace vesk::map::tiles;
using vesk::base::FetchKind;
using vesk::test::HostileHttpServer;
using vesk::test::LoopbackHttpServer;

namespace {

// The fetches run on the program's own engine services (the accessor chain
// with its host health, on the engine's workers), not on a bare accessor.
class HostileEngineFetchers : public vesk::test::overlays::OverlayProviderTest {
public:
    void useEngineServices()
    {
        const vesk::map::engine::AssetContext &context = vesk::test::assetContext();
        async = context.asyncSystem;
        accessor = context.accessor;
    }

    // The first failure a tileset reports while it is looked at from above
    // 0° N, 0° E (at most 30 s).
    std::optional<std::string> firstFailure(const std::string &url, const std::optional<std::string> &token)
    {
        std::mutex mutex;
        std::optional<std::string> failure;
        TilesetOptions options;
        options.loadErrorCallback = [&](const TilesetLoadFailureDetails &details) {
            std::lock_guard lock(mutex);
            if (!failure)
                failure = details.message;
        };
        auto tileset = makeTiles3dTileset({accessor, nullptr, async, nullptr}, options, url, token);
        const glm::dvec3 eye = Ellipsoid::WGS84.cartographicToCartesian(Cartographic(0.0, 0.0, 2000.0));
        const auto view = ViewState::create(eye, -glm::normalize(eye), {0, 0, 1}, {800, 600}, 1.0, 0.8);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < until) {
            tileset->updateView({view});
            std::lock_guard lock(mutex);
            if (failure)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        tileset.reset();
        std::lock_guard lock(mutex);
        return failure;
    }

    // The failure an overlay reports for its provider or for one tile.
    std::optional<std::string> overlayFailure(const std::shared_ptr<RasterOverlay> &overlay)
    {
        const CreateTileProviderResult result = create(overlay);
        if (const auto *failed = std::get_if<RasterOverlayLoadFailureDetails>(&result))
            return failed->message;
        auto provider = std::get<std::shared_ptr<RasterOverlayTileProvider>>(result);
        const auto tile = load(*provider, vesk::test::overlays::mercatorTile(2, 1, 1));
        if (tile && tile->getState() == RasterOverlayTile::LoadState::Failed && overlayMessage)
            return overlayMessage;
        return std::nullopt;
    }

    RasterOverlayOptions reportingOptions()
    {
        RasterOverlayOptions options;
        options.loadErrorCallback = [this](const RasterOverlayLoadFailureDetails &details) {
            std::lock_guard lock(overlayMutex);
            if (!overlayMessage)
                overlayMessage = details.message;
        };
        return options;
    }

    std::mutex overlayMutex;
    std::optional<std::string> overlayMessage;
};

using Fetch = std::optional<std::string> (*)(HostileEngineFetchers &, const std::string &address);

// One fetcher: the kind of fetch whose cap holds it, where its request
// goes, and how it fails.
struct Fetcher {
    const char *name;
    FetchKind kind;
    // The address after the hostile server's behaviour ("/huge"...); with
    // `throughTileset`, that of a tileset document elsewhere whose content
    // is on the hostile server.
    const char *resource;
    bool throughTileset;
    // Its sentences for an answer over the cap and for one that is too slow
    // (empty: the accessor's own, which names the address).
    std::string overCap;
    std::string tooSlow;
    Fetch fetch;
};

std::optional<std::string> tilesetDocument(HostileEngineFetchers &test, const std::string &address)
{
    return test.firstFailure(address, std::nullopt);
}

std::optional<std::string> tilesetDocumentWithToken(HostileEngineFetchers &test, const std::string &address)
{
    return test.firstFailure(address, std::string("secret"));
}

std::optional<std::string> imageryTile(HostileEngineFetchers &test, const std::string &address)
{
    UrlTemplateRasterOverlayOptions tiling;
    tiling.maximumLevel = 5;
    return test.overlayFailure(
        std::make_shared<UrlTemplateRasterOverlay>("I", address, std::vector<THeader>{}, tiling, test.reportingOptions()));
}

std::optional<std::string> sceneTile(HostileEngineFetchers &, const std::string &address)
{
    using namespace vesk::map::engine;
    FeatureLoader loader(SceneKind::Buildings, address, 14, nullptr);
    Tile tile(&loader);
    tile.setTileID(QuadtreeTileID(14, 8000, 5000));
    const AssetContext &context = vesk::test::assetContext();
    try {
        loader.loadTileContent({tile, context.asyncSystem, context.accessor, nullptr, {}, Ellipsoid::WGS84}).wait();
    } catch (const std::exception &e) {
        return std::string(e.what());
    }
    return std::nullopt;
}

std::optional<std::string> vectorStyle(HostileEngineFetchers &test, const std::string &address)
{
    const auto style = std::make_shared<const vesk::style::VectorStyle>(
        vesk::test::vector::styleOf(R"({"sources": {"t": {"type": "vector", "url": ")" + address +
                                    R"("}}, "layers": [{"id": "f", "type": "fill", "source": "t", "source-layer": "land"}]})"));
    return test.overlayFailure(vesk::map::overlays::makeVectorOverlay("V", style, "", nullptr, 0, 14, 1.0));
}

std::optional<std::string> providerMetadata(HostileEngineFetchers &test, const std::string &address)
{
    setenv("VESK_BING_MAPS_URL", address.c_str(), 1);
    const auto made = vesk::map::overlays::makeKeyedOverlay("B", "bing:Aerial", "k", nullptr);
    const auto overlay = made.valueOrDefault();
    if (!overlay)
        return "no overlay: " + made.error();
    return test.overlayFailure(overlay);
}

const Fetcher kFetchers[] = {
    {"tileset document", FetchKind::Tile, "/tileset.json", false, "", "", tilesetDocument},
    {"tileset document with a token", FetchKind::Tile, "/tileset.json", false, "", "", tilesetDocumentWithToken},
    {"3D tile content", FetchKind::Tile, "/tileset.json", true, "", "", tilesetDocument},
    {"imagery tile", FetchKind::Imagery, "/{z}/{x}/{y}.png", false, "", "", imageryTile},
    {"scene tile", FetchKind::VectorTile, "/{z}/{x}/{y}.pbf", false, "", "", sceneTile},
    {"vector style", FetchKind::Service, "/tiles.json", false, "the style's TileJSON could not be read",
     "the style's TileJSON could not be read", vectorStyle},
    {"provider metadata", FetchKind::ProviderCheck, "", false,
     "Bing Maps imagery metadata: Bing Maps sent a reply larger than 1 MiB",
     "Bing Maps imagery metadata: could not reach Bing Maps", providerMetadata},
};

const Fetcher *fetcherNamed(const std::string &name)
{
    for (const Fetcher &fetcher : kFetchers)
        if (name == fetcher.name)
            return &fetcher;
    return nullptr;
}

// A tileset near 0° N, 0° E whose one content is `content`.
std::string tilesetNaming(const std::string &content)
{
    // 0.0002 rad: about 1.3 km.
    return R"({"asset": {"version": "1.0"}, "geometricError": 500, "root": {"boundingVolume": {"region": )"
           R"([-0.0002, -0.0002, 0.0002, 0.0002, -10, 200]}, "geometricError": 0, "refine": "ADD", "content": {"uri": ")" +
           content + R"("}}})";
}

} // namespace

TEST_F(HostileEngineFetchers, EachFailsWithItsSentenceWithinItsCapInAChild)
{
    if (vesk::test::inChildRun()) {
        useEngineServices(); // its threads start before the measure
        const Fetcher *fetcher = fetcherNamed(std::getenv("VESK_TEST_FETCHER"));
        ASSERT_TRUE(fetcher);
        ASSERT_TRUE(vesk::test::beginMeasuredChild());
        const std::optional<std::string> failure = fetcher->fetch(*this, std::getenv("VESK_TEST_URL"));
        vesk::test::endMeasuredChild();
        ASSERT_TRUE(failure) << "the fetch did not fail";
        for (const char *part : {"VESK_TEST_SENTENCE", "VESK_TEST_NAMES"}) {
            const std::string expected = std::getenv(part);
            EXPECT_NE(failure->find(expected), std::string::npos) << "no \"" << expected << "\" in: " << *failure;
        }
        return;
    }
    HostileHttpServer hostile;
    // Tilesets whose one content is the hostile server's answer: the
    // document at "/huge/tileset.json" names "/huge/b.glb" there.
    LoopbackHttpServer tilesets([&](const LoopbackHttpServer::Request &request) {
        LoopbackHttpServer::Response response;
        response.body = tilesetNaming(hostile.url(request.path.substr(0, request.path.rfind('/')) + "/b.glb"));
        return response;
    });
    const struct {
        const char *mode;
        bool overCap; // else too slow
    } modes[] = {{"/huge", true},    {"/huge-unannounced", true}, {"/endless", true},
                 {"/to-same", true}, {"/slow-body", false},       {"/slow-headers", false}};
    const auto addressOf = [&](const Fetcher &fetcher, const std::string &mode) {
        return fetcher.throughTileset ? tilesets.url(mode + fetcher.resource) : hostile.url(mode + fetcher.resource);
    };
    struct Row {
        const Fetcher *fetcher;
        std::string mode;
        std::string address;
        std::string sentence;
        std::string names; // a part of the address the sentence names
    };
    std::vector<Row> rows;
    for (const Fetcher &fetcher : kFetchers) {
        const std::string cap = std::to_string(vesk::base::fetchCapBytes(fetcher.kind));
        for (const auto &mode : modes) {
            const bool own = mode.overCap ? !fetcher.overCap.empty() : !fetcher.tooSlow.empty();
            std::string sentence = mode.overCap ? fetcher.overCap : fetcher.tooSlow;
            if (!own)
                sentence = mode.overCap                                ? "is larger than " + cap + " bytes"
                           : std::string(mode.mode) == "/slow-headers" ? "Timeout was reached"
                                                                       : "did not arrive within 2 s.";
            const std::string names = own ? "" : std::string(mode.mode) + (fetcher.throughTileset ? "/b.glb" : "/");
            rows.push_back({&fetcher, mode.mode, addressOf(fetcher, mode.mode), sentence, names});
        }
    }
    // A request with a token is not sent on to another host.
    rows.push_back({fetcherNamed("tileset document with a token"), "/to-other", hostile.url("/to-other/tileset.json"),
                    "sends the request on to another address; a request that carries a password, a token or a cookie "
                    "is not sent there.",
                    "/to-other/tileset.json"});

    for (const Row &row : rows) {
        const std::string what = std::string(row.fetcher->name) + " " + row.mode;
        const auto out =
            vesk::test::runTestInChild("HostileEngineFetchers.EachFailsWithItsSentenceWithinItsCapInAChild",
                                       vesk::test::engineFetchChildEnvironment({{"VESK_TEST_FETCHER", row.fetcher->name},
                                                                                {"VESK_TEST_URL", row.address},
                                                                                {"VESK_TEST_SENTENCE", row.sentence},
                                                                                {"VESK_TEST_NAMES", row.names}},
                                                                               2000),
                                       60);
        EXPECT_TRUE(out.exited && out.exitCode == 0) << what << ": " << vesk::test::describe(out);
        const std::int64_t grown = vesk::test::childGrownBytes(out);
        EXPECT_GE(grown, 0) << what;
        // The cap and a little: an answer held whole passes the child's
        // limit, and storage that grew by moving held about twice the cap.
        EXPECT_LT(grown, vesk::base::fetchCapBytes(row.fetcher->kind) + 16 * vesk::base::kMiB)
            << what << ": " << vesk::test::describe(out);
    }
    EXPECT_EQ(hostile.other().requestCount(), 0u) << "nothing reached the other host";
}
