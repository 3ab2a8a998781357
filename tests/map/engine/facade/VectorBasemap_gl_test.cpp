// A vector basemap drawn on the globe in a real OpenGL 4.1 core context:
// a PMTiles archive of vector tiles made here, painted with a style written
// here, shows each half of the world in its style colour on its own side of
// the screen.
#include "map/engine/facade/CesiumMap.h"
#include "map/engine/io/AssetContext.h"
#include "map/engine/render/Renderer.h"
#include "map/overlays/OverlayFactories.h"
#include "style/pmtiles/PmTilesWriter.h"
#include "tests/map/engine/OffscreenGl.h"
#include "tests/map/engine/facade/MapGlFixtures.h"
#include "tests/map/overlays/VectorTileFixtures.h"
#include "tests/support/ArchiveFixtures.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/EngineServicesFixture.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QImage>

#include <thread>

namespace {

using namespace vesk::map::engine;
using vesk::test::downAt;
using vesk::test::OffscreenGl;
using vesk::test::settle;
namespace vt = vesk::test::vector;

constexpr int kWidth = 320;
constexpr int kHeight = 240;

vt::Feature block(int x0, int x1, const std::string &side)
{
    return {3, {{{x0, -64}, {x1, -64}, {x1, 4160}, {x0, 4160}, {x0, -64}}}, {{"side", side}}};
}

// Land west of the prime meridian tagged "west", east of it "east", in
// vector tiles of levels 0 to 2.
std::string halvesArchive()
{
    const auto path = vesk::test::makeTempDir("vector-basemap") / "halves.pmtiles";
    vesk::style::PmTilesWriter writer;
    EXPECT_TRUE(writer.open(path, vesk::test::worldArchiveOptions(1, 0, 2)).ok()); // vector tiles
    EXPECT_TRUE(writer.addTile(0, 0, 0, vt::encodeTile({{"land", {block(-64, 2048, "west"), block(2048, 4160, "east")}}})));
    for (int z = 1; z <= 2; ++z)
        for (int x = 0; x < (1 << z); ++x)
            for (int y = 0; y < (1 << z); ++y)
                EXPECT_TRUE(writer.addTile(z, x, y,
                                           vt::encodeTile({{"land", {block(-64, 4160, x < (1 << (z - 1)) ? "west" : "east")}}})));
    EXPECT_TRUE(writer.finish().value());
    return path.string();
}

const char *const kStyle = R"({
  "version": 8,
  "sources": {"land": {"type": "vector", "maxzoom": 2}},
  "layers": [
    {"id": "background", "type": "background", "paint": {"background-color": "#808080"}},
    {"id": "land", "type": "fill", "source": "land", "source-layer": "land",
     "paint": {"fill-color": ["match", ["get", "side"], "west", "#dc1e1e", "#1e1edc"]}}
  ]
})";

bool reddish(QRgb p) { return qRed(p) > 2 * qBlue(p) + 20 && qRed(p) > 100; }
bool bluish(QRgb p) { return qBlue(p) > 2 * qRed(p) + 20 && qBlue(p) > 100; }
std::string describe(QRgb p)
{
    return std::to_string(qRed(p)) + "," + std::to_string(qGreen(p)) + "," + std::to_string(qBlue(p));
}

} // namespace

TEST(VectorBasemapOnGl, ArchiveTilesPaintedWithTheStyle)
{
    OffscreenGl gl(kWidth, kHeight);
    VESK_REQUIRE_TOOL(gl.ready(), "an OpenGL 4.1 core context (Xvfb with Mesa)");
    CesiumMap map{vesk::test::engineServicesWithOverlays()};
    std::vector<std::string> messages;
    map.setMessageHandler([&](const std::string &m) { messages.push_back(m); });
    map.initializeGL(gl.resolver());
    ASSERT_TRUE(map.renderer().initialised());
    map.resize(kWidth, kHeight, 1.0);
    map.setSkyVisible(false);
    map.setCamera(downAt(0, 0, 20'000'000), 0);

    LayerOptions options;
    options.styleJson = kStyle;
    const uint64_t id = map.addLayer(LayerKind::VectorBasemap, "Karte", halvesArchive(), options);
    ASSERT_NE(id, 0u) << (messages.empty() ? "" : messages.back());
    settle(map, gl);
    EXPECT_EQ(map.pendingLoads(), 0);
    const QRgb west = gl.image().pixel(kWidth / 4, kHeight / 2), east = gl.image().pixel(3 * kWidth / 4, kHeight / 2);
    EXPECT_TRUE(reddish(west)) << describe(west);
    EXPECT_TRUE(bluish(east)) << describe(east);

    // Zoomed in far past the archive's deepest level, the tiles are painted
    // from their ancestors: still the same colours.
    map.setCamera(downAt(10, -20, 20'000), 0);
    settle(map, gl);
    const QRgb close = gl.image().pixel(kWidth / 2, kHeight / 2);
    EXPECT_TRUE(reddish(close)) << describe(close);
    EXPECT_TRUE(messages.empty()) << messages.front();
}
