#include "map/engine/facade/CesiumMap.h"
#include "map/engine/facade/ImageryFactories.h"
#include "map/engine/io/AssetContext.h"
#include "map/engine/io/LocalSources.h"
#include "map/engine/io/TileUrls.h"
#include "map/tiles/assets/SimpleAssetRequest.h"
#include "tests/support/EngineServicesFixture.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

using namespace vesk::map;
using namespace vesk::map::tiles;

namespace {

// Answers every request with 404 and remembers its URL.
struct RecordingAccessor final : IAssetAccessor {
    // Guards urls, which get() appends to and seen() copies.
    std::mutex mutex;
    std::vector<std::string> urls;

    Future<std::shared_ptr<IAssetRequest>> get(const AsyncSystem &asyncSystem, const std::string &url,
                                               const std::vector<THeader> &) override
    {
        {
            std::lock_guard lock(mutex);
            urls.push_back(url);
        }
        std::shared_ptr<IAssetRequest> request =
            std::make_shared<SimpleAssetRequest>("GET", url, HttpHeaders{}, SimpleAssetResponse(404, "", HttpHeaders{}, {}));
        // The future is already resolved, so a request completes without any real network.
        return asyncSystem.createResolvedFuture(std::move(request));
    }
    Future<std::shared_ptr<IAssetRequest>> request(const AsyncSystem &asyncSystem, const std::string &, const std::string &url,
                                                   const std::vector<THeader> &headers, std::span<const std::byte>) override
    {
        // Verb and payload are dropped, so such requests land in the same list as plain gets.
        return get(asyncSystem, url, headers);
    }
    void tick() noexcept override {}
    std::vector<std::string> seen()
    {
        // The copy is made under the lock, so a caller can loop over it while later requests are
        // still being appended.
        std::lock_guard lock(mutex);
        return urls;
    }
};

// Members are initialised in declaration order and each of the first three needs the one before
// it: the network goes into the services, the services into the map. Keep this order.
struct Engine {
    std::shared_ptr<RecordingAccessor> network = std::make_shared<RecordingAccessor>();
    std::shared_ptr<const engine::EngineServices> services = engine::makeEngineServices(network, 2);
    vesk::map::engine::CesiumMap map{services};
    std::filesystem::path folder = vesk::test::makeTempDir("local");
};

// Frames over the Alps until the terrain has asked for its tiles.
void drive(vesk::map::engine::CesiumMap &map)
{
    // A failed ASSERT here leaves drive() only; the calling test carries on.
    ASSERT_NE(map.terrainTileset(), nullptr);
    const glm::dvec3 eye = Ellipsoid::WGS84.cartographicToCartesian(Cartographic::fromDegrees(10, 46, 2'000'000));
    const auto view = ViewState::create(eye, -glm::normalize(eye), {0, 0, 1}, {800, 600}, 1.0, 0.8);
    for (int i = 0; i < 400; ++i) {
        const ViewUpdateResult &result = map.terrainTileset()->updateView({view});
        // A count of zero may only mean that loading has not begun, so the first 21 updates (i = 0
        // to 20) run regardless. Reaching the limit of 400 is not reported here; the caller
        // notices if no URL was recorded.
        if (i > 20 && result.tilesLoading == 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

} // namespace

TEST(EngineServices, TwoEnginesKeepTheirRequestsAndLocalSourcesApart)
{
    // This context is shared with other tests, so it is emptied for the check below that neither
    // engine added a folder to it.
    vesk::test::assetContext().localSources->clear();
    Engine a, b;
    vesk::map::engine::LayerOptions options;
    options.maxZoom = 12;
    options.elevationEncoding = "terrarium";
    ASSERT_NE(a.map.addLayer(vesk::map::engine::LayerKind::Elevation, "A", "https://a.example/{z}/{x}/{y}.png", options), 0u);
    ASSERT_NE(b.map.addLayer(vesk::map::engine::LayerKind::Elevation, "B", "https://b.example/{z}/{x}/{y}.png", options), 0u);
    ASSERT_NE(
        a.map.addLayer(vesk::map::engine::LayerKind::Elevation, "A local", (a.folder / "{z}/{x}/{y}.png").string(), options), 0u);
    ASSERT_NE(
        b.map.addLayer(vesk::map::engine::LayerKind::Elevation, "B local", (b.folder / "{z}/{x}/{y}.png").string(), options), 0u);
    drive(a.map);
    drive(b.map);

    const auto seenA = a.network->seen();
    const auto seenB = b.network->seen();
    // The loops below would pass on empty lists, so both must hold something first.
    ASSERT_FALSE(seenA.empty());
    ASSERT_FALSE(seenB.empty());
    for (const std::string &url : seenA)
        EXPECT_EQ(url.rfind("https://a.example/", 0), 0u) << url;
    for (const std::string &url : seenB)
        EXPECT_EQ(url.rfind("https://b.example/", 0), 0u) << url;

    // Each engine reads only the local sources its own user gave.
    const auto inA = a.folder / "3" / "4" / "2.png";
    // These paths fit the layers' templates with z = 3, x = 4, y = 2. Neither file exists yet:
    // permission follows from the template, not from the disk.
    const auto inB = b.folder / "3" / "4" / "2.png";
    EXPECT_TRUE(a.services->localSources->isAllowed(inA));
    EXPECT_FALSE(a.services->localSources->isAllowed(inB));
    EXPECT_TRUE(b.services->localSources->isAllowed(inB));
    EXPECT_FALSE(b.services->localSources->isAllowed(inA));
    EXPECT_FALSE(vesk::test::assetContext().localSources->isAllowed(inA));

    std::filesystem::create_directories(inB.parent_path());
    // The content need not be an image, as only the status code is read.
    vesk::test::writeFile(inB, "bytes");
    const auto read = [](const Engine &e, const std::filesystem::path &path) {
        return e.services->accessor->get(e.services->asyncSystem, engine::fileUrlFromPath(path.string()))
            .wait()
            ->response()
            ->statusCode();
    };
    EXPECT_EQ(read(b, inB), 200);
    // The file exists and b has just read it, so this 404 comes from a's own list of local sources
    // and not from a missing file.
    EXPECT_EQ(read(a, inB), 404);
    // File reads never reach the network accessor.
    for (const std::string &url : a.network->seen())
        EXPECT_EQ(url.find("file:"), std::string::npos);
}

// Imagery layers are made by the factories of the map's own services: two
// maps side by side, one whose record carries a template factory and one
// whose record carries none.
TEST(EngineServices, ImageryLayersUseTheFactoriesOfTheirOwnServices)
{
    auto network = std::make_shared<RecordingAccessor>();
    auto made = std::make_shared<std::vector<std::string>>();
    auto factories = std::make_shared<engine::ImageryFactories>();
    // Notes the name and hands back an empty overlay; the test needs to know only that this
    // factory was called.
    factories->urlTemplate = [made](const std::string &name, const std::string &, int32_t, int32_t, int32_t) {
        made->push_back(name);
        return engine::ImageryFactories::Overlay();
    };
    vesk::map::engine::CesiumMap with{engine::makeEngineServices(network, 1, nullptr, factories)};
    vesk::map::engine::CesiumMap without{engine::makeEngineServices(network, 1)};
    std::vector<std::string> messages;
    without.setMessageHandler([&](const std::string &text) { messages.push_back(text); });

    vesk::map::engine::LayerOptions options;
    options.maxZoom = 12;
    with.addLayer(vesk::map::engine::LayerKind::Imagery, "Topo", "https://t.example/{z}/{x}/{y}.png", options);
    EXPECT_EQ(*made, std::vector<std::string>{"Topo"});
    // An id of 0 means the layer was refused.
    EXPECT_EQ(without.addLayer(vesk::map::engine::LayerKind::Imagery, "Plain", "https://t.example/{z}/{x}/{y}.png", options), 0u);
    EXPECT_EQ(*made, std::vector<std::string>{"Topo"}) << "a map without factories reached another map's";
    ASSERT_EQ(messages.size(), 1u);
    // Only the start of the message is compared; the reason after the colon may vary.
    EXPECT_EQ(messages[0].rfind("Refused layer \"Plain\": ", 0), 0u) << messages[0];
}
