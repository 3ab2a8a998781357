// The credits of the imagery drawn on the globe: each drawn source's own
// credit and the credits its tiles carry, collected every frame in order,
// empty and repeated texts skipped, and gone with their layer.
#include "map/engine/facade/CesiumMap.h"
#include "map/engine/facade/ImageryFactories.h"
#include "map/engine/render/Renderer.h"
#include "map/tiles/raster/QuadtreeRasterOverlayTileProvider.h"
#include "tests/map/engine/OffscreenGl.h"
#include "tests/map/engine/facade/MapGlFixtures.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <thread>

namespace {

using namespace vesk::map;
using namespace vesk::map::tiles;
using vesk::test::OffscreenGl;

// A source of one grey level whose provider names `sourceCredit` and whose
// tiles carry `tileCredits`.
class CreditedProvider final : public QuadtreeRasterOverlayTileProvider {
public:
    // The base gets one root tile over the whole square, levels 0 to 3 and tiles of 64 by 64
    // pixels. The tile credits stay here until loadQuadtreeTileImage hands them out.
    CreditedProvider(std::shared_ptr<const RasterOverlay> owner, const CreateRasterOverlayTileProviderParameters &parameters,
                     std::vector<std::string> tileCredits)
        : QuadtreeRasterOverlayTileProvider(std::move(owner), parameters, WebMercatorProjection(),
                                            QuadtreeTilingScheme(square(), 1, 1), square(), 0, 3, 64, 64),
          m_tileCredits(std::move(tileCredits))
    {}
    // Static because the constructor needs it for its base class, before the object itself exists.
    static Rectangle square()
    {
        return projectRectangleSimple(WebMercatorProjection(), WebMercatorProjection::MAXIMUM_GLOBE_RECTANGLE);
    }

protected:
    Future<LoadedRasterOverlayImage> loadQuadtreeTileImage(const QuadtreeTileID &id) override
    {
        LoadedRasterOverlayImage loaded;
        loaded.rectangle = getTilingScheme().tileToRectangle(id);
        ImageAsset image;
        image.width = image.height = 64;
        // Four bytes a pixel, 16,384 in all, every one of them 180. The size agrees with the 64 by
        // 64 given to the constructor.
        image.pixelData.assign(64 * 64 * 4, std::byte{180});
        loaded.image = std::move(image);
        // Empty and repeated texts are passed on unfiltered, so the map under test has to drop
        // them.
        for (const std::string &text : m_tileCredits)
            loaded.credits.push_back(getCreditSystem()->createCredit(text));
        // The future is already resolved: the tile is made in memory and nothing is fetched.
        return getAsyncSystem().createResolvedFuture(std::move(loaded));
    }

private:
    std::vector<std::string> m_tileCredits;
};

class CreditedOverlay final : public RasterOverlay {
public:
    CreditedOverlay(std::string name, std::string sourceCredit, std::vector<std::string> tileCredits)
        : RasterOverlay(std::move(name), {}), m_sourceCredit(std::move(sourceCredit)), m_tileCredits(std::move(tileCredits))
    {}
    Future<CreateTileProviderResult>
    createTileProvider(const CreateRasterOverlayTileProviderParameters &parameters) const override
    {
        // shared_from_this needs the overlay to be held by a shared_ptr, which the factories
        // ensure with make_shared. Each provider gets its own copy of the tile credits.
        auto provider = std::make_shared<CreditedProvider>(shared_from_this(), parameters, m_tileCredits);
        // An empty source credit leaves the provider with none set, so layer "b" is credited
        // through its tiles alone.
        if (!m_sourceCredit.empty() && parameters.pCreditSystem)
            provider->setCredit(parameters.pCreditSystem->createCredit(m_sourceCredit));
        return parameters.asyncSystem.createResolvedFuture(
            CreateTileProviderResult(std::shared_ptr<RasterOverlayTileProvider>(provider)));
    }

private:
    std::string m_sourceCredit;
    std::vector<std::string> m_tileCredits;
};

class CreditsOnGl : public vesk::test::MapOnGl {
protected:
    void SetUp() override
    {
        // Template sources of this program are credited overlays: "a" and "b"
        // name their credits.
        engine::ImageryFactories factories;
        // The URL decides, not the name: a path with "/a/" gets the first overlay, anything else
        // the second. The three integers are ignored, so the provider keeps its fixed levels.
        factories.urlTemplate = [](const std::string &name, const std::string &url, int32_t, int32_t, int32_t) {
            if (url.find("/a/") != std::string::npos)
                return std::shared_ptr<RasterOverlay>(std::make_shared<CreditedOverlay>(
                    name, "© Test Maps",
                    std::vector<std::string>{"Imagery <b>Sat</b>", "", "© Test Maps", "Imagery <b>Sat</b>"}));
            return std::shared_ptr<RasterOverlay>(
                std::make_shared<CreditedOverlay>(name, "", std::vector<std::string>{"Roads © B"}));
        };
        // Has to come before startMap, so that the map is built with these factories.
        services = vesk::test::engineServices(std::move(factories));
        // When no map was started, the setup ends before the camera call would use it.
        if (!startMap(320, 240))
            return;
        vesk::map::engine::Camera camera;
        // 20,000 km away and looking almost straight down; the duration of 0 places the camera
        // without a flight.
        camera.range = 20'000'000;
        camera.pitch = -89.9;
        map->setCamera(camera, 0);
    }
    // Credits are collected as frames are drawn, so the test settles after each change before it
    // reads them.
    void settle() { vesk::test::settle(*map, *gl); }
};

TEST_F(CreditsOnGl, DrawnSourcesNameTheirCreditsOnceEachAndInOrder)
{
    settle();
    EXPECT_TRUE(map->credits().empty());
    vesk::map::engine::LayerOptions options;
    options.maxZoom = 3;

    const uint64_t a =
        map->addLayer(vesk::map::engine::LayerKind::Imagery, "a", "https://tiles.invalid/a/{z}/{x}/{y}.png", options);
    ASSERT_NE(a, 0u);
    settle();
    // Layer "a" offers five texts: its source credit, then four from each tile. Without the empty
    // one and the repeats two remain, the source's own first.
    EXPECT_EQ(map->credits(), (std::vector<std::string>{"© Test Maps", "Imagery <b>Sat</b>"}));

    const uint64_t b =
        map->addLayer(vesk::map::engine::LayerKind::Imagery, "b", "https://tiles.invalid/b/{z}/{x}/{y}.png", options);
    ASSERT_NE(b, 0u);
    settle();
    const std::vector<std::string> both = map->credits();
    // Two texts from "a" and one from "b". Only the count and the presence of the new text are
    // checked here, not the order between layers.
    ASSERT_EQ(both.size(), 3u);
    EXPECT_NE(std::find(both.begin(), both.end(), "Roads © B"), both.end());

    map->removeLayer(a);
    settle();
    // The exact list shows that both the source credit and the tile credit of "a" went with it.
    EXPECT_EQ(map->credits(), (std::vector<std::string>{"Roads © B"}));
    map->removeLayer(b);
    settle();
    EXPECT_TRUE(map->credits().empty());
}

} // namespace
