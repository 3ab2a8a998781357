/*
 * Checks which sources and styles the map takes for a vector basemap, the exact refusal sentences,
 * and when a change of pixel ratio makes the overlay again. The first test runs a table of
 * refusals and then one of accepted layers on the same map, clearing the collected messages before
 * each row. The second wraps the vector overlay factory so that each call records the pixel scale
 * it was given, and reads that list after each resize.
 */
#include "map/engine/archives/TileArchive.h"
#include "map/engine/io/AssetContext.h"
#include "map/engine/facade/CesiumMap.h"
#include "map/overlays/OverlayFactories.h"
#include "style/VectorStyle.h"
#include "style/pmtiles/PmTilesWriter.h"
#include "tests/map/engine/facade/LayerFixtures.h"
#include "tests/support/ArchiveFixtures.h"
#include "tests/support/ResultReading.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/EngineServicesFixture.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace vesk::map::engine;

namespace {

std::string archiveOfType(uint8_t tileType, const std::string &name) { return vesk::test::archiveOfType(tileType, name, 0, 5); }

// The argument is spliced in after the source's type, so it must be bare key and value text
// without braces or a trailing comma: "maxzoom": 14 gives {"type": "vector", "maxzoom": 14}.
std::string styleText(const std::string &source)
{
    return R"({"sources": {"osm": {"type": "vector", )" + source +
           R"(}}, "layers": [{"id": "f", "type": "fill", "source": "osm", "source-layer": "water", "paint": {"fill-color": "#0000ff"}}]})";
}

// Unset and empty are kept apart here, because the tests pass both: an empty style text counts as
// none given, and the path is then used if there is one.
LayerOptions withStyle(std::optional<std::string> json, std::optional<std::string> path = std::nullopt)
{
    LayerOptions o;
    o.styleJson = std::move(json);
    o.stylePath = std::move(path);
    return o;
}

} // namespace

TEST(VectorBasemapLayers, RefusalTexts)
{
    const std::string imageArchive = archiveOfType(2, "photo.pmtiles");
    const std::string missing = (vesk::test::makeTempDir("none") / "gone.pmtiles").string();
    std::string openError, fileError, jsonError;
    EXPECT_FALSE(vesk::test::valueOrEmpty(vesk::map::engine::openTileArchive(missing), openError));
    const std::string noFile = (vesk::test::makeTempDir("none") / "style.json").string();
    EXPECT_FALSE(vesk::test::optionalOf(vesk::style::readVectorStyleFile(noFile), fileError));
    // The same cut-off text is used in the table below, so both parses must fail with the same
    // error.
    EXPECT_FALSE(vesk::test::optionalOf(vesk::style::parseVectorStyle("{\"layers\": ["), jsonError));
    const std::string tiles = styleText(R"("tiles": ["https://v.example/{z}/{x}/{y}.pbf"])");
    // Names no tiles, so a layer with this style depends on its own source argument.
    const std::string bare = styleText(R"("maxzoom": 14)");
    struct Case {
        std::string source;
        LayerOptions options;
        std::string reason;
    };
    // A source that is given wins over the style's tiles: the image archive, the missing archive
    // and the plain address are all refused although their style names a usable template. The
    // style's tiles count only when the source is empty, and with the bare style that leaves
    // nothing to draw from.
    const Case cases[] = {
        {"https://v.example/{z}/{x}/{y}.pbf", {}, "a vector basemap is painted with a style (LayerOptions::stylePath)"},
        {"https://v.example/{z}/{x}/{y}.pbf", withStyle("", ""),
         "a vector basemap is painted with a style (LayerOptions::stylePath)"},
        {"https://v.example/{z}/{x}/{y}.pbf", withStyle("{\"layers\": ["), jsonError},
        {"https://v.example/{z}/{x}/{y}.pbf", withStyle(std::nullopt, noFile), fileError},
        {"https://v.example/{z}/{x}/{y}.pbf", withStyle("", noFile), fileError},
        {imageArchive, withStyle(tiles),
         "\"" + imageArchive + "\" holds images, and a vector basemap is drawn from vector tiles"},
        {missing, withStyle(tiles), openError},
        {"", withStyle(bare), "the style names no tiles, so the layer needs a {z}/{x}/{y} template"},
        {"https://v.example/tiles.pbf", withStyle(tiles),
         "a vector basemap reads a {z}/{x}/{y} template or a PMTiles archive, and \"https://v.example/tiles.pbf\" is neither"},
    };
    vesk::map::engine::CesiumMap map{vesk::test::engineServicesWithOverlays()};
    std::vector<std::string> messages;
    map.setMessageHandler([&](const std::string &text) { messages.push_back(text); });
    for (const Case &c : cases) {
        SCOPED_TRACE(c.source + " " + c.reason);
        // Three reasons were captured from the readers above; an empty one would mean a reader
        // failed without saying why.
        ASSERT_FALSE(c.reason.empty());
        messages.clear();
        EXPECT_EQ(map.addLayer(LayerKind::VectorBasemap, "Karte", c.source, c.options), 0u);
        EXPECT_EQ(messages, std::vector<std::string>{"Refused layer \"Karte\": " + c.reason + "."});
    }

    // Accepted: a template, the style's own tiles or TileJSON address, a
    // vector archive, a style file.
    const std::string vectorArchive = archiveOfType(1, "roads.pmtiles");
    const auto styleFile = vesk::test::makeTempDir("styles") / "style.json";
    // The unnamed stream closes at the end of this statement, so the style is fully written before
    // a layer reads it.
    std::ofstream(styleFile) << tiles;
    // The reason stays empty in these rows, as the loop below expects no message.
    const Case accepted[] = {
        {"https://v.example/{z}/{x}/{y}.pbf", withStyle(bare), ""},
        {"", withStyle(tiles), ""},
        {"", withStyle(styleText(R"("url": "https://v.example/tiles.json")")), ""},
        {vectorArchive, withStyle(bare), ""},
        {"", withStyle(std::nullopt, styleFile.string()), ""},
    };
    for (const Case &c : accepted) {
        SCOPED_TRACE(c.source);
        messages.clear();
        const uint64_t id = map.addLayer(LayerKind::VectorBasemap, "Karte", c.source, c.options);
        EXPECT_NE(id, 0u);
        EXPECT_TRUE(messages.empty()) << (messages.empty() ? "" : messages[0]);
        ASSERT_NE(map.layerRegistry().find(id), nullptr);
        EXPECT_NE(map.layerRegistry().find(id)->overlay, nullptr);
    }
}

// Vector basemaps paint for the window's pixel ratio: a new ratio makes
// their overlays again for it, the same ratio does not, and a layer whose
// source went away keeps the overlay it has.
TEST(VectorBasemapLayers, ANewPixelRatioMakesTheOverlaysAgain)
{
    auto factories = vesk::map::overlays::makeImageryFactories();
    auto scales = std::make_shared<std::vector<double>>();
    // Copied before the member is replaced, so that the wrapper calls the original factory and not
    // itself. The list of scales is shared because both the wrapper and the test hold it.
    const auto real = factories.vector;
    factories.vector = [scales, real](const std::string &name, std::shared_ptr<const vesk::style::VectorStyle> style,
                                      const std::string &urlTemplate, std::shared_ptr<vesk::map::engine::TileArchive> archive,
                                      int32_t minZoom, int32_t maxZoom, double pixelScale) {
        scales->push_back(pixelScale);
        return real(name, std::move(style), urlTemplate, std::move(archive), minZoom, maxZoom, pixelScale);
    };

    const std::string archive = archiveOfType(1, "streets.pmtiles");
    vesk::map::engine::CesiumMap map{vesk::test::engineServices(factories)};
    // Sets the ratio before the layer is added, so its first overlay is recorded at 1.0.
    map.resize(640, 480, 1.0);
    const uint64_t id = map.addLayer(LayerKind::VectorBasemap, "streets", archive, withStyle(styleText(R"("maxzoom": 14)")));
    ASSERT_NE(id, 0u);
    EXPECT_EQ(*scales, (std::vector<double>{1.0}));

    // Only the size changes here, from 640 by 480 to 800 by 600, which must not call the factory.
    map.resize(800, 600, 1.0);
    map.resize(800, 600, 1.0005); // within the tolerance: the same ratio
    EXPECT_EQ(*scales, (std::vector<double>{1.0}));
    map.resize(800, 600, 2.0);
    EXPECT_EQ(*scales, (std::vector<double>{1.0, 2.0}));

    // With the file gone, the change from 2.0 to 1.5 must stop before the factory is reached, so
    // the list keeps its two entries.
    std::filesystem::remove(archive);
    map.resize(800, 600, 1.5);
    EXPECT_EQ(*scales, (std::vector<double>{1.0, 2.0})) << "a source that went away is not made again";
    map.removeLayer(id);
}
